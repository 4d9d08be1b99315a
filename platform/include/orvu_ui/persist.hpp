#pragma once

// Persistence of the workspace document. The toolkit opens the store, hands its document
// to the root widget every frame, and saves changes soon after they happen:
//
// - A save appends the changes made since the previous save to the file, as Automerge
//   change chunks, and flushes the file to disk. Appending is cheap and a crash in the
//   middle of it leaves at most a torn last chunk, which loading ignores.
// - Now and then (and whenever a torn tail or many appends accumulate) the file is
//   compacted: the whole document is saved (an Automerge document chunk) to a temporary file
//   beside it, flushed, and renamed over the old one, so the file on disk is always either
//   the old or the new one.
// - A file that cannot be read is never overwritten or deleted: it is moved aside (its
//   name gets ".damaged-<time>"), a fresh document is opened, and notice() says so.

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "automerge/document.hpp"
#include "base/result.hpp"

namespace orvu_ui::persist {

// The toolkit's own arguments to the persistence opener, passed through by the application.
struct OpenArgs {
    std::string application_id;
    bool read_only = false;  // nothing is ever written (screenshots, inspection)
};

class Store {
  public:
    using Clock = std::chrono::steady_clock;

    // How long after the first unsaved change a save happens.
    static constexpr std::chrono::milliseconds save_delay{500};

    Store(Store&&) noexcept;
    Store& operator=(Store&&) noexcept;
    ~Store();

    [[nodiscard]] automerge::Document& document() { return *m_document; }
    [[nodiscard]] const automerge::Document& document() const { return *m_document; }
    [[nodiscard]] const OpenArgs& args() const { return m_args; }
    [[nodiscard]] const std::optional<std::filesystem::path>& path() const { return m_path; }

    // A message for the user about what happened when the file was opened (it was damaged
    // and moved aside), or nullopt. Reading it does not clear it.
    [[nodiscard]] const std::optional<std::string>& notice() const { return m_notice; }

    // True when the document holds changes (committed or pending) not yet on disk.
    [[nodiscard]] bool has_unsaved_changes() const;

    // Saves when changes have waited for save_delay; call it every frame. Errors are
    // remembered in last_error() and retried on the next call.
    void tick(Clock::time_point now);

    // Commits pending edits and writes every unsaved change now.
    orvu::Result<void> save();

    // Rewrites the file from the whole document (temporary file, flush, rename).
    orvu::Result<void> compact();

    [[nodiscard]] const std::optional<std::string>& last_error() const { return m_last_error; }

    // How many saves appended to the file since it was last compacted.
    [[nodiscard]] size_t appends_since_compaction() const { return m_appends; }

  private:
    friend Store open(const OpenArgs&);
    friend Store open_migrating(const OpenArgs&, std::filesystem::path);
    Store(OpenArgs args, std::optional<std::filesystem::path> path);
    void load_file();
    orvu::Result<void> append(const std::vector<automerge::Bytes>& chunks);

    OpenArgs m_args;
    std::optional<std::filesystem::path> m_path;
    std::unique_ptr<automerge::Document> m_document;
    std::vector<automerge::ChangeHash> m_saved_heads;
    std::optional<Clock::time_point> m_dirty_since;
    std::optional<std::string> m_notice;
    std::optional<std::string> m_last_error;
    bool m_needs_compaction = false;
    size_t m_appends = 0;
    uint64_t m_appended_bytes = 0;
    uint64_t m_compacted_bytes = 0;
};

// A document kept in memory only.
[[nodiscard]] Store open(const OpenArgs& args);

// The document stored in the file at `path` (created on the first save). Any Automerge file
// opens: a saved document, change chunks, or a saved document with changes appended (what
// the official library's save and saveIncremental write); the next compaction rewrites it as
// one saved document.
[[nodiscard]] Store open_migrating(const OpenArgs& args, std::filesystem::path path);

}  // namespace orvu_ui::persist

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
// - A file that holds no whole chunk, or damage before its last chunk, is never overwritten
//   or deleted: it is moved aside byte for byte (its name gets ".damaged-<time>"), a fresh
//   document is opened, and notice() says so. Only a torn *last* chunk after at least one
//   sound chunk is repaired in place.
// - A file that exists but cannot be opened or read (permissions, I/O error, a directory,
//   a FIFO, a device, a socket), a read-only file and a folder that cannot be written open
//   the session read-only: nothing is written to that path until the process ends, and
//   notice() names the file and the reason.
// - A save that fails keeps the changes in memory, raises notice() and is retried with a
//   growing delay; finish() (called when the store closes) tries once more and says on
//   stderr what was not saved, writing a rescue copy of the whole document to the
//   temporary folder when it can.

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

    // A message for the user about the workspace file (damaged and moved aside, unreadable,
    // read-only, a save that failed), or nullopt. It stays until dismissed; each new notice
    // is also written to stderr once.
    [[nodiscard]] const std::optional<std::string>& notice() const { return m_notice; }
    // The file the notice is about (the aside copy of a damaged file, else the workspace
    // file): what "Copy path" copies.
    [[nodiscard]] const std::optional<std::filesystem::path>& notice_path() const { return m_notice_path; }
    // Grows each time a new notice is raised, so a banner knows to show again.
    [[nodiscard]] uint64_t notice_revision() const { return m_notice_revision; }
    void dismiss_notice();

    // Why this session writes nothing to its file, when it was opened read-only because of
    // the file or its folder (not when the caller asked for read-only).
    [[nodiscard]] const std::optional<std::string>& read_only_reason() const { return m_read_only_reason; }

    // True when the document holds changes (committed or pending) not yet on disk.
    [[nodiscard]] bool has_unsaved_changes() const;

    // Saves when changes have waited for save_delay; call it every frame. A failed save is
    // remembered in last_error(), raises the notice and is tried again after a delay that
    // doubles up to max_retry_delay.
    void tick(Clock::time_point now);
    // When tick() next has something to do (a save that waits out its delay or a retry);
    // nullopt while everything is saved or nothing is ever written.
    [[nodiscard]] std::optional<Clock::time_point> next_tick_at() const;
    static constexpr std::chrono::milliseconds max_retry_delay{30000};

    // The last save before the process ends: saves what is unsaved and, when that cannot
    // be done, says on stderr how many changes were not saved, where and why, and writes a
    // rescue copy of the whole document under the temporary folder. Runs once; the
    // destructor calls it.
    void finish();
    // What finish() reported (empty when everything was saved).
    [[nodiscard]] const std::string& finish_report() const { return m_finish_report; }

    // Commits pending edits and writes every unsaved change now.
    orvu::Result<void> save();

    // Rewrites the file from the whole document (temporary file, flush, rename).
    orvu::Result<void> compact();

    [[nodiscard]] const std::optional<std::string>& last_error() const { return m_last_error; }
    // How many saves in a row have failed (0 after a save that worked).
    [[nodiscard]] size_t failed_saves() const { return m_failed_saves; }

    // How many saves appended to the file since it was last compacted.
    [[nodiscard]] size_t appends_since_compaction() const { return m_appends; }

  private:
    friend Store open(const OpenArgs&);
    friend Store open_migrating(const OpenArgs&, std::filesystem::path);
    Store(OpenArgs args, std::optional<std::filesystem::path> path);
    void load_file();
    orvu::Result<void> write_changes();
    orvu::Result<void> append(const std::vector<automerge::Bytes>& chunks);
    void raise_notice(std::string text, std::filesystem::path about);
    void open_read_only(std::string reason, std::string text);

    OpenArgs m_args;
    std::optional<std::filesystem::path> m_path;
    std::unique_ptr<automerge::Document> m_document;
    std::vector<automerge::ChangeHash> m_saved_heads;
    std::optional<Clock::time_point> m_dirty_since;
    std::optional<std::string> m_notice;
    std::optional<std::filesystem::path> m_notice_path;
    uint64_t m_notice_revision = 0;
    bool m_notice_is_save_failure = false;
    std::optional<std::string> m_read_only_reason;
    std::optional<std::string> m_last_error;
    std::chrono::milliseconds m_retry_delay = save_delay;
    size_t m_failed_saves = 0;
    bool m_finished = false;
    std::string m_finish_report;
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

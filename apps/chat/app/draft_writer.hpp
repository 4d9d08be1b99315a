#pragma once

// Composer drafts as the person types: each draft is written to the document at most once
// per interval, and text typed in between waits (shown by the composer, not lost) until the
// interval has passed, the draft is flushed, or the window closes.

#include <orvu_ui/motion.hpp>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace automerge {
class Document;
}

namespace chat {

class DraftWriter {
  public:
    static constexpr std::chrono::milliseconds interval{300};

    // The composer's text for a draft key: written now when that draft was last written at
    // least an interval ago, otherwise kept until flush_due finds the interval passed.
    void store(automerge::Document& doc, const std::string& key, std::string text, orvu_ui::Instant now);
    // Writes the waiting drafts whose interval has passed.
    void flush_due(automerge::Document& doc, orvu_ui::Instant now);
    // Writes every waiting draft now.
    void flush_all(automerge::Document& doc);
    // Drops a waiting draft (its text was sent or deliberately cleared).
    void forget(std::string_view key);

    // The text of a draft that waits to be written, if any: newer than the document's.
    [[nodiscard]] const std::string* waiting(std::string_view key) const;
    [[nodiscard]] bool has_waiting() const;
    // When flush_due next has a draft to write; nullopt when none waits.
    [[nodiscard]] std::optional<orvu_ui::Instant> next_due() const;
    // Document changes written so far (for tests and benchmarks).
    [[nodiscard]] uint64_t writes() const { return m_writes; }

  private:
    struct Entry {
        std::string text;
        orvu_ui::Instant last_write{};
        bool written_once = false;
        bool waiting = false;
    };
    void write(automerge::Document& doc, const std::string& key, Entry& entry, orvu_ui::Instant now);

    std::map<std::string, Entry, std::less<>> m_entries;
    uint64_t m_writes = 0;
};

}  // namespace chat

/*
 * Throttles draft writes per key. store keeps the latest text and marks it waiting. It writes at
 * once for a key's first store, or once an interval has passed since that key's last write.
 * Otherwise flush_due or flush_all writes the text later. Each write that changes the document
 * commits as "Draft".
 */
#include "apps/chat/app/draft_writer.hpp"

#include <cstdio>

#include "apps/chat/doc/doc_access.hpp"
#include "automerge/document.hpp"

namespace chat {

void DraftWriter::write(automerge::Document& doc, const std::string& key, Entry& entry,
                        orvu_ui::Instant now) {
    auto written = orvu::chat::set_draft(doc, key, entry.text);
    if (written.is_error()) {
        // The text stays waiting (and on screen); a flush an interval later tries again.
        std::fprintf(stderr, "warning: the draft could not be stored: %s\n", written.error().message.c_str());
        // The timer restarts on failure, so a draft that fails at 0 ms is tried again at 300 ms.
        entry.last_write = now;
        return;
    }
    // Only a write that changed the document is committed and counted.
    if (doc.pending_ops() > 0) {
        doc.commit(automerge::CommitOptions{"Draft", std::nullopt});
        ++m_writes;
    }
    entry.last_write = now;
    entry.written_once = true;
    entry.waiting = false;
}

void DraftWriter::store(automerge::Document& doc, const std::string& key, std::string text,
                        orvu_ui::Instant now) {
    // A new key is never marked as written, so its first store writes immediately.
    auto [it, inserted] = m_entries.try_emplace(key);
    Entry& entry = it->second;
    entry.text = std::move(text);
    entry.waiting = true;
    if (!entry.written_once || now - entry.last_write >= interval) write(doc, key, entry, now);
}

void DraftWriter::flush_due(automerge::Document& doc, orvu_ui::Instant now) {
    for (auto& [key, entry] : m_entries)
        if (entry.waiting && now - entry.last_write >= interval) write(doc, key, entry, now);
}

void DraftWriter::flush_all(automerge::Document& doc) {
    // The entry's own last write time is passed, so flushing does not restart the interval timer.
    for (auto& [key, entry] : m_entries)
        if (entry.waiting) write(doc, key, entry, entry.last_write);
}

void DraftWriter::forget(std::string_view key) {
    auto it = m_entries.find(key);
    // The entry and its timing stay; only the waiting mark goes.
    if (it != m_entries.end()) it->second.waiting = false;
}

const std::string* DraftWriter::waiting(std::string_view key) const {
    auto it = m_entries.find(key);
    return it != m_entries.end() && it->second.waiting ? &it->second.text : nullptr;
}

std::optional<orvu_ui::Instant> DraftWriter::next_due() const {
    std::optional<orvu_ui::Instant> due;
    for (const auto& [key, entry] : m_entries)
        if (entry.waiting && (!due || entry.last_write + interval < *due)) due = entry.last_write + interval;
    return due;
}

bool DraftWriter::has_waiting() const {
    for (const auto& [key, entry] : m_entries)
        if (entry.waiting) return true;
    return false;
}

}  // namespace chat

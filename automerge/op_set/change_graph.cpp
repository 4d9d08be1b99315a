/*
 * Keeps change records in the order they were added and finds them by hash through an
 * open-addressed table of record indices. add updates the heads, each actor's last sequence number
 * and the largest op counter before indexing the record, while find, heads and ancestors only
 * read. The table's size is a power of two from 16 up, so probing masks the hash instead of
 * dividing.
 */
#include "automerge/op_set/change_graph.hpp"

#include "automerge/storage/change_chunk.hpp"

#include <algorithm>

namespace automerge {

void ChangeRecord::read_metadata() {
    auto metadata = read_change_metadata(chunk, false);
    VERIFY(metadata.has_value());
    time = metadata.value().time;
    const std::string_view message = metadata.value().message;
    // An offset rather than a string_view stays valid when the record is copied and its chunk
    // bytes live at a new address.
    message_offset = static_cast<uint32_t>(reinterpret_cast<const uint8_t*>(message.data()) - chunk.data());
    message_length = static_cast<uint32_t>(message.size());
}

std::optional<uint32_t> ChangeGraph::find(const ChangeHash& hash) const {
    // Before the first add or reserve the table has no slots, and masking with size - 1 would go
    // wrong.
    if (m_index.empty()) return std::nullopt;
    size_t mask = m_index.size() - 1;
    const uint32_t tag = tag_of(hash);
    // Linear probing ends at an empty slot, and one always exists because add keeps the table at
    // most half full.
    for (size_t i = ChangeHashHasher{}(hash)&mask;; i = (i + 1) & mask) {
        const Slot slot = m_index[i];
        if (slot.change_plus_one == 0) return std::nullopt;
        // The 32-bit tag is checked first, so a full 32-byte comparison mostly happens only on the
        // matching record.
        if (slot.tag == tag && m_changes[slot.change_plus_one - 1].hash == hash) return slot.change_plus_one - 1;
    }
}

void ChangeGraph::add_to_index(uint32_t change) {
    size_t mask = m_index.size() - 1;
    size_t i = ChangeHashHasher{}(m_changes[change].hash) & mask;
    while (m_index[i].change_plus_one != 0) i = (i + 1) & mask;
    m_index[i] = Slot{change + 1, tag_of(m_changes[change].hash)};
}

void ChangeGraph::rehash(size_t at_least) {
    size_t size = 16;
    while (size < at_least) size *= 2;
    m_index.assign(size, Slot{});
    for (uint32_t c = 0; c < m_changes.size(); ++c) add_to_index(c);
}

std::vector<ChangeHash> ChangeGraph::heads() const {
    std::vector<ChangeHash> out;
    out.reserve(m_heads.size());
    for (uint32_t h : m_heads) out.push_back(m_changes[h].hash);
    std::sort(out.begin(), out.end());
    return out;
}

uint32_t ChangeGraph::add(ChangeRecord record) {
    uint32_t index = static_cast<uint32_t>(m_changes.size());
    // Each dep stops being a head once something depends on it, and the new change has no
    // dependents yet, so it becomes a head.
    for (uint32_t dep : record.deps) std::erase(m_heads, dep);
    m_heads.push_back(index);
    if (record.actor >= m_last_seq.size()) m_last_seq.resize(record.actor + 1, 0);
    m_last_seq[record.actor] = std::max(m_last_seq[record.actor], record.seq);
    m_max_op = std::max(m_max_op, record.max_op);
    bool known = find(record.hash).has_value();  // the first record keeps the hash
    m_changes.push_back(std::move(record));
    // For example, the 9th change in a 16-slot table makes 18 > 16, so rehash(36) doubles the size
    // from 16 to 64.
    if (2 * m_changes.size() > m_index.size()) rehash(4 * m_changes.size());
    if (!known) add_to_index(index);
    return index;
}

std::vector<bool> ChangeGraph::ancestors(std::span<const ChangeHash> heads) const {
    std::vector<bool> seen(m_changes.size(), false);
    std::vector<uint32_t> stack;
    // Heads with no record are dropped here, so they mark nothing.
    for (const auto& h : heads)
        if (auto i = find(h)) stack.push_back(*i);
    while (!stack.empty()) {
        uint32_t i = stack.back();
        stack.pop_back();
        // A change reachable through several paths can sit on the stack more than once, and this
        // check expands it only the first time.
        if (seen[i]) continue;
        seen[i] = true;
        for (uint32_t d : m_changes[i].deps)
            if (!seen[d]) stack.push_back(d);
    }
    return seen;
}

}  // namespace automerge

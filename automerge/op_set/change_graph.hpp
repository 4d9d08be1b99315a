#pragma once

// The changes a document holds, in the order they were applied (always a topological
// order: a change comes after everything it depends on), with their hashes, heads and
// per-actor sequence numbers.

#include "automerge/op_set/op_list.hpp"
#include "automerge/types.hpp"

#include <span>
#include <vector>

namespace automerge {

struct ChangeRecord {
    ChangeHash hash;
    uint32_t actor = 0;      // op set actor index
    bool has_extra = false;  // extra bytes after the chunk's columns (rare)
    uint64_t seq = 0;
    uint64_t start_op = 0;
    uint64_t max_op = 0;  // start_op - 1 for a change without ops
    OpList deps;          // change indices, in the order of the dependency hashes
    Bytes chunk;          // the canonical type-01 chunk
    // The header fields a document chunk repeats, so that saving never parses chunks.
    int64_t time = 0;
    uint32_t message_offset = 0;  // the message's bytes in `chunk`
    uint32_t message_length = 0;  // 0: no message

    // Reads time and message from `chunk`, which must be a valid change chunk.
    void read_metadata();
    [[nodiscard]] std::string_view message() const {
        return {reinterpret_cast<const char*>(chunk.data()) + message_offset, message_length};
    }
};

class ChangeGraph {
  public:
    [[nodiscard]] std::optional<uint32_t> find(const ChangeHash& hash) const;
    [[nodiscard]] bool contains(const ChangeHash& hash) const { return find(hash).has_value(); }
    // Where a lookup of `hash` starts, for asking for that memory ahead of the lookup (a
    // lookup of a new hash is otherwise a wait on memory): __builtin_prefetch(lookup_start(hash)).
    // The request belongs at the caller, since GCC drops calls to a function that does
    // nothing but prefetch.
    [[nodiscard]] const void* lookup_start(const ChangeHash& hash) const {
        return m_index.empty() ? nullptr : &m_index[ChangeHashHasher{}(hash) & (m_index.size() - 1)];
    }
    [[nodiscard]] const ChangeRecord& change(uint32_t index) const { return m_changes[index]; }
    [[nodiscard]] size_t size() const { return m_changes.size(); }
    // The largest op counter of any change: the next change starts above it.
    [[nodiscard]] uint64_t max_op() const { return m_max_op; }
    // Sorted bytewise.
    [[nodiscard]] std::vector<ChangeHash> heads() const;
    [[nodiscard]] uint64_t last_seq(uint32_t actor) const {
        return actor < m_last_seq.size() ? m_last_seq[actor] : 0;
    }

    // The record's deps must already be in the graph.
    uint32_t add(ChangeRecord record);
    // Room for `changes` in all, so that loading a document grows nothing piecemeal.
    void reserve(size_t changes) {
        m_changes.reserve(changes);
        if (m_index.size() < 2 * changes) rehash(2 * changes);
    }

    // Marks every change reachable from `heads` (unknown hashes are skipped).
    [[nodiscard]] std::vector<bool> ancestors(std::span<const ChangeHash> heads) const;

  private:
    void rehash(size_t at_least);
    void add_to_index(uint32_t change);

    std::vector<ChangeRecord> m_changes;
    // Hash -> change, by open addressing: each slot holds a change index + 1 (0 is
    // empty), at most half of them full, and 32 more bits of the hash, so that probing
    // past other changes seldom reads their records. The hashes are in the records
    // already, and SHA-256 bits need no further mixing.
    struct Slot {
        uint32_t change_plus_one = 0;
        uint32_t tag = 0;
    };
    static uint32_t tag_of(const ChangeHash& hash) {
        uint32_t tag;
        __builtin_memcpy(&tag, hash.bytes.data() + 8, sizeof tag);
        return tag;
    }
    std::vector<Slot> m_index;
    std::vector<uint32_t> m_heads;
    std::vector<uint64_t> m_last_seq;  // by actor index
    uint64_t m_max_op = 0;
};

}  // namespace automerge

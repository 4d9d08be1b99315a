#pragma once

// The document chunk (type 00): a whole history in columns, changes first, then every op
// except deletes in the canonical order (by object, then map key or sequence position,
// then op id), each op with its successors. Actor indexes refer to `actors`, which is
// sorted bytewise.

#include "automerge/storage/change.hpp"
#include "automerge/storage/chunk.hpp"

namespace automerge {

struct DocumentChange {
    uint32_t actor = 0;
    uint64_t seq = 0;
    uint64_t max_op = 0;
    int64_t time = 0;
    std::string message;         // empty: none
    std::vector<uint64_t> deps;  // row indexes, in the order of the dependencies' hashes
    Bytes extra;
    bool operator==(const DocumentChange&) const = default;
};

struct DocumentOp {
    ChangeOpId id;
    std::optional<ChangeOpId> obj;          // nullopt: the root
    std::optional<std::string> key_string;  // map keys
    ChangeOpId elem;                        // sequence keys; counter 0 is HEAD
    bool insert = false;
    Action action = Action::Set;
    ScalarValue value;
    std::vector<ChangeOpId> succ;  // ascending op id
    bool expand = false;
    std::optional<std::string> mark_name;
    bool operator==(const DocumentOp&) const = default;
};

struct DocumentChunk {
    std::vector<ActorId> actors;          // sorted
    std::vector<ChangeHash> heads;        // sorted
    std::vector<DocumentChange> changes;  // dependencies first
    std::vector<DocumentOp> ops;          // canonical order
    std::vector<uint64_t> head_indexes;   // change row of each head
    bool operator==(const DocumentChunk&) const = default;
};

enum class Compression : uint8_t { None, Deflate };

// A whole type-00 chunk. With Deflate, columns of 256 bytes or more are stored deflated,
// as the official library does.
Bytes encode_document(const DocumentChunk& document, Compression compression = Compression::Deflate);
ParseResult<DocumentChunk> decode_document(std::span<const uint8_t> contents);

}  // namespace automerge

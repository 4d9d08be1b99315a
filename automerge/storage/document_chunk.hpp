#pragma once

// The document chunk (type 00): a whole history in columns, changes first, then every op
// except deletes in the canonical order (by object, then map key or sequence position,
// then op id), each op with its successors. Actor indexes refer to `actors`, which is
// sorted bytewise.

#include "automerge/storage/change.hpp"
#include "automerge/storage/chunk.hpp"
#include "automerge/storage/columns.hpp"

#include <span>
#include <string_view>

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

// An op as the document chunk's columns take it, for writers that stream ops in canonical
// order instead of building DocumentOp rows. The views must stay valid until the columns
// are encoded.
struct DocumentOpView {
    ChangeOpId id;
    std::optional<ChangeOpId> obj;               // nullopt: the root
    std::optional<std::string_view> key_string;  // map keys
    ChangeOpId elem;                             // sequence keys; counter 0 is HEAD
    bool insert = false;
    Action action = Action::Set;
    uint64_t value_meta = 0;             // (raw length << 4) | type code
    std::span<const uint8_t> value_raw;  // the value's raw bytes
    std::span<const ChangeOpId> succ;    // ascending op id
    bool expand = false;
    std::optional<std::string_view> mark_name;
};

// The op columns of a document chunk, filled row by row.
class DocumentOpColumns {
  public:
    void append(const DocumentOpView& op);
    void append(const DocumentOp& op);

  private:
    friend Bytes encode_document(const DocumentChunk&, DocumentOpColumns&, Compression);
    ObjectKeyEncoders m_object_key;
    RleEncoder<uint64_t> m_id_actor, m_action, m_value_meta, m_succ_group, m_succ_actor;
    DeltaEncoder m_id_counter, m_succ_counter;
    RleEncoder<std::string_view> m_mark_name;
    BooleanEncoder m_insert, m_expand;
    Bytes m_value_raw;
};

// A whole type-00 chunk. With Deflate, columns of 256 bytes or more are stored deflated,
// as the official library does.
Bytes encode_document(const DocumentChunk& document, Compression compression = Compression::Deflate);
// The same with the ops already in `ops` (document.ops is not read). Finishes `ops`.
Bytes encode_document(const DocumentChunk& document, DocumentOpColumns& ops, Compression compression);
ParseResult<DocumentChunk> decode_document(std::span<const uint8_t> contents);

}  // namespace automerge

#pragma once

// The change chunk (type 01): header fields, then op columns, then extra bytes. The
// encoder writes the one canonical encoding the official library would write for the
// same change, so the two agree on its hash.

#include "automerge/storage/change.hpp"
#include "automerge/storage/chunk.hpp"

namespace automerge {

struct DocumentChangeView;

struct EncodedChange {
    Bytes chunk;  // a whole type-01 chunk
    ChangeHash hash;
};

// `change.actors[1..]` must be sorted and hold exactly the other actors the ops mention;
// `change.deps` must be sorted; every pred list sorted by op id.
EncodedChange encode_change(const Change& change);
// The same for a change of a decoded document.
EncodedChange encode_change(const DocumentChangeView& change);

struct DecodedChange {
    Change change;
    ChangeHash hash;
    Bytes chunk;  // the uncompressed type-01 chunk, whatever form it arrived in
};

// The header fields a document chunk repeats for each change, read from a type-01 chunk
// without decoding its ops. The views point into the chunk.
struct ChangeMetadata {
    int64_t time = 0;
    std::string_view message;
    std::span<const uint8_t> extra;
};
// Without `extra`, stops after the message (the extra bytes lie past every column).
ParseResult<ChangeMetadata> read_change_metadata(std::span<const uint8_t> chunk, bool extra = true);

// Decodes a type-01 or type-02 chunk and checks its checksum.
ParseResult<DecodedChange> decode_change_chunk(const Chunk& chunk);
// Decodes bytes that hold exactly one change chunk.
ParseResult<DecodedChange> decode_change(std::span<const uint8_t> bytes);

}  // namespace automerge

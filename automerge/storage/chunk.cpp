/*
 * Reads and writes the chunk envelope that documents and changes share: four magic bytes, a
 * four-byte checksum, a type byte, a uLEB length, then the contents. read_chunk only borrows views
 * into its input, while make_chunk builds a fresh buffer. Both chunk_hash and make_chunk hash
 * type, uLEB length and contents, and the checksum make_chunk writes is the first four bytes of
 * that hash.
 */
#include "automerge/storage/chunk.hpp"

#include <algorithm>

namespace automerge {

ParseResult<Chunk> read_chunk(ByteReader& reader) {
    // This view is saved so that whole can run from the magic to the end of the contents.
    auto start = reader.rest();
    if (reader.remaining() < 4) return ParseError{ParseErrorKind::Incomplete, "not enough data"};
    auto magic = TRY_DECODE(reader.read_bytes(4), "chunk header");
    if (!std::equal(magic.begin(), magic.end(), chunk_magic.begin()))
        return ParseError{ParseErrorKind::BadMagic, "Invalid magic bytes"};
    auto checksum_bytes = TRY_DECODE(reader.read_bytes(4), "chunk header");
    uint8_t type = TRY_DECODE(reader.read_byte(), "chunk header");
    // Types 0 to 3 are the values of ChunkType.
    if (type > 3)
        return ParseError{ParseErrorKind::UnknownChunkType, "unknown chunk type: " + std::to_string(type)};
    uint64_t length = TRY_DECODE(reader.read_uleb(), "chunk length");
    if (length > reader.remaining()) return ParseError{ParseErrorKind::Incomplete, "not enough data"};
    Chunk chunk;
    chunk.type = static_cast<ChunkType>(type);
    std::copy(checksum_bytes.begin(), checksum_bytes.end(), chunk.checksum.begin());
    chunk.contents = TRY_DECODE(reader.read_bytes(static_cast<size_t>(length)), "chunk contents");
    // The bytes consumed are the view saved at the start minus what remains. A 10-byte header plus
    // 20 bytes of contents gives a whole of 30.
    chunk.whole = start.first(start.size() - reader.remaining());
    return chunk;
}

Sha256Digest chunk_hash(ChunkType type, std::span<const uint8_t> contents) {
    // One type byte plus up to 10 uLEB bytes, enough for any 64-bit length.
    uint8_t header[11];
    header[0] = static_cast<uint8_t>(type);
    size_t n = 1;
    uint64_t length = contents.size();
    // uLEB stores 7 bits per byte, low group first, with the high bit set when more bytes follow.
    // A length of 300 encodes as 0xAC 0x02.
    do {
        uint8_t byte = length & 0x7f;
        length >>= 7;
        if (length) byte |= 0x80;
        header[n++] = byte;
    } while (length);
    return sha256({std::span<const uint8_t>(header, n), contents});
}

Bytes make_chunk(ChunkType type, std::span<const uint8_t> contents, Sha256Digest* hash_out) {
    Sha256Digest hash = chunk_hash(type, contents);
    // Header first, then one block of the exact size (a stored change keeps its chunk).
    uint8_t header[4 + 4 + 1 + 10];
    size_t n = 0;
    for (uint8_t b : chunk_magic) header[n++] = b;
    for (size_t i = 0; i < 4; ++i) header[n++] = hash[i];
    header[n++] = static_cast<uint8_t>(type);
    uint64_t length = contents.size();
    do {
        uint8_t byte = length & 0x7f;
        length >>= 7;
        if (length) byte |= 0x80;
        header[n++] = byte;
    } while (length);
    Bytes out(n + contents.size());
    std::copy(header, header + n, out.begin());
    std::copy(contents.begin(), contents.end(), out.begin() + static_cast<ptrdiff_t>(n));
    if (hash_out) *hash_out = hash;
    return out;
}

}  // namespace automerge

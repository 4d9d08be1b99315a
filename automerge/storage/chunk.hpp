#pragma once

// The chunk container: magic, checksum, type, uLEB length, contents.

#include "automerge/encoding/sha256.hpp"
#include "automerge/storage/parse_error.hpp"

#include <array>
#include <span>

namespace automerge {

enum class ChunkType : uint8_t { Document = 0, Change = 1, CompressedChange = 2, Bundle = 3 };

inline constexpr std::array<uint8_t, 4> chunk_magic{0x85, 0x6f, 0x4a, 0x83};

struct Chunk {
    ChunkType type;
    std::array<uint8_t, 4> checksum;
    std::span<const uint8_t> contents;  // borrowed from the input
    std::span<const uint8_t> whole;     // header and contents
};

// Reads one chunk header and borrows its contents. The checksum is not checked here:
// for compressed changes it covers the inflated form.
ParseResult<Chunk> read_chunk(ByteReader& reader);

// SHA-256 over type || uLEB(length) || contents; for a change chunk this is its hash.
Sha256Digest chunk_hash(ChunkType type, std::span<const uint8_t> contents);

// A whole chunk around `contents`. `hash_out`, when given, receives chunk_hash().
Bytes make_chunk(ChunkType type, std::span<const uint8_t> contents, Sha256Digest* hash_out = nullptr);

}  // namespace automerge

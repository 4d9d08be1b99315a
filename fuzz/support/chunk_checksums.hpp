#pragma once

// Automerge chunks carry a checksum (the first bytes of their SHA-256). A mutated input
// almost never keeps a right one, so without help the fuzzer spends its time on the
// checksum check and rarely reaches the decoders behind it. After most mutations the
// checksums are written anew; the rest keep the fuzzer on the framing and the check itself.
// A checksum keeps out accidents, not a hostile peer, who can always write a right one.

#include <cstddef>
#include <cstdint>
#include <span>

#include "automerge/encoding/deflate.hpp"
#include "automerge/storage/chunk.hpp"

namespace orvu::fuzz {

// Rewrites the checksum of every chunk that can be framed, up to the first that cannot.
inline void recompute_chunk_checksums(uint8_t* data, size_t size) {
    using namespace automerge;
    ByteReader reader(std::span<const uint8_t>(data, size));
    while (!reader.at_end()) {
        auto chunk = read_chunk(reader);
        if (chunk.is_error()) return;
        const Chunk& c = chunk.value();
        Sha256Digest digest;
        if (c.type == ChunkType::CompressedChange) {
            // Its checksum covers the inflated change chunk.
            auto inflated = inflate_raw(c.contents, size_t(1) << 22);
            if (inflated.is_error()) continue;
            digest = chunk_hash(ChunkType::Change, inflated.value());
        } else {
            digest = chunk_hash(c.type, c.contents);
        }
        uint8_t* checksum = data + (c.whole.data() - data) + chunk_magic.size();
        for (size_t i = 0; i < c.checksum.size(); ++i) checksum[i] = digest[i];
    }
}

}  // namespace orvu::fuzz

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

namespace orvu::fuzz {

// For LLVMFuzzerCustomMutator: libFuzzer's own mutation, then, three times in four, the
// checksums made right.
inline size_t mutate_recomputing_checksums(uint8_t* data, size_t size, size_t max_size, unsigned seed) {
    size = LLVMFuzzerMutate(data, size, max_size);
    if (seed % 4 != 0) recompute_chunk_checksums(data, size);
    return size;
}

}  // namespace orvu::fuzz

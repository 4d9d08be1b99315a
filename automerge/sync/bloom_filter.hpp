#pragma once

// The probabilistic summary a sync message carries of the changes its sender added since
// the last sync: a Bloom filter over change hashes, laid out as the official library
// writes it (10 bits per entry and 7 probes when we build one; whatever the sender chose
// when we read one).

#include "automerge/sync/sync_error.hpp"
#include "automerge/types.hpp"

#include <span>

namespace automerge {

class BloomFilter {
  public:
    BloomFilter() = default;

    static BloomFilter from_hashes(std::span<const ChangeHash> hashes);
    // Reads a filter from `bytes` (the whole length-prefixed field of a message; bytes past
    // the filter's bits are ignored, as the official library ignores them).
    static SyncResult<BloomFilter> decode(std::span<const uint8_t> bytes);

    // Empty for a filter of no entries.
    [[nodiscard]] Bytes encode() const;
    // False for a filter of no entries. True for every hash added, and for about 1% of others.
    [[nodiscard]] bool contains(const ChangeHash& hash) const;
    [[nodiscard]] uint32_t entries() const { return m_entries; }

    bool operator==(const BloomFilter&) const = default;

  private:
    void add(const ChangeHash& hash);
    template <class F>
    void for_each_probe(const ChangeHash& hash, F&& f) const;

    uint32_t m_entries = 0;
    uint32_t m_bits_per_entry = 10;
    uint32_t m_probes = 7;
    Bytes m_bits;
};

}  // namespace automerge

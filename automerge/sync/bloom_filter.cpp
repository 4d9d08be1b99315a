/*
 * Keeps a Bloom filter of change hashes for sync. A filter is either built locally from hashes
 * with 10 bits per entry and 7 probes, or decoded from a peer's bytes with the peer's own
 * parameters within fixed limits. The encoded form is three uLEBs (entries, bits per entry,
 * probes) followed by the bit array, and a filter with no entries encodes as zero bytes. add and
 * contains share one probe sequence, so contains is true for every added hash and may also be true
 * for others.
 */
#include "automerge/sync/bloom_filter.hpp"

#include "automerge/encoding/byte_reader.hpp"

#include <cstring>

namespace automerge {

namespace {

constexpr uint32_t default_bits_per_entry = 10;
constexpr uint32_t default_probes = 7;
// A sender chooses its own parameters; these keep a hostile filter from costing more than
// a few dozen reads per lookup.
constexpr uint64_t max_probes = 64;
constexpr uint64_t max_bits_per_entry = 64;

// Rounds bits up to whole bytes: 3 entries at 10 bits is 30 bits, which is 4 bytes. decode's
// limits keep entries * bits_per_entry below 2^38, so this cannot overflow.
uint64_t byte_capacity(uint64_t entries, uint64_t bits_per_entry) {
    return (entries * bits_per_entry + 7) / 8;
}

uint32_t read_u32_le(const uint8_t* p) {
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
static_assert(__BYTE_ORDER__ == __ORDER_LITTLE_ENDIAN__, "the probe words are read as little-endian");

SyncError bad_filter(std::string message) {
    return SyncError{SyncErrorKind::BadMessage, "Bloom filter: " + std::move(message)};
}

}  // namespace

// The entry count is cut to 32 bits, and the bit array starts zeroed before the hashes are added.
BloomFilter BloomFilter::from_hashes(std::span<const ChangeHash> hashes) {
    BloomFilter filter;
    filter.m_entries = static_cast<uint32_t>(hashes.size());
    filter.m_bits_per_entry = default_bits_per_entry;
    filter.m_probes = default_probes;
    filter.m_bits.assign(byte_capacity(hashes.size(), default_bits_per_entry), 0);
    for (const ChangeHash& hash : hashes) filter.add(hash);
    return filter;
}

SyncResult<BloomFilter> BloomFilter::decode(std::span<const uint8_t> bytes) {
    BloomFilter filter;
    if (bytes.empty()) return filter;
    ByteReader reader(bytes);
    auto entries = reader.read_uleb();
    // Each read runs only if the one before succeeded, otherwise it carries that error forward, so
    // the single check on probes covers all three reads.
    auto bits_per_entry = entries ? reader.read_uleb() : entries;
    auto probes = bits_per_entry ? reader.read_uleb() : bits_per_entry;
    if (probes.is_error()) return bad_filter(describe(probes.error()));
    if (entries.value() > UINT32_MAX) return bad_filter("too many entries");
    if (bits_per_entry.value() > max_bits_per_entry) return bad_filter("too many bits per entry");
    if (probes.value() > max_probes) return bad_filter("too many probes");
    // A filter of no entries holds nothing, whatever parameters it names: read it as the
    // empty filter, which is also how it is written back.
    if (entries.value() == 0) return filter;
    const uint64_t capacity = byte_capacity(entries.value(), bits_per_entry.value());
    // Checking the capacity first means read_bytes cannot fail below. Any bytes past the capacity
    // are left unread.
    if (capacity > reader.remaining()) return bad_filter("shorter than its entries need");
    filter.m_entries = static_cast<uint32_t>(entries.value());
    filter.m_bits_per_entry = static_cast<uint32_t>(bits_per_entry.value());
    filter.m_probes = static_cast<uint32_t>(probes.value());
    auto bits = reader.read_bytes(capacity);
    filter.m_bits.assign(bits.value().begin(), bits.value().end());
    return filter;
}

// Writes the layout decode reads. A filter with no entries writes nothing, and decode reads that
// back as the empty filter.
Bytes BloomFilter::encode() const {
    Bytes out;
    if (m_entries == 0) return out;
    write_uleb(out, m_entries);
    write_uleb(out, m_bits_per_entry);
    write_uleb(out, m_probes);
    out.insert(out.end(), m_bits.begin(), m_bits.end());
    return out;
}

// Probe positions by double hashing from the first three little-endian words of the hash,
// which is already uniformly random.
template <class F>
void BloomFilter::for_each_probe(const ChangeHash& hash, F&& f) const {
    // Probes index bits across the whole array, so 4 bytes give a modulo of 32. With x=5, y=3 and
    // z=1, the probes are 5, 8, 12 and 17.
    const uint64_t modulo = 8 * uint64_t{m_bits.size()};
    if (modulo == 0) return;
    uint64_t x = read_u32_le(hash.bytes.data()) % modulo;
    uint64_t y = read_u32_le(hash.bytes.data() + 4) % modulo;
    const uint64_t z = read_u32_le(hash.bytes.data() + 8) % modulo;
    f(x);
    // The first probe happens before the loop, so even m_probes of 0 sets or tests one bit.
    for (uint32_t i = 1; i < m_probes; ++i) {
        x = (x + y) % modulo;
        y = (y + z) % modulo;
        f(x);
    }
}

void BloomFilter::add(const ChangeHash& hash) {
    // Bit n is in byte n / 8 at position n % 8, low bit first: bit 17 is byte 2 with mask 2.
    for_each_probe(hash, [&](uint64_t bit) { m_bits[bit >> 3] |= static_cast<uint8_t>(1u << (bit & 7)); });
}

bool BloomFilter::contains(const ChangeHash& hash) const {
    // Also false when bits_per_entry was 0, which leaves a zero-byte array with entries above
    // zero.
    if (m_entries == 0 || m_bits.empty()) return false;
    bool all = true;
    for_each_probe(hash, [&](uint64_t bit) { all = all && (m_bits[bit >> 3] & (1u << (bit & 7))) != 0; });
    return all;
}

}  // namespace automerge

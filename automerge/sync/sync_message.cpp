/*
 * Writes and reads the sync message layout the header describes: a type byte, the heads and need
 * hash lists, the have entries with their length-prefixed Bloom filters, the length-prefixed
 * changes, then an optional capability section. A hash list is a ULEB count followed by 32 raw
 * bytes per hash. When decoding, every count goes through read_count before anything is reserved
 * or read for it, so a count the input cannot back fails as BadMessage or TooLarge instead of
 * growing a vector.
 */
#include "automerge/sync/sync_message.hpp"

#include "automerge/encoding/byte_reader.hpp"

#include <cstring>

namespace automerge {

namespace {

void write_hashes(Bytes& out, const std::vector<ChangeHash>& hashes) {
    write_uleb(out, hashes.size());
    for (const ChangeHash& hash : hashes) out.insert(out.end(), hash.bytes.begin(), hash.bytes.end());
}

SyncError bad_message(std::string message) {
    return SyncError{SyncErrorKind::BadMessage, "sync message: " + std::move(message)};
}

SyncError too_large(std::string message) {
    return SyncError{SyncErrorKind::TooLarge, "sync message: " + std::move(message)};
}

// Example: with 100 bytes left and min_item_bytes 32, a count of 3 passes and 4 fails as
// BadMessage, while a count past limit fails first as TooLarge.
SyncResult<uint64_t> read_count(ByteReader& reader, size_t limit, size_t min_item_bytes, const char* what) {
    auto count = reader.read_uleb();
    if (count.is_error()) return bad_message(std::string(what) + ": " + describe(count.error()));
    if (count.value() > limit) return too_large(std::string("too many ") + what);
    // Each item takes at least this many bytes: a count the input cannot hold is refused
    // before anything is allocated for it.
    if (min_item_bytes > 0 && count.value() > reader.remaining() / min_item_bytes)
        return bad_message(std::string(what) + ": shorter than its count");
    return count.value();
}

SyncResult<std::vector<ChangeHash>> read_hashes(ByteReader& reader, const SyncLimits& limits,
                                                const char* what) {
    uint64_t count = TRY(read_count(reader, limits.max_hashes, 32, what));
    std::vector<ChangeHash> hashes(count);
    for (ChangeHash& hash : hashes) {
        // read_count has already checked that 32 bytes per hash remain, so each of these reads has
        // its bytes.
        auto bytes = reader.read_bytes(32);
        std::memcpy(hash.bytes.data(), bytes.value().data(), 32);
    }
    return hashes;
}

}  // namespace

SyncCapabilities our_capabilities(uint8_t flags) {
    // With the default flags the section is {0x02, 0x84}: the legacy "reads 0x43" byte, then
    // sync_flag_supports_reset under the top bit.
    return SyncCapabilities{{0x02, static_cast<uint8_t>(0x80 | flags)}};
}

Bytes encode_sync_message(const SyncMessage& message) {
    Bytes out;
    // This is only a reserve hint: 32 bytes per hash, up to 5 bytes of length prefix per change,
    // and 16 for the type byte and counts. Bloom filters are not counted, so the buffer may still
    // grow.
    size_t size = 16 + 32 * (message.heads.size() + message.need.size());
    for (const Bytes& change : message.changes) size += change.size() + 5;
    out.reserve(size);
    out.push_back(static_cast<uint8_t>(message.type));
    write_hashes(out, message.heads);
    write_hashes(out, message.need);
    write_uleb(out, message.have.size());
    for (const SyncHave& have : message.have) {
        write_hashes(out, have.last_sync);
        write_prefixed(out, have.bloom.encode());
    }
    write_uleb(out, message.changes.size());
    for (const Bytes& change : message.changes) write_prefixed(out, change);
    // Without capabilities nothing follows the changes, so the decoder finds the reader at its end
    // and leaves capabilities nullopt.
    if (message.capabilities) {
        write_uleb(out, message.capabilities->entries.size());
        out.insert(out.end(), message.capabilities->entries.begin(), message.capabilities->entries.end());
    }
    return out;
}

SyncResult<SyncMessage> decode_sync_message(std::span<const uint8_t> bytes, const SyncLimits& limits) {
    // This check comes before any reading, so an oversized buffer is refused without decoding any
    // of it.
    if (bytes.size() > limits.max_message_bytes) return too_large("larger than allowed");
    ByteReader reader(bytes);
    SyncMessage message;
    auto type = reader.read_byte();
    if (type.is_error()) return bad_message("empty");
    if (type.value() != 0x42 && type.value() != 0x43)
        return bad_message("not a sync message (wrong type byte)");
    message.type = static_cast<SyncMessageType>(type.value());
    message.heads = TRY(read_hashes(reader, limits, "heads"));
    message.need = TRY(read_hashes(reader, limits, "need"));
    // A have is at least a count and a length.
    uint64_t haves = TRY(read_count(reader, limits.max_haves, 2, "have entries"));
    // haves is at most max_haves and at most half the remaining bytes, so this reserve is bounded.
    message.have.reserve(haves);
    for (uint64_t i = 0; i < haves; ++i) {
        SyncHave have;
        have.last_sync = TRY(read_hashes(reader, limits, "last sync heads"));
        auto bloom_bytes = reader.read_prefixed_bytes();
        if (bloom_bytes.is_error())
            return bad_message("Bloom filter: " + std::string(describe(bloom_bytes.error())));
        have.bloom = TRY(BloomFilter::decode(bloom_bytes.value()));
        message.have.push_back(std::move(have));
    }
    uint64_t changes = TRY(read_count(reader, limits.max_change_entries, 1, "changes"));
    // Each change takes at least its one-byte length prefix, so the remaining bytes bound this
    // reserve.
    message.changes.reserve(changes);
    for (uint64_t i = 0; i < changes; ++i) {
        auto change = reader.read_prefixed_bytes();
        if (change.is_error()) return bad_message("change: " + std::string(describe(change.error())));
        message.changes.emplace_back(change.value().begin(), change.value().end());
    }
    // Bytes left after the changes are the capability section: a count of at most 256, then that
    // many entry bytes. Anything after those is not read.
    if (!reader.at_end()) {
        uint64_t count = TRY(read_count(reader, 256, 1, "capabilities"));
        auto entries = reader.read_bytes(count);
        message.capabilities = SyncCapabilities{Bytes(entries.value().begin(), entries.value().end())};
    }
    return message;
}

}  // namespace automerge

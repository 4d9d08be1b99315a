#include "automerge/sync/sync_state.hpp"

#include "automerge/encoding/byte_reader.hpp"

#include <cstring>

namespace automerge {

namespace {

constexpr uint8_t sync_state_type = 0x43;

SyncError bad_state(std::string message) {
    return SyncError{SyncErrorKind::BadState, "sync state: " + std::move(message)};
}

}  // namespace

Bytes encode_sync_state(const SyncState& state) {
    Bytes out{sync_state_type};
    write_uleb(out, state.shared_heads.size());
    for (const ChangeHash& hash : state.shared_heads)
        out.insert(out.end(), hash.bytes.begin(), hash.bytes.end());
    return out;
}

SyncResult<SyncState> decode_sync_state(std::span<const uint8_t> bytes, const SyncLimits& limits) {
    ByteReader reader(bytes);
    auto type = reader.read_byte();
    if (type.is_error()) return bad_state("empty");
    if (type.value() != sync_state_type) return bad_state("wrong type byte");
    auto count = reader.read_uleb();
    if (count.is_error()) return bad_state(describe(count.error()));
    if (count.value() > limits.max_hashes)
        return SyncError{SyncErrorKind::TooLarge, "sync state: too many heads"};
    if (count.value() > reader.remaining() / 32) return bad_state("shorter than its count");
    SyncState state;
    state.shared_heads.resize(count.value());
    for (ChangeHash& hash : state.shared_heads)
        std::memcpy(hash.bytes.data(), reader.read_bytes(32).value().data(), 32);
    // As the official library does: a restored state has an empty summary from the peer
    // and no request, so the first message asks from the shared heads on.
    state.their_have = std::vector<SyncHave>{};
    return state;
}

}  // namespace automerge

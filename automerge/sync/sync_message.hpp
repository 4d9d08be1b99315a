#pragma once

// A sync message as the official library writes it: a type byte (0x42, or 0x43 once the
// peer has said it reads that form), then the sender's heads, the hashes it needs, its
// Bloom summaries ("have"), the changes it sends, and a trailing capability section that
// older readers ignore. A 0x43 message carries its changes as one entry: either change
// chunks back to back, or a whole saved document.

#include "automerge/sync/bloom_filter.hpp"
#include "automerge/sync/sync_error.hpp"
#include "automerge/types.hpp"

#include <optional>
#include <span>
#include <vector>

namespace automerge {

enum class SyncMessageType : uint8_t { V1 = 0x42, V2 = 0x43 };

// Bits of the trailing flags byte (written as 0x80 | flags).
enum SyncMessageFlag : uint8_t {
    sync_flag_reset = 1,
    sync_flag_read_only = 2,
    sync_flag_supports_reset = 4,
};

struct SyncHave {
    std::vector<ChangeHash> last_sync;  // the heads both sides had at the last sync
    BloomFilter bloom;                  // the changes added since
    bool operator==(const SyncHave&) const = default;
};

// The trailing section: one byte per entry. 0x01 and 0x02 are the legacy "reads 0x42" and
// "reads 0x43" capabilities; a byte with the top bit set holds SyncMessageFlag bits.
struct SyncCapabilities {
    std::vector<uint8_t> entries;

    // Every sender that writes this section reads 0x43 messages.
    [[nodiscard]] bool message_v2() const { return true; }
    [[nodiscard]] uint8_t flags() const {
        uint8_t out = 0;
        for (uint8_t e : entries)
            if (e & 0x80) out |= static_cast<uint8_t>(e & 0x7f);
        return out;
    }
    bool operator==(const SyncCapabilities&) const = default;
};

struct SyncMessage {
    SyncMessageType type = SyncMessageType::V1;
    std::vector<ChangeHash> heads;
    std::vector<ChangeHash> need;
    std::vector<SyncHave> have;
    std::vector<Bytes> changes;                    // each entry is handed to the loader
    std::optional<SyncCapabilities> capabilities;  // nullopt: no trailing section
    bool operator==(const SyncMessage&) const = default;
};

// Bounds checked before anything a message claims is allocated. The defaults admit a
// whole workspace document in one message (a WebSocket server's usual cap is 100 MiB).
struct SyncLimits {
    size_t max_message_bytes = 256u << 20;
    size_t max_hashes = 1u << 20;  // in each of heads, need and one have's last_sync
    size_t max_haves = 64;
    size_t max_change_entries = 1u << 22;
};

[[nodiscard]] Bytes encode_sync_message(const SyncMessage& message);
// Refuses (BadMessage) anything that is not a whole message and (TooLarge) anything past
// `limits`; bytes after the capability section are ignored, as newer senders may add some.
SyncResult<SyncMessage> decode_sync_message(std::span<const uint8_t> bytes, const SyncLimits& limits = {});

// The capability section we send: the legacy "message V2" byte and the flags byte.
SyncCapabilities our_capabilities(uint8_t flags = sync_flag_supports_reset);

}  // namespace automerge

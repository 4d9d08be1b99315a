#pragma once

// What one side knows about one peer while syncing one document. Only the heads both
// sides are known to share outlive a connection: encode() writes them (0x43, then the
// hashes), decode() reads them back into a state that starts the next session from there.

#include "automerge/sync/sync_message.hpp"

#include <optional>
#include <set>
#include <string>
#include <vector>

namespace automerge {

struct SyncState {
    std::vector<ChangeHash> shared_heads;     // sorted; both sides have these
    std::vector<ChangeHash> last_sent_heads;  // our heads in the last message we sent
    std::optional<std::vector<ChangeHash>> their_heads;
    std::optional<std::vector<ChangeHash>> their_need;
    std::optional<std::vector<SyncHave>> their_have;
    std::set<ChangeHash> sent_hashes;  // changes sent this session, not yet known to be there
    bool in_flight = false;            // a message of ours awaits an answer
    bool have_responded = false;       // we have sent at least one message this session
    std::optional<SyncCapabilities> their_capabilities;

    // Changes the peer sent that this document refused, and every change that depends on
    // one: never asked for again, never reported twice.
    std::set<ChangeHash> refused;
    // Heads of a peer whose whole-document message was refused: this session will not
    // reach them (the peer counts those changes as sent), so they are not waited for.
    std::set<ChangeHash> unreachable;
    // Whether our messages say we read whole documents. A refused whole document turns
    // this off, so that a later session (keep the flag for that peer) gets the changes one
    // by one and loses only the refused ones.
    bool offer_whole_documents = true;

    [[nodiscard]] bool peer_reads_v2() const {
        return their_capabilities && their_capabilities->message_v2();
    }
};

[[nodiscard]] Bytes encode_sync_state(const SyncState& state);
SyncResult<SyncState> decode_sync_state(std::span<const uint8_t> bytes, const SyncLimits& limits = {});

}  // namespace automerge

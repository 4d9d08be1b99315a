#pragma once

// The Automerge sync protocol between two replicas of one document over a reliable,
// ordered link, message for message as the official library runs it: each side keeps a
// SyncState per peer, calls generate until it returns nothing and receive on each message
// that arrives. The sides have converged when neither has anything more to send.
//
// Untrusted input: a message is bounded (SyncLimits) before it is decoded. A change that
// this document refuses (it does not decode, or fails the document's validity checks)
// is dropped, together with everything that depends on it, and reported once; the rest
// of the message, and the sync, go on.

#include "automerge/document.hpp"
#include "automerge/sync/sync_state.hpp"

#include <optional>

namespace automerge {

struct RefusedChange {
    std::optional<ChangeHash> hash;  // nullopt: chunk bytes too damaged to name the change
    std::string reason;
    bool operator==(const RefusedChange&) const = default;
};

struct SyncReceipt {
    std::vector<RefusedChange> refused;  // refused by this message, each reported only here
    bool document_changed = false;       // the heads moved
};

// The next message for the peer of `state`, or nullopt when there is nothing to send
// (in sync, or waiting for the peer's answer). Commits pending edits.
std::optional<SyncMessage> generate_sync_message(Document& doc, SyncState& state);
std::optional<Bytes> generate_sync_bytes(Document& doc, SyncState& state);

SyncReceipt receive_sync_message(Document& doc, SyncState& state, SyncMessage message);
// Decodes first: bad or oversized bytes are refused (and change nothing).
SyncResult<SyncReceipt> receive_sync_bytes(Document& doc, SyncState& state, std::span<const uint8_t> bytes,
                                           const SyncLimits& limits = {});

}  // namespace automerge

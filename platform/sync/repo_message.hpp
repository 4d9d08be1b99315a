#pragma once

// automerge-repo's network messages: one CBOR map per WebSocket message, string keys as
// automerge-repo spells them. The handshake is join (client) and peer or error (server);
// then request / sync carry Automerge sync messages for one document, doc-unavailable
// answers a request for a document the other side does not have, ephemeral carries a
// document's passing messages (which servers relay to the document's other peers), and
// leave ends the session. Other types (the storage-id heads gossip) are kept as they came.

#include "platform/sync/cbor.hpp"

#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvu::sync {

struct PeerMetadata {
    std::optional<std::string> storage_id;  // set: the other side keeps our sync state
    bool is_ephemeral = false;
    bool operator==(const PeerMetadata&) const = default;
};

struct JoinMessage {
    std::string sender_id;
    std::optional<PeerMetadata> peer_metadata;
    std::vector<std::string> supported_protocol_versions;  // "1"
    bool operator==(const JoinMessage&) const = default;
};

struct PeerMessage {
    std::string sender_id;
    std::string target_id;
    std::string selected_protocol_version;
    std::optional<PeerMetadata> peer_metadata;
    bool operator==(const PeerMessage&) const = default;
};

struct ErrorMessage {
    std::string message;
    std::optional<std::string> sender_id;
    std::optional<std::string> target_id;
    bool operator==(const ErrorMessage&) const = default;
};

// "request" (the first message about a document: answer doc-unavailable if you lack it)
// or "sync"; `data` is an Automerge sync message.
struct DocumentSyncMessage {
    bool request = false;
    std::string sender_id;
    std::string target_id;
    std::string document_id;
    Bytes data;
    bool operator==(const DocumentSyncMessage&) const = default;
};

struct DocUnavailableMessage {
    std::string sender_id;
    std::string target_id;
    std::string document_id;
    bool operator==(const DocUnavailableMessage&) const = default;
};

struct EphemeralMessage {
    std::string sender_id;
    std::string target_id;
    uint64_t count = 0;      // per session, counts up: relays drop what they have seen
    std::string session_id;  // the sender's, random per process
    std::string document_id;
    Bytes data;  // CBOR of the application's payload
    bool operator==(const EphemeralMessage&) const = default;
};

struct LeaveMessage {
    std::string sender_id;
    bool operator==(const LeaveMessage&) const = default;
};

// A type this side does not act on, kept whole.
struct OtherMessage {
    std::string type;
    CborValue value;
    bool operator==(const OtherMessage&) const = default;
};

using RepoMessage = std::variant<JoinMessage, PeerMessage, ErrorMessage, DocumentSyncMessage,
                                 DocUnavailableMessage, EphemeralMessage, LeaveMessage, OtherMessage>;

[[nodiscard]] Bytes encode_repo_message(const RepoMessage& message);
// Bounded by `limits` before anything is built; refuses a message without a type, or
// whose known type lacks a field or has one of the wrong kind. Unknown fields are ignored.
Result<RepoMessage> decode_repo_message(std::span<const uint8_t> bytes, const CborLimits& limits = {});

}  // namespace orvu::sync

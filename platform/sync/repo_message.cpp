/*
 * Converts automerge-repo network messages between the RepoMessage variant and CBOR maps. Encoding
 * turns each alternative into map entries with "type" first and passes the map to encode_cbor.
 * Decoding runs decode_cbor, picks the alternative from the "type" text and reads its fields
 * through a Fields reader, which records the first problem and returns defaults so reading can go
 * on. The message is refused after all fields are read if any problem was recorded. An unknown
 * type is kept whole as OtherMessage and written back from its stored map.
 */
#include "platform/sync/repo_message.hpp"

namespace orvu::sync {

namespace {

using Kind = CborValue::Kind;
using Entries = std::vector<std::pair<std::string, CborValue>>;

// storageId is written only when known, while isEphemeral is always written, false included.
CborValue metadata_value(const PeerMetadata& metadata) {
    Entries entries;
    if (metadata.storage_id) entries.emplace_back("storageId", CborValue::of_text(*metadata.storage_id));
    entries.emplace_back("isEphemeral", CborValue::of_bool(metadata.is_ephemeral));
    return CborValue::of_map(std::move(entries));
}

CborValue text_array(const std::vector<std::string>& texts) {
    std::vector<CborValue> items;
    for (const auto& t : texts) items.push_back(CborValue::of_text(t));
    return CborValue::of_array(std::move(items));
}

// Entries come out in the order listed for each alternative, which is the order encode_cbor writes
// them.
Entries entries_of(const RepoMessage& message) {
    auto text = [](const std::string& s) { return CborValue::of_text(s); };
    return std::visit(
        [&](const auto& m) -> Entries {
            using M = std::decay_t<decltype(m)>;
            if constexpr (std::is_same_v<M, JoinMessage>) {
                Entries e{{"type", text("join")}, {"senderId", text(m.sender_id)}};
                if (m.peer_metadata) e.emplace_back("peerMetadata", metadata_value(*m.peer_metadata));
                e.emplace_back("supportedProtocolVersions", text_array(m.supported_protocol_versions));
                return e;
            } else if constexpr (std::is_same_v<M, PeerMessage>) {
                Entries e{{"type", text("peer")},
                          {"senderId", text(m.sender_id)},
                          {"targetId", text(m.target_id)},
                          {"selectedProtocolVersion", text(m.selected_protocol_version)}};
                if (m.peer_metadata) e.emplace_back("peerMetadata", metadata_value(*m.peer_metadata));
                return e;
            } else if constexpr (std::is_same_v<M, ErrorMessage>) {
                Entries e{{"type", text("error")}, {"message", text(m.message)}};
                if (m.sender_id) e.emplace_back("senderId", text(*m.sender_id));
                if (m.target_id) e.emplace_back("targetId", text(*m.target_id));
                return e;
            } else if constexpr (std::is_same_v<M, DocumentSyncMessage>) {
                // One alternative covers both types; the request flag picks "request" or "sync".
                return {{"type", text(m.request ? "request" : "sync")},
                        {"senderId", text(m.sender_id)},
                        {"targetId", text(m.target_id)},
                        {"documentId", text(m.document_id)},
                        {"data", CborValue::of_bytes(m.data)}};
            } else if constexpr (std::is_same_v<M, DocUnavailableMessage>) {
                return {{"type", text("doc-unavailable")},
                        {"senderId", text(m.sender_id)},
                        {"targetId", text(m.target_id)},
                        {"documentId", text(m.document_id)}};
            } else if constexpr (std::is_same_v<M, EphemeralMessage>) {
                return {{"type", text("ephemeral")},          {"senderId", text(m.sender_id)},
                        {"targetId", text(m.target_id)},      {"count", CborValue::of_unsigned(m.count)},
                        {"sessionId", text(m.session_id)},    {"documentId", text(m.document_id)},
                        {"data", CborValue::of_bytes(m.data)}};
            } else if constexpr (std::is_same_v<M, LeaveMessage>) {
                return {{"type", text("leave")}, {"senderId", text(m.sender_id)}};
            } else {
                // OtherMessage keeps the map as it was decoded, so an unknown message is written
                // back with its fields in their received order.
                return m.value.map;
            }
        },
        message);
}

// Reads the fields of one map, collecting the first problem.
class Fields {
  public:
    Fields(const CborValue& map, std::string type) : m_map(map), m_type(std::move(type)) {}

    std::string text(const char* key) {
        const CborValue* v = get(key, Kind::Text);
        return v ? v->text : std::string();
    }
    // Absent gives nullopt; present but not text records a problem and yields an empty string.
    std::optional<std::string> optional_text(const char* key) {
        if (!m_map.find(key)) return std::nullopt;
        return text(key);
    }
    Bytes bytes(const char* key) {
        const CborValue* v = get(key, Kind::Bytes);
        return v ? v->bytes : Bytes();
    }
    // Only the Unsigned kind is accepted; a Negative value counts as the wrong type.
    uint64_t number(const char* key) {
        const CborValue* v = get(key, Kind::Unsigned);
        return v ? v->number : 0;
    }
    std::optional<PeerMetadata> metadata(const char* key) {
        const CborValue* v = m_map.find(key);
        // Null and undefined count as absent. Inside the map, storageId or isEphemeral of the
        // wrong kind is skipped silently and the default kept.
        if (!v || v->kind == Kind::Null || v->kind == Kind::Undefined) return std::nullopt;
        if (v->kind != Kind::Map) {
            problem(std::string("\"") + key + "\" is not a map");
            return std::nullopt;
        }
        PeerMetadata out;
        if (const CborValue* s = v->find("storageId"); s && s->kind == Kind::Text) out.storage_id = s->text;
        if (const CborValue* e = v->find("isEphemeral"); e && e->kind == Kind::Bool)
            out.is_ephemeral = e->truth;
        return out;
    }
    std::vector<std::string> texts(const char* key) {
        std::vector<std::string> out;
        const CborValue* v = get(key, Kind::Array);
        if (!v) return out;
        for (const CborValue& item : v->items) {
            // Reading stops at the first non-text item; the items read so far are returned, but
            // the recorded problem refuses the message anyway.
            if (item.kind != Kind::Text) {
                problem(std::string("\"") + key + "\" holds something other than text");
                break;
            }
            out.push_back(item.text);
        }
        return out;
    }

    [[nodiscard]] const std::optional<std::string>& error() const { return m_error; }

  private:
    const CborValue* get(const char* key, Kind kind) {
        const CborValue* v = m_map.find(key);
        if (!v)
            problem(std::string("missing \"") + key + "\"");
        else if (v->kind != kind)
            problem(std::string("\"") + key + "\" has the wrong type");
        else
            return v;
        return nullptr;
    }
    void problem(std::string what) {
        // Only the first problem is kept, prefixed with the message type, as in "join message:
        // missing \"senderId\"".
        if (!m_error) m_error = m_type + " message: " + std::move(what);
    }

    // Refers to the decoded value, which must outlive this reader.
    const CborValue& m_map;
    std::string m_type;
    std::optional<std::string> m_error;
};

}  // namespace

Bytes encode_repo_message(const RepoMessage& message) {
    return encode_cbor(CborValue::of_map(entries_of(message)));
}

Result<RepoMessage> decode_repo_message(std::span<const uint8_t> bytes, const CborLimits& limits) {
    // Size, depth and item limits are applied by decode_cbor before anything here runs; fields the
    // reader does not ask for are ignored.
    CborValue value = TRY(decode_cbor(bytes, limits));
    if (value.kind != Kind::Map) return Error::from("network message is not a map");
    const CborValue* type = value.find("type");
    if (!type || type->kind != Kind::Text) return Error::from("network message without a type");
    Fields f(value, type->text);
    RepoMessage out;
    const std::string& t = type->text;
    if (t == "join") {
        JoinMessage m;
        m.sender_id = f.text("senderId");
        m.peer_metadata = f.metadata("peerMetadata");
        m.supported_protocol_versions = f.texts("supportedProtocolVersions");
        out = std::move(m);
    } else if (t == "peer") {
        PeerMessage m;
        m.sender_id = f.text("senderId");
        m.target_id = f.text("targetId");
        m.selected_protocol_version = f.text("selectedProtocolVersion");
        m.peer_metadata = f.metadata("peerMetadata");
        out = std::move(m);
    } else if (t == "error") {
        ErrorMessage m;
        m.message = f.text("message");
        m.sender_id = f.optional_text("senderId");
        m.target_id = f.optional_text("targetId");
        out = std::move(m);
    } else if (t == "request" || t == "sync") {
        DocumentSyncMessage m;
        m.request = t == "request";
        m.sender_id = f.text("senderId");
        m.target_id = f.text("targetId");
        m.document_id = f.text("documentId");
        m.data = f.bytes("data");
        out = std::move(m);
    } else if (t == "doc-unavailable") {
        DocUnavailableMessage m;
        m.sender_id = f.text("senderId");
        m.target_id = f.text("targetId");
        m.document_id = f.text("documentId");
        out = std::move(m);
    } else if (t == "ephemeral") {
        EphemeralMessage m;
        m.sender_id = f.text("senderId");
        m.target_id = f.text("targetId");
        m.count = f.number("count");
        m.session_id = f.text("sessionId");
        m.document_id = f.text("documentId");
        m.data = f.bytes("data");
        out = std::move(m);
    } else if (t == "leave") {
        out = LeaveMessage{f.text("senderId")};
    } else {
        // Braced initializers run left to right, so the type text t, which lives inside value, is
        // copied before value is moved.
        out = OtherMessage{t, std::move(value)};
    }
    // The check comes after the message is built, so a problem in any field refuses the whole
    // message and the partly filled value is dropped.
    if (f.error()) return Error::from(*f.error());
    return out;
}

}  // namespace orvu::sync

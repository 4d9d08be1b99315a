#pragma once

// automerge-repo's side of sync over the transport: the join/peer handshake on each link,
// then one Automerge sync session per (link, document) for every document this side
// holds, doc-unavailable for those it does not, ephemeral messages (passed on to the
// document's other peers, as a sync server does), and leave. It runs on the thread that
// owns the documents (the UI thread): pump() takes what the network thread delivered and
// never waits. What the other side knows (the heads both share) is kept per remote peer
// across reconnects, so a link that comes back resumes instead of starting over.

#include "automerge/document.hpp"
#include "automerge/sync/sync_protocol.hpp"
#include "platform/sync/automerge_url.hpp"
#include "platform/sync/repo_message.hpp"
#include "platform/sync/sync_transport.hpp"

#include <map>
#include <set>

namespace orvu::sync {

// What happened, for the owner of the documents.
struct DocumentUpdated {  // a peer's changes were applied
    DocumentId document;
    LinkId link = 0;
};
struct DocumentUnavailable {  // the peer has no such document (nor anyone it could ask)
    DocumentId document;
    LinkId link = 0;
};
struct ChangesRefused {  // this document's checks refused some of a peer's changes; the rest synced
    DocumentId document;
    LinkId link = 0;
    std::vector<automerge::RefusedChange> refused;
};
struct EphemeralReceived {
    DocumentId document;
    LinkId link = 0;
    std::string sender_id;
    Bytes data;  // CBOR, as the sender wrote it
};
struct PeerReady {  // the handshake is done
    LinkId link = 0;
    std::string peer_id;
};
struct PeerGone {
    LinkId link = 0;
    std::string reason;
    std::optional<std::chrono::milliseconds> retry_in;  // set: the transport tries again
};
// Something a peer sent that this side could not use (it is dropped; the link stays up
// unless the peer refused the handshake).
struct PeerProblem {
    LinkId link = 0;
    std::string message;
};
using SessionEvent = std::variant<DocumentUpdated, DocumentUnavailable, ChangesRefused, EphemeralReceived,
                                  PeerReady, PeerGone, PeerProblem, ListenerReady, ListenerFailed>;

struct LinkStatus {
    enum class State : uint8_t { Connecting, Handshaking, Ready, Retrying };
    LinkId link = 0;
    bool incoming = false;
    State state = State::Connecting;
    std::string peer_id;     // once ready
    std::string last_error;  // why it last went down
    bool syncing = false;    // the peer has not yet confirmed holding all we hold
};

class RepoSession {
  public:
    struct Options {
        std::string peer_id;  // ours; random when empty
        std::optional<std::string> storage_id;
        bool is_ephemeral = false;
        CborLimits message_limits;
        automerge::SyncLimits sync_limits;
    };

    // `transport` is borrowed and must outlive the session; its events go to pump() only.
    RepoSession(SyncTransport& transport, Options options);

    [[nodiscard]] const std::string& peer_id() const { return m_options.peer_id; }

    // `document` is borrowed until remove_document(). Ready peers start syncing it now.
    void add_document(const DocumentId& id, automerge::Document& document);
    void remove_document(const DocumentId& id);
    [[nodiscard]] bool holds(const DocumentId& id) const { return m_documents.contains(id); }

    LinkId connect(ConnectOptions options);
    LinkId listen(ListenOptions options);
    // Says leave, then closes. A listener closes with the links it accepted.
    void disconnect(LinkId id);

    // After a local edit: offers it to every ready peer of the document.
    void document_changed(const DocumentId& id);
    // To every ready peer of the document (a sync server passes it on to the others).
    void send_ephemeral(const DocumentId& id, Bytes data);

    // Handles what the transport delivered since the last call.
    std::vector<SessionEvent> pump();
    // Handles the given transport events (pump() without taking them itself).
    std::vector<SessionEvent> handle(std::vector<TransportEvent> events);

    [[nodiscard]] std::vector<LinkStatus> links() const;

  private:
    struct PeerDocument {
        automerge::SyncState state;
        bool started = false;
        bool unavailable = false;  // the peer said it has no such document
    };
    struct Peer {
        LinkStatus status;
        LinkId listener = 0;  // the listener that accepted it; 0: we connected
        std::map<DocumentId, PeerDocument> documents;
    };

    void on_opened(const LinkOpened& event);
    void on_message(LinkId link, std::span<const uint8_t> bytes, std::vector<SessionEvent>& out);
    void on_closed(const LinkClosed& event, std::vector<SessionEvent>& out);
    // Answers the handshake; false when the peer was refused (and is gone).
    bool on_join(Peer& peer, const JoinMessage& join);
    void on_peer_ready(Peer& peer, std::string remote_id, std::vector<SessionEvent>& out);
    void on_sync(Peer& peer, const DocumentSyncMessage& message, std::vector<SessionEvent>& out);
    void on_ephemeral(Peer& peer, const EphemeralMessage& message, std::vector<SessionEvent>& out);
    void forget_peer(Peer& peer);

    // Sends what the sync protocol has for this peer and document, if anything.
    void offer(Peer& peer, const DocumentId& id, bool as_request);
    void send(LinkId link, const RepoMessage& message);
    PeerDocument& ensure_peer_document(Peer& peer, const DocumentId& id);

    SyncTransport& m_transport;
    Options m_options;
    std::string m_session_id;  // names our ephemeral messages, random per session
    uint64_t m_ephemeral_count = 0;
    std::map<DocumentId, automerge::Document*> m_documents;
    std::map<LinkId, Peer> m_peers;
    std::set<LinkId> m_listeners;
    // Heads shared with each remote peer id and document, kept across reconnects.
    std::map<std::pair<std::string, DocumentId>, Bytes> m_shared_heads;
    // The last ephemeral count seen from each sender session, so a relay passes each once.
    std::map<std::string, uint64_t> m_seen_ephemeral;
};

}  // namespace orvu::sync

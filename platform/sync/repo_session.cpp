/*
 * Runs the automerge-repo protocol over SyncTransport links on the thread that owns the documents.
 * Owner calls change the document and peer maps and send through the transport at once, while
 * pump() and handle() turn transport events into SessionEvents through on_opened, on_message and
 * on_closed. A Peer goes Connecting, then Handshaking, then Ready, or Retrying after a close the
 * transport will retry, and only Ready peers get sync or ephemeral messages. Per-document sync
 * state lives in Peer::documents while a link lasts. forget_peer saves it in m_shared_heads under
 * the remote peer id, and ensure_peer_document restores it on the next link to that same id.
 */
#include "platform/sync/repo_session.hpp"

namespace orvu::sync {

namespace {

// The only version offered in our join, and the one a server's peer answer must select; a join
// that does not list it is refused.
constexpr std::string_view kProtocolVersion = "1";
// Cap on distinct sender sessions kept for ephemeral de-duplication. When a new session would pass
// it, the whole map is cleared, so a message already seen may then be delivered and relayed once
// more.
constexpr size_t kMaxRememberedSenders = 4096;

}  // namespace

RepoSession::RepoSession(SyncTransport& transport, Options options)
    : m_transport(transport), m_options(std::move(options)) {
    // The session id is a separate random value, so ephemeral counts are judged per RepoSession
    // rather than per peer id.
    if (m_options.peer_id.empty()) m_options.peer_id = "orvu-" + DocumentId::random().to_string();
    m_session_id = DocumentId::random().to_string();
}

// --- The owner's calls ---

void RepoSession::add_document(const DocumentId& id, automerge::Document& document) {
    // Replaces any earlier pointer under the same id. A document with no heads is offered as a
    // request, so a peer lacking it answers doc-unavailable instead of syncing an empty document.
    m_documents[id] = &document;
    for (auto& [link, peer] : m_peers)
        if (peer.status.state == LinkStatus::State::Ready) offer(peer, id, document.heads().empty());
}

void RepoSession::remove_document(const DocumentId& id) {
    // The per-link sync state is dropped without being saved to m_shared_heads; an entry saved by
    // an earlier link stays.
    m_documents.erase(id);
    for (auto& [link, peer] : m_peers) peer.documents.erase(id);
}

LinkId RepoSession::connect(ConnectOptions options) {
    LinkId link = m_transport.connect(std::move(options));
    Peer& peer = m_peers[link];
    // Recorded as Connecting before the transport reports it open, so on_opened can tell a wanted
    // outgoing link from one disconnected in the meantime.
    peer.status.link = link;
    peer.status.state = LinkStatus::State::Connecting;
    return link;
}

LinkId RepoSession::listen(ListenOptions options) {
    LinkId listener = m_transport.listen(std::move(options));
    m_listeners.insert(listener);
    return listener;
}

void RepoSession::disconnect(LinkId id) {
    // An id is tried as a listener first. Peers it accepted get no leave and no PeerGone, and
    // their saved sync state is kept.
    if (m_listeners.erase(id)) {
        // The transport closes the links a listener accepted together with it.
        for (auto it = m_peers.begin(); it != m_peers.end();) {
            if (it->second.listener == id) {
                forget_peer(it->second);
                it = m_peers.erase(it);
            } else {
                ++it;
            }
        }
        m_transport.close(id);
        return;
    }
    auto it = m_peers.find(id);
    if (it == m_peers.end()) return;
    // Leave goes only to a Ready peer. It is queued ahead of the close, and the transport applies
    // commands in order, so it is sent before closing starts.
    if (it->second.status.state == LinkStatus::State::Ready) send(id, LeaveMessage{m_options.peer_id});
    // The peer entry is gone before the transport reports the close, so on_closed ignores that
    // later event and no PeerGone follows.
    forget_peer(it->second);
    m_peers.erase(it);
    m_transport.close(id);
}

void RepoSession::document_changed(const DocumentId& id) {
    // Ids not held are ignored. Unlike add_document, this never sends a request.
    if (!m_documents.contains(id)) return;
    for (auto& [link, peer] : m_peers)
        if (peer.status.state == LinkStatus::State::Ready) offer(peer, id, false);
}

void RepoSession::send_ephemeral(const DocumentId& id, Bytes data) {
    // One count per call, shared by every peer, so relays see a rising count under m_session_id.
    // Each message gets its own copy of `data`.
    uint64_t count = ++m_ephemeral_count;
    for (auto& [link, peer] : m_peers) {
        if (peer.status.state != LinkStatus::State::Ready) continue;
        send(link, EphemeralMessage{m_options.peer_id, peer.status.peer_id, count, m_session_id,
                                    id.to_string(), data});
    }
}

std::vector<LinkStatus> RepoSession::links() const {
    std::vector<LinkStatus> out;
    for (const auto& [link, peer] : m_peers) {
        LinkStatus status = peer.status;
        // Syncing until the peer has said it holds exactly what we hold.
        for (const auto& [id, state] : peer.documents) {
            auto document = m_documents.find(id);
            if (document == m_documents.end() || !state.started || state.unavailable) continue;
            status.syncing |= state.state.their_heads != document->second->heads();
        }
        out.push_back(std::move(status));
    }
    return out;
}

// --- Transport events ---

std::vector<SessionEvent> RepoSession::pump() {
    return handle(m_transport.take_events());
}

// Events are handled in delivery order. ListenerFailed also drops the listener id, so a later
// disconnect() of it finds nothing.
std::vector<SessionEvent> RepoSession::handle(std::vector<TransportEvent> events) {
    std::vector<SessionEvent> out;
    for (auto& event : events) {
        if (auto* opened = std::get_if<LinkOpened>(&event)) {
            on_opened(*opened);
        } else if (auto* message = std::get_if<LinkMessage>(&event)) {
            on_message(message->link, message->message, out);
        } else if (auto* closed = std::get_if<LinkClosed>(&event)) {
            on_closed(*closed, out);
        } else if (auto* ready = std::get_if<ListenerReady>(&event)) {
            out.push_back(*ready);
        } else if (auto* failed = std::get_if<ListenerFailed>(&event)) {
            m_listeners.erase(failed->listener);
            out.push_back(*failed);
        }
    }
    return out;
}

void RepoSession::on_opened(const LinkOpened& event) {
    if (event.listener != 0 && !m_listeners.contains(event.listener)) return;  // closed meanwhile
    if (event.listener == 0 && !m_peers.contains(event.link)) return;          // disconnected meanwhile
    // For an accepted link this creates the Peer. For ours it reuses the entry, which may be
    // Retrying from an earlier round, and the handshake state is reset either way. Only the
    // connecting side sends join; the accepting side waits for it.
    Peer& peer = m_peers[event.link];
    peer.status.link = event.link;
    peer.status.incoming = event.listener != 0;
    peer.listener = event.listener;
    peer.status.state = LinkStatus::State::Handshaking;
    peer.status.peer_id.clear();
    peer.documents.clear();
    if (!peer.status.incoming) {
        send(event.link, JoinMessage{m_options.peer_id,
                                     PeerMetadata{m_options.storage_id, m_options.is_ephemeral},
                                     {std::string(kProtocolVersion)}});
    }
}

void RepoSession::on_closed(const LinkClosed& event, std::vector<SessionEvent>& out) {
    auto it = m_peers.find(event.link);
    if (it == m_peers.end()) return;
    Peer& peer = it->second;
    // Sync state is saved before PeerGone is reported. A retried link keeps its entry as Retrying
    // with the reason, so links() still lists it.
    forget_peer(peer);
    out.push_back(PeerGone{event.link, event.reason, event.retry_in});
    if (event.retry_in) {
        peer.status.state = LinkStatus::State::Retrying;
        peer.status.last_error = event.reason;
    } else {
        m_peers.erase(it);
    }
}

void RepoSession::forget_peer(Peer& peer) {
    // What both sides are known to hold survives the link; the rest of the state is per link.
    if (!peer.status.peer_id.empty()) {
        for (auto& [id, doc] : peer.documents)
            m_shared_heads[{peer.status.peer_id, id}] = automerge::encode_sync_state(doc.state);
    }
    peer.documents.clear();
}

void RepoSession::on_message(LinkId link, std::span<const uint8_t> bytes, std::vector<SessionEvent>& out) {
    auto it = m_peers.find(link);
    if (it == m_peers.end()) return;
    Peer& peer = it->second;
    // An unreadable message is reported and dropped, and the link stays up.
    auto decoded = decode_repo_message(bytes, m_options.message_limits);
    if (decoded.is_error()) {
        out.push_back(PeerProblem{link, "unreadable message: " + decoded.error().message});
        return;
    }
    RepoMessage& message = decoded.value();
    bool ready = peer.status.state == LinkStatus::State::Ready;

    if (auto* join = std::get_if<JoinMessage>(&message)) {
        // The same join also returns when on_join refused the peer, because on_join has then
        // erased it and `peer` must not be used.
        if (!peer.status.incoming) return out.push_back(PeerProblem{link, "a server sent join"});
        if (on_join(peer, *join)) on_peer_ready(peer, join->sender_id, out);
        return;
    }
    if (auto* answer = std::get_if<PeerMessage>(&message)) {
        // A peer answer on an accepted link, or one after the handshake, is ignored without a
        // report.
        if (peer.status.incoming || ready) return;
        if (answer->selected_protocol_version != kProtocolVersion) {
            out.push_back(
                PeerProblem{link, "the server speaks protocol version " + answer->selected_protocol_version});
            // The peer is not Ready, so no leave is sent. Only PeerProblem reports the mismatch,
            // since the peer is erased before any close event could reach on_closed.
            disconnect(link);
            return;
        }
        on_peer_ready(peer, answer->sender_id, out);
        return;
    }
    if (auto* error = std::get_if<ErrorMessage>(&message)) {
        out.push_back(PeerProblem{link, "the peer refused us: " + error->message});
        LinkId id = link;
        disconnect(id);
        // Added here because disconnect() erased the peer, so the transport's later close finds
        // nothing to report.
        out.push_back(PeerGone{id, error->message, std::nullopt});
        return;
    }
    if (!ready) return out.push_back(PeerProblem{link, "a message before the handshake"});
    if (auto* sync = std::get_if<DocumentSyncMessage>(&message)) return on_sync(peer, *sync, out);
    if (auto* unavailable = std::get_if<DocUnavailableMessage>(&message)) {
        // Unparsable ids and ids not held are dropped. The flag keeps the document out of links()
        // syncing until a sync message from this peer clears it.
        if (auto id = DocumentId::from_string(unavailable->document_id); id && m_documents.contains(*id)) {
            ensure_peer_document(peer, *id).unavailable = true;
            out.push_back(DocumentUnavailable{*id, link});
        }
        return;
    }
    if (auto* ephemeral = std::get_if<EphemeralMessage>(&message)) return on_ephemeral(peer, *ephemeral, out);
    if (std::holds_alternative<LeaveMessage>(message)) {
        // The peer is going; the transport reports the link's end (and retries ours).
        forget_peer(peer);
        // Later messages on this link are refused until the transport reports its end. That
        // report's forget_peer finds no documents, so the state saved here stands.
        peer.status.state = LinkStatus::State::Handshaking;
        return;
    }
    // Heads gossip and subscriptions: nothing this side needs.
}

bool RepoSession::on_join(Peer& peer, const JoinMessage& join) {
    bool speaks_ours = false;
    // Accepted when any listed version equals ours.
    for (const auto& version : join.supported_protocol_versions) speaks_ours |= version == kProtocolVersion;
    if (!speaks_ours) {
        send(peer.status.link,
             ErrorMessage{"unsupported protocol version", m_options.peer_id, join.sender_id});
        LinkId id = peer.status.link;
        m_transport.close(id);
        // Erased so the transport's later close event finds no peer; the caller must not touch
        // `peer` after a false return.
        m_peers.erase(id);
        return false;
    }
    send(peer.status.link, PeerMessage{m_options.peer_id, join.sender_id, std::string(kProtocolVersion),
                                       PeerMetadata{m_options.storage_id, m_options.is_ephemeral}});
    return true;
}

void RepoSession::on_peer_ready(Peer& peer, std::string remote_id, std::vector<SessionEvent>& out) {
    peer.status.state = LinkStatus::State::Ready;
    peer.status.peer_id = std::move(remote_id);
    peer.status.last_error.clear();
    out.push_back(PeerReady{peer.status.link, peer.status.peer_id});
    // Every held document is offered, and those without heads go as requests.
    for (auto& [id, document] : m_documents) offer(peer, id, document->heads().empty());
}

RepoSession::PeerDocument& RepoSession::ensure_peer_document(Peer& peer, const DocumentId& id) {
    auto [it, inserted] = peer.documents.try_emplace(id);
    if (inserted) {
        auto remembered = m_shared_heads.find({peer.status.peer_id, id});
        // A restore happens only when the entry is first created. A saved state that does not
        // decode is ignored, leaving a fresh state, and the saved entry is kept.
        if (remembered != m_shared_heads.end()) {
            auto state = automerge::decode_sync_state(remembered->second, m_options.sync_limits);
            if (state.has_value()) it->second.state = state.release_value();
        }
    }
    return it->second;
}

void RepoSession::offer(Peer& peer, const DocumentId& id, bool as_request) {
    auto document = m_documents.find(id);
    if (document == m_documents.end()) return;
    PeerDocument& state = ensure_peer_document(peer, id);
    auto bytes = automerge::generate_sync_bytes(*document->second, state.state);
    // Nothing is sent, and `started` stays false, when the protocol has no message for this peer.
    if (!bytes) return;
    // The first message about a document we hold nothing of asks for it: the peer answers
    // doc-unavailable rather than taking our empty document for the real one.
    bool request = as_request && !state.started;
    state.started = true;
    send(peer.status.link, DocumentSyncMessage{request, m_options.peer_id, peer.status.peer_id,
                                               id.to_string(), std::move(*bytes)});
}

void RepoSession::on_sync(Peer& peer, const DocumentSyncMessage& message, std::vector<SessionEvent>& out) {
    LinkId link = peer.status.link;
    auto id = DocumentId::from_string(message.document_id);
    auto document = id ? m_documents.find(*id) : m_documents.end();
    if (document == m_documents.end()) {
        // The document id is echoed as received, even when it did not parse.
        send(link, DocUnavailableMessage{m_options.peer_id, message.sender_id, message.document_id});
        return;
    }
    PeerDocument& state = ensure_peer_document(peer, *id);
    state.started = true;
    state.unavailable = false;
    auto receipt =
        automerge::receive_sync_bytes(*document->second, state.state, message.data, m_options.sync_limits);
    if (receipt.is_error()) {
        out.push_back(PeerProblem{link, "unreadable sync message: " + receipt.error().message});
        return;
    }
    if (!receipt.value().refused.empty()) out.push_back(ChangesRefused{*id, link, receipt.value().refused});
    if (receipt.value().document_changed) {
        out.push_back(DocumentUpdated{*id, link});
        // Pass what arrived on to the document's other peers.
        for (auto& [other_link, other] : m_peers)
            if (other_link != link && other.status.state == LinkStatus::State::Ready)
                offer(other, *id, false);
    }
    // The sender always gets a chance to reply; offer() sends nothing if the protocol has none.
    offer(peer, *id, false);
}

void RepoSession::on_ephemeral(Peer& peer, const EphemeralMessage& message, std::vector<SessionEvent>& out) {
    auto id = DocumentId::from_string(message.document_id);
    if (!id || !m_documents.contains(*id)) return;
    auto seen = m_seen_ephemeral.find(message.session_id);
    // A count not above the last one seen from that session is dropped. Example: count 5 arrives
    // on two links, so only the first copy is delivered and relayed.
    if (seen != m_seen_ephemeral.end() && message.count <= seen->second) return;
    if (seen == m_seen_ephemeral.end() && m_seen_ephemeral.size() >= kMaxRememberedSenders)
        m_seen_ephemeral.clear();
    m_seen_ephemeral[message.session_id] = message.count;
    out.push_back(EphemeralReceived{*id, peer.status.link, message.sender_id, message.data});
    for (auto& [other_link, other] : m_peers) {
        if (other_link == peer.status.link || other.status.state != LinkStatus::State::Ready) continue;
        // Only target_id changes, so sender, session and count still let the next relay drop
        // repeats.
        EphemeralMessage relayed = message;
        relayed.target_id = other.status.peer_id;
        send(other_link, relayed);
    }
}

void RepoSession::send(LinkId link, const RepoMessage& message) {
    // The transport drops the message if the link is not open when the command is applied.
    m_transport.send(link, encode_repo_message(message));
}

}  // namespace orvu::sync

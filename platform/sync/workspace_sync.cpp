/*
 * Syncs one automerge document with peers through a RepoSession over a SyncTransport, optionally
 * listening over TLS for peers to dial in. start() validates the options, fills in a generated
 * identity and token when listening, registers the document, then listens and dials. The caller
 * then calls tick() repeatedly: it turns the session's events into a listening port, a last error
 * and a list of notices, and offers the document again whenever its heads differ from those last
 * offered. status(), invite_link() and take_notices() read what tick() gathered, and the free
 * functions convert invitations and document ids to and from text.
 */
#include "workspace_sync.hpp"

#include <map>

#include "platform/sync/invite_link.hpp"
#include "platform/sync/repo_session.hpp"

namespace workspace_sync {

using orvu::sync::DocumentId;
using orvu::sync::RepoSession;
using orvu::sync::SyncTransport;

// The document belongs to the caller and is dereferenced on every tick(). offered_heads is what
// the peers were last told about. notices pile up until take_notices() empties them.
struct WorkspaceSync::Impl {
    Options options;
    automerge::Document* document = nullptr;
    DocumentId id;
    std::optional<orvu::sync::TlsIdentity> identity;
    std::unique_ptr<SyncTransport> transport;
    std::unique_ptr<RepoSession> session;  // after `transport`: destroyed first
    orvu::sync::LinkId listener = 0;
    std::optional<uint16_t> listening_port;
    std::vector<automerge::ChangeHash> offered_heads;
    std::string last_error;
    std::vector<std::string> notices;
    // The peers we dial, by link, to tell a refusal (which is not retried) from a peer
    // that merely left.
    std::map<orvu::sync::LinkId, std::string> outgoing;
};

orvu::Result<Invitation> parse_invitation(std::string_view link) {
    auto parsed = TRY(orvu::sync::InviteLink::parse(link));
    // Turns the parsed link's document id and peer URL back into text; TRY returns any parse error
    // unchanged.
    return Invitation{parsed.document.to_string(), Peer{parsed.peer.to_string(), parsed.pin, parsed.token}};
}

orvu::Result<std::string> format_invitation(const Invitation& invitation) {
    // The id and URL are checked separately first, so each failure gets its own message before the
    // whole link is assembled.
    auto id = DocumentId::from_string(invitation.document_id);
    if (!id) return orvu::Error::from("the document id is malformed");
    auto peer = orvu::sync::WebSocketUrl::parse(invitation.peer.url);
    if (!peer) return orvu::Error::from("\"" + invitation.peer.url + "\" is not a ws:// or wss:// address");
    orvu::sync::InviteLink link{*id, *peer, invitation.peer.pin, invitation.peer.token};
    // What parse() would refuse is not handed out.
    TRY(orvu::sync::InviteLink::parse(link.to_string()));
    return link.to_string();
}

std::string new_document_id() {
    return DocumentId::random().to_string();
}

bool is_document_id(std::string_view text) {
    return DocumentId::from_string(text).has_value();
}

WorkspaceSync::WorkspaceSync(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
WorkspaceSync::~WorkspaceSync() = default;

orvu::Result<std::unique_ptr<WorkspaceSync>> WorkspaceSync::start(Options options,
                                                                  automerge::Document& document) {
    auto impl = std::make_unique<Impl>();
    auto id = DocumentId::from_string(options.document_id);
    if (!id)
        return orvu::Error::from("the workspace's document id \"" + options.document_id + "\" is malformed");
    impl->id = *id;
    impl->document = &document;
    // Every peer URL is checked up front, so a bad one fails start() before any transport or link
    // exists.
    for (const auto& peer : options.peers) {
        if (!orvu::sync::WebSocketUrl::parse(peer.url))
            return orvu::Error::from("\"" + peer.url + "\" is not a ws:// or wss:// address");
    }
    if (options.listen) {
        // Certificate and key must come together: both empty or both given.
        if (options.certificate_pem.empty() != options.private_key_pem.empty())
            return orvu::Error::from(
                "the listener's certificate comes without its key, or the key without it");
        // With neither given, a fresh identity is generated and its PEM written back into options,
        // so certificate_pem() and private_key_pem() can hand it out for reuse.
        if (options.certificate_pem.empty()) {
            impl->identity = TRY(orvu::sync::TlsIdentity::generate());
            options.certificate_pem = impl->identity->certificate_pem;
            options.private_key_pem = impl->identity->private_key_pem;
        } else {
            impl->identity =
                TRY(orvu::sync::TlsIdentity::from_pem(options.certificate_pem, options.private_key_pem));
        }
        // A listener always carries a token; an empty one is replaced by a random one, which
        // token() then returns.
        if (options.token.empty()) options.token = orvu::sync::random_invite_token();
    }
    impl->transport = TRY(SyncTransport::create({}, options.wake));
    impl->session = std::make_unique<RepoSession>(*impl->transport, RepoSession::Options{options.peer_id});
    impl->session->add_document(impl->id, document);
    // tick() calls document_changed only once the heads differ from these, so the starting state
    // is not offered again as an edit.
    impl->offered_heads = document.heads();
    if (options.listen) {
        impl->listener = impl->session->listen(
            {options.listen->address, options.listen->port, impl->identity, options.token});
    }
    for (const auto& peer : options.peers)
        impl->outgoing[impl->session->connect({peer.url, peer.pin, peer.token, true})] = peer.url;
    // Options are moved in only after the generated PEM and token were written into them, since
    // the accessors and invite_link() read them from here.
    impl->options = std::move(options);
    return std::unique_ptr<WorkspaceSync>(new WorkspaceSync(std::move(impl)));
}

// Returns true only when the pump produced a DocumentUpdated event, that is, the document changed
// through a peer during this call.
bool WorkspaceSync::tick() {
    Impl& s = *m_impl;
    bool changed = false;
    for (auto& event : s.session->pump()) {
        using namespace orvu::sync;
        if (std::holds_alternative<DocumentUpdated>(event)) {
            changed = true;
        } else if (auto* ready = std::get_if<ListenerReady>(&event)) {
            s.listening_port = ready->port;
        } else if (auto* failed = std::get_if<ListenerFailed>(&event)) {
            s.last_error = "cannot listen for peers: " + failed->message;
            s.notices.push_back(s.last_error);
        } else if (auto* gone = std::get_if<PeerGone>(&event)) {
            // Every PeerGone sets last_error, but only a dialled peer with no retry scheduled adds
            // a notice, so a peer that dialled in and left, or a pending reconnect, stays quiet.
            s.last_error = gone->reason;
            auto dialled = s.outgoing.find(gone->link);
            if (!gone->retry_in && dialled != s.outgoing.end())
                s.notices.push_back("cannot sync with " + dialled->second + ": " + gone->reason);
        } else if (auto* refused = std::get_if<ChangesRefused>(&event)) {
            // Only the first refusal's reason is shown, next to the count of all of them, as in
            // "(3): …".
            std::string text = "a peer's changes were refused and left out (" +
                               std::to_string(refused->refused.size()) +
                               "): " + refused->refused.front().reason;
            s.notices.push_back(std::move(text));
        } else if (auto* unavailable = std::get_if<DocumentUnavailable>(&event)) {
            (void)unavailable;
            s.last_error = "the peer does not have this workspace";
            s.notices.push_back(s.last_error);
        } else if (auto* problem = std::get_if<PeerProblem>(&event)) {
            s.notices.push_back(problem->message);
        }
    }
    // Edits made here since the last offer (and what just arrived, for the other peers).
    auto heads = s.document->heads();
    // Only committed edits: pending ones belong to whoever is still making them.
    if (heads != s.offered_heads) {
        s.session->document_changed(s.id);
        s.offered_heads = s.document->heads();
    }
    return changed;
}

Status WorkspaceSync::status() const {
    // Only links in the Ready state count; syncing is set if any of them is syncing, and offline
    // means none is ready.
    Status out;
    out.listening_port = m_impl->listening_port;
    out.last_error = m_impl->last_error;
    for (const auto& link : m_impl->session->links()) {
        if (link.state != orvu::sync::LinkStatus::State::Ready) continue;
        ++out.connected_peers;
        out.syncing |= link.syncing;
    }
    out.offline = out.connected_peers == 0;
    return out;
}

std::optional<std::string> WorkspaceSync::invite_link(const std::string& host) const {
    const Impl& s = *m_impl;
    // Nothing until tick() has seen ListenerReady; identity is set only when start() was asked to
    // listen.
    if (!s.listening_port || !s.identity) return std::nullopt;
    // An empty host falls back to the address the listener was bound to.
    std::string address = host.empty() ? s.options.listen->address : host;
    if (address.find(':') != std::string::npos && !address.starts_with('[')) address = "[" + address + "]";
    auto peer = orvu::sync::WebSocketUrl::parse("wss://" + address + ":" + std::to_string(*s.listening_port));
    if (!peer) return std::nullopt;
    // The link carries the listener certificate's fingerprint for pinning and the token the
    // listener demands.
    return orvu::sync::InviteLink{s.id, *peer, s.identity->fingerprint, s.options.token}.to_string();
}

const std::string& WorkspaceSync::certificate_pem() const {
    return m_impl->options.certificate_pem;
}
const std::string& WorkspaceSync::private_key_pem() const {
    return m_impl->options.private_key_pem;
}
const std::string& WorkspaceSync::token() const {
    return m_impl->options.token;
}

std::vector<std::string> WorkspaceSync::take_notices() {
    // Hands over the notices and leaves an empty list, so each notice is returned once.
    return std::exchange(m_impl->notices, {});
}

}  // namespace workspace_sync

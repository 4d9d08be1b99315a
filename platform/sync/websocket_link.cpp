/*
 * Runs one WebSocket connection over a non-blocking socket, optionally inside TLS, as a state
 * machine that advance() steps. When secure, a link starts in TlsHandshake. It then does the HTTP
 * upgrade: a client writes its request and reads the answer, while a server reads the request and
 * writes an acceptance or a refusal. Next comes Open, where wslay frames messages, and last
 * Finished. read_some and write_some do all the I/O, for the handshake code and for wslay's
 * callbacks. Bytes read past the upgrade head wait in m_leftover and are served first. send, ping
 * and close only queue work for a later advance.
 */
#include "platform/sync/websocket_link.hpp"

#include "platform/sync/http_upgrade.hpp"
#include "platform/sync/tls_identity.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <wslay/wslay.h>

#include <arpa/inet.h>
#include <algorithm>
#include <cerrno>

namespace orvu::sync {

namespace {

// False when the sizes differ or the expected token is empty, so an empty expected token matches
// nothing. A "tok-12" sent against "tok-123" fails on size alone.
bool same_secret(std::string_view a, std::string_view b) {
    // Compared in full whatever differs, so timing tells nothing about the token's bytes.
    if (a.size() != b.size() || b.empty()) return false;
    unsigned char difference = 0;
    for (size_t i = 0; i < a.size(); ++i) difference |= static_cast<unsigned char>(a[i] ^ b[i]);
    return difference == 0;
}

// Only host names go into SNI, so IP literals are detected and left out.
bool is_ip_literal(const std::string& host) {
    unsigned char buffer[16];
    return inet_pton(AF_INET, host.c_str(), buffer) == 1 || inet_pton(AF_INET6, host.c_str(), buffer) == 1;
}

// Failures are retryable unless marked permanent.
LinkFailure tls_failure(std::string_view what, int code, bool permanent = false) {
    return {std::string(what) + ": " + gnutls_strerror(code), permanent};
}

}  // namespace

// Takes ownership of fd; the destructor closes it.
WebSocketLink::WebSocketLink(int fd, WebSocketLinkSettings settings)
    : m_fd(fd), m_settings(std::move(settings)) {}

WebSocketLink::~WebSocketLink() {
    if (m_ws) wslay_event_context_free(m_ws);
    if (m_tls) gnutls_deinit(m_tls);
    if (m_client_credentials) gnutls_certificate_free_credentials(m_client_credentials);
    if (m_fd >= 0) ::close(m_fd);
}

// A client makes its key and upgrade request up front. Security follows the URL scheme for a
// client and the presence of server credentials for a server. If TLS setup fails, the half-built
// link is destroyed, which closes fd, and the LinkFailure becomes a plain Error without its
// permanent flag.
Result<std::unique_ptr<WebSocketLink>> WebSocketLink::start(int fd, WebSocketLinkSettings settings) {
    std::unique_ptr<WebSocketLink> link(new WebSocketLink(fd, std::move(settings)));
    bool client = link->m_settings.role == WebSocketLinkSettings::Role::Client;
    bool secure = client ? link->m_settings.url.secure : link->m_settings.server_credentials != nullptr;
    if (client) {
        link->m_key = random_websocket_key();
        std::optional<std::string_view> token;
        if (link->m_settings.bearer_token) token = *link->m_settings.bearer_token;
        link->m_head_out = write_upgrade_request(link->m_settings.url, link->m_key, token);
    }
    link->m_phase = client ? Phase::WriteHead : Phase::ReadHead;
    if (secure) {
        auto tls = link->set_up_tls();
        if (tls.is_error()) return Error::from(tls.error().message);
        link->m_phase = Phase::TlsHandshake;
    }
    return link;
}

// --- TLS ---

Result<void, LinkFailure> WebSocketLink::set_up_tls() {
    bool client = m_settings.role == WebSocketLinkSettings::Role::Client;
    if (int rc = gnutls_init(&m_tls, (client ? GNUTLS_CLIENT : GNUTLS_SERVER) | GNUTLS_NONBLOCK); rc < 0)
        return tls_failure("cannot start TLS", rc);
    if (int rc = gnutls_set_default_priority(m_tls); rc < 0) return tls_failure("cannot start TLS", rc);
    if (client) {
        if (int rc = gnutls_certificate_allocate_credentials(&m_client_credentials); rc < 0)
            return tls_failure("cannot start TLS", rc);
        // With a pin, neither system trust nor the host name is checked; the certificate is
        // compared with the pin after the handshake instead.
        if (!m_settings.pinned_fingerprint) {
            // A sync server: its certificate must chain to a trusted authority and name the host.
            gnutls_certificate_set_x509_system_trust(m_client_credentials);
            gnutls_session_set_verify_cert(m_tls, m_settings.url.host.c_str(), 0);
        }
        if (int rc = gnutls_credentials_set(m_tls, GNUTLS_CRD_CERTIFICATE, m_client_credentials); rc < 0)
            return tls_failure("cannot start TLS", rc);
        if (!is_ip_literal(m_settings.url.host))
            gnutls_server_name_set(m_tls, GNUTLS_NAME_DNS, m_settings.url.host.data(),
                                   m_settings.url.host.size());
    } else {
        if (int rc = gnutls_credentials_set(m_tls, GNUTLS_CRD_CERTIFICATE, m_settings.server_credentials);
            rc < 0)
            return tls_failure("cannot start TLS", rc);
        // The server asks clients for no certificate: a client proves itself with the bearer token
        // in the upgrade request.
        gnutls_certificate_server_set_request(m_tls, GNUTLS_CERT_IGNORE);
    }
    // Our own push: GnuTLS's default one would raise SIGPIPE when the peer has gone.
    gnutls_transport_set_int(m_tls, m_fd);
    gnutls_transport_set_push_function(m_tls, [](gnutls_transport_ptr_t fd, const void* data, size_t size) {
        ssize_t n;
        do
            n = ::send(static_cast<int>(reinterpret_cast<intptr_t>(fd)), data, size,
                       MSG_DONTWAIT | MSG_NOSIGNAL);
        while (n < 0 && errno == EINTR);
        return n;
    });
    gnutls_handshake_set_timeout(m_tls, 0);  // the transport times handshakes out itself
    return {};
}

// Takes one non-blocking handshake step. On AGAIN it records whether GnuTLS waits to write
// (direction 1), so wanted_events asks poll() for the right event. A non-fatal error just waits,
// and only certificate errors are permanent. On success a pinning client checks the pin, then a
// client moves to WriteHead and a server to ReadHead.
Result<void, LinkFailure> WebSocketLink::advance_tls_handshake() {
    int rc = gnutls_handshake(m_tls);
    if (rc == GNUTLS_E_AGAIN || rc == GNUTLS_E_INTERRUPTED) {
        m_tls_wants_write = gnutls_record_get_direction(m_tls) == 1;
        return {};
    }
    if (rc < 0) {
        bool verification = rc == GNUTLS_E_CERTIFICATE_VERIFICATION_ERROR || rc == GNUTLS_E_CERTIFICATE_ERROR;
        if (!gnutls_error_is_fatal(rc)) return {};
        return tls_failure("the TLS handshake failed", rc, verification);
    }
    m_tls_wants_write = false;
    if (m_settings.role == WebSocketLinkSettings::Role::Client && m_settings.pinned_fingerprint)
        TRY(check_pinned_certificate());
    m_phase = m_settings.role == WebSocketLinkSettings::Role::Client ? Phase::WriteHead : Phase::ReadHead;
    return {};
}

Result<void, LinkFailure> WebSocketLink::check_pinned_certificate() {
    unsigned count = 0;
    const gnutls_datum_t* chain = gnutls_certificate_get_peers(m_tls, &count);
    if (!chain || count == 0) return LinkFailure{"the peer sent no certificate", true};
    // Only the first certificate of the chain, the peer's own, is compared. A pin that does not
    // normalise fails too, and both failures are permanent.
    std::string fingerprint = certificate_fingerprint({chain[0].data, chain[0].size});
    auto pinned = normalize_fingerprint(*m_settings.pinned_fingerprint);
    if (!pinned || fingerprint != *pinned)
        return LinkFailure{"the peer's certificate is not the one the invitation names", true};
    return {};
}

// --- Reading and writing the stream ---

ssize_t WebSocketLink::read_some(uint8_t* buffer, size_t size) {
    // Bytes left over from the upgrade head come before anything new from the socket.
    if (!m_leftover.empty()) {
        size_t n = std::min(size, m_leftover.size());
        std::copy_n(m_leftover.begin(), n, buffer);
        m_leftover.erase(0, n);
        return static_cast<ssize_t>(n);
    }
    ssize_t n;
    if (m_tls) {
        n = gnutls_record_recv(m_tls, buffer, size);
        // Turns GnuTLS results into recv-style ones, so callers test errno the same way: AGAIN
        // becomes EAGAIN, premature termination becomes end of stream (0), and any other error
        // becomes EPROTO.
        if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) {
            errno = EAGAIN;
            return -1;
        }
        if (n == GNUTLS_E_PREMATURE_TERMINATION) return 0;
        if (n < 0) {
            errno = EPROTO;
            return -1;
        }
    } else {
        do n = ::recv(m_fd, buffer, size, MSG_DONTWAIT);
        while (n < 0 && errno == EINTR);
    }
    // Notes when bytes last arrived, and only when some did.
    if (n > 0) m_last_heard = std::chrono::steady_clock::now();
    return n;
}

ssize_t WebSocketLink::write_some(const uint8_t* data, size_t size) {
    ssize_t n;
    if (m_tls) {
        n = gnutls_record_send(m_tls, data, size);
        if (n == GNUTLS_E_AGAIN || n == GNUTLS_E_INTERRUPTED) {
            errno = EAGAIN;
            return -1;
        }
        // Any other GnuTLS send error is reported as EPIPE, which wslay and write_head treat as a
        // closed connection.
        if (n < 0) {
            errno = EPIPE;
            return -1;
        }
        return n;
    }
    do n = ::send(m_fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL);
    while (n < 0 && errno == EINTR);
    return n;
}

// --- The HTTP upgrade ---

Result<void, LinkFailure> WebSocketLink::write_head() {
    // Writes until the head is gone or the socket is full, trimming whatever was sent, so a later
    // call resumes where this one stopped.
    while (!m_head_out.empty()) {
        ssize_t n = write_some(reinterpret_cast<const uint8_t*>(m_head_out.data()), m_head_out.size());
        if (n < 0 && errno == EAGAIN) return {};
        if (n <= 0) return LinkFailure{"the connection closed during the WebSocket upgrade"};
        m_head_out.erase(0, static_cast<size_t>(n));
    }
    // Once its head is sent, a client reads the answer, a refusing server finishes, and an
    // accepting server opens the WebSocket.
    if (m_settings.role == WebSocketLinkSettings::Role::Client) {
        m_phase = Phase::ReadHead;
    } else if (m_refusing) {
        m_phase = Phase::Finished;
    } else {
        TRY(open_websocket());
    }
    return {};
}

// Gathers bytes until find_upgrade_head_end finds where the head ends. If the head passes
// kMaxUpgradeHead with no end found, a client fails permanently and a server refuses with 431.
Result<void, LinkFailure> WebSocketLink::read_head() {
    uint8_t buffer[4096];
    while (true) {
        ssize_t n = read_some(buffer, sizeof buffer);
        if (n < 0 && errno == EAGAIN) return {};
        if (n <= 0) return LinkFailure{"the connection closed during the WebSocket upgrade"};
        m_head_in.append(reinterpret_cast<const char*>(buffer), static_cast<size_t>(n));
        auto end = find_upgrade_head_end(m_head_in);
        if (!end) {
            if (m_head_in.size() > kMaxUpgradeHead) {
                if (m_settings.role == WebSocketLinkSettings::Role::Client)
                    return LinkFailure{"the server's answer is not WebSocket", true};
                m_refusing = true;
                m_head_out = write_upgrade_refusal(431, "Request Header Fields Too Large");
                m_phase = Phase::WriteHead;
                return write_head();
            }
            continue;
        }
        // Bytes after the head may already be the first WebSocket frames, so they are kept for
        // read_some.
        m_leftover = m_head_in.substr(*end);
        std::string head = m_head_in.substr(0, *end);
        m_head_in.clear();
        if (m_settings.role == WebSocketLinkSettings::Role::Client) {
            auto answer = check_upgrade_response(head, m_key);
            if (answer.is_error()) {
                const auto& failure = answer.error();
                // Refused outright (or not WebSocket at all): retrying would be refused too.
                bool permanent = failure.status == 0 || failure.status == 401 || failure.status == 403 ||
                                 failure.status == 404 || failure.status == 101;
                return LinkFailure{failure.message, permanent};
            }
            return open_websocket();
        }
        // A bad request gets 400. When the listener has a token, a missing or different one gets
        // 403, since a missing token is compared as "", which same_secret never matches. Anything
        // else is accepted.
        auto request = parse_upgrade_request(head);
        if (request.is_error()) {
            m_refusing = true;
            m_head_out = write_upgrade_refusal(400, "Bad Request");
        } else if (m_settings.bearer_token &&
                   !same_secret(request.value().bearer_token.value_or(""), *m_settings.bearer_token)) {
            m_refusing = true;
            m_head_out = write_upgrade_refusal(403, "Forbidden");
        } else {
            m_head_out = write_upgrade_response(request.value().key);
        }
        m_phase = Phase::WriteHead;
        // The answer is written at once rather than after another poll, and write_head goes on to
        // open the WebSocket if it can.
        return write_head();
    }
}

// --- WebSocket frames ---

Result<void, LinkFailure> WebSocketLink::open_websocket() {
    // Each wslay callback gets this link as its user data. The receive limit makes wslay close
    // with MESSAGE_TOO_BIG on a larger message, which advance_websocket turns into a failure: with
    // a limit of 1000, a 1000-byte message arrives and a 1001-byte one ends the link.
    wslay_event_callbacks callbacks{};
    callbacks.recv_callback = on_wslay_recv;
    callbacks.send_callback = on_wslay_send;
    callbacks.genmask_callback = on_wslay_mask;
    callbacks.on_msg_recv_callback = on_wslay_message;
    int rc = m_settings.role == WebSocketLinkSettings::Role::Client
                 ? wslay_event_context_client_init(&m_ws, &callbacks, this)
                 : wslay_event_context_server_init(&m_ws, &callbacks, this);
    if (rc != 0) return LinkFailure{"out of memory for a WebSocket"};
    wslay_event_config_set_max_recv_msg_length(m_ws, m_settings.max_message_bytes);
    m_phase = Phase::Open;
    return {};
}

// End of stream becomes a callback failure, so wslay_event_recv fails and the link ends, while
// EAGAIN becomes WOULDBLOCK, which makes wslay stop reading without an error.
ssize_t WebSocketLink::on_wslay_recv(wslay_event_context* ctx, uint8_t* buffer, size_t size, int,
                                     void* self) {
    auto& link = *static_cast<WebSocketLink*>(self);
    ssize_t n = link.read_some(buffer, size);
    if (n > 0) return n;
    wslay_event_set_error(ctx, n < 0 && errno == EAGAIN ? WSLAY_ERR_WOULDBLOCK : WSLAY_ERR_CALLBACK_FAILURE);
    return -1;
}

ssize_t WebSocketLink::on_wslay_send(wslay_event_context* ctx, const uint8_t* data, size_t size, int,
                                     void* self) {
    auto& link = *static_cast<WebSocketLink*>(self);
    ssize_t n = link.write_some(data, size);
    if (n >= 0) return n;
    wslay_event_set_error(ctx, errno == EAGAIN ? WSLAY_ERR_WOULDBLOCK : WSLAY_ERR_CALLBACK_FAILURE);
    return -1;
}

// Client frames must be masked; the masks come from GnuTLS's random generator.
int WebSocketLink::on_wslay_mask(wslay_event_context*, uint8_t* buffer, size_t size, void*) {
    return gnutls_rnd(GNUTLS_RND_NONCE, buffer, size) == 0 ? 0 : -1;
}

// m_delivery is set only while advance_websocket reads, and binary messages are appended to the
// caller's vector. A text message records a failure, which is checked once wslay_event_recv
// returns.
void WebSocketLink::on_wslay_message(wslay_event_context*, const wslay_event_on_msg_recv_arg* arg,
                                     void* self) {
    auto& link = *static_cast<WebSocketLink*>(self);
    if (arg->opcode == WSLAY_BINARY_FRAME) {
        if (link.m_delivery) link.m_delivery->emplace_back(arg->msg, arg->msg + arg->msg_length);
    } else if (arg->opcode == WSLAY_TEXT_FRAME) {
        // automerge-repo speaks binary only.
        link.m_protocol_failure = LinkFailure{"the peer sent a text message"};
    }
}

// Reads when the socket is readable or data sits in buffers poll() cannot see, then flushes queued
// frames, then sends a deferred close once the queue is empty. Last it checks whether the close
// exchange has ended.
Result<void, LinkFailure> WebSocketLink::advance_websocket(bool readable, std::vector<Bytes>& messages) {
    if ((readable || has_buffered_input()) && wslay_event_want_read(m_ws)) {
        m_delivery = &messages;
        int rc = wslay_event_recv(m_ws);
        m_delivery = nullptr;
        if (m_protocol_failure) return *m_protocol_failure;
        if (rc != 0) {
            // When reading fails after wslay itself sent MESSAGE_TOO_BIG, the failure names the
            // size limit instead of a plain close.
            if (wslay_event_get_status_code_sent(m_ws) == WSLAY_CODE_MESSAGE_TOO_BIG)
                return LinkFailure{"the peer sent a message over the size limit"};
            return LinkFailure{"the connection closed"};
        }
    }
    if (wslay_event_want_write(m_ws)) {
        if (wslay_event_send(m_ws) != 0) return LinkFailure{"the connection closed"};
    }
    // A close requested by close() is queued only now, behind every message sent before it.
    if (m_close_after_sending && !wslay_event_want_write(m_ws)) {
        m_close_after_sending = false;
        wslay_event_queue_close(m_ws, WSLAY_CODE_NORMAL_CLOSURE, nullptr, 0);
        if (wslay_event_send(m_ws) != 0) return LinkFailure{"the connection closed"};
    }
    // Once our close frame is fully sent, a close code that marks an error ends the link with that
    // failure at once.
    if (wslay_event_get_close_sent(m_ws) && !wslay_event_want_write(m_ws)) {
        switch (wslay_event_get_status_code_sent(m_ws)) {
            case WSLAY_CODE_MESSAGE_TOO_BIG:
                m_phase = Phase::Finished;
                return LinkFailure{"the peer sent a message over the size limit"};
            case WSLAY_CODE_PROTOCOL_ERROR:
            case WSLAY_CODE_INVALID_FRAME_PAYLOAD_DATA:
                m_phase = Phase::Finished;
                return LinkFailure{"the peer broke the WebSocket protocol"};
            default:
                break;
        }
        // Ours to close: the socket stays until the peer answers, since closing it with
        // the peer's bytes unread would reset the connection and could lose what we sent.
        if (wslay_event_get_close_received(m_ws)) {
            m_phase = Phase::Finished;
            // If the peer closed first, wslay has answered its close and the link reports the
            // peer's close; if we started closing, it finishes quietly.
            if (!m_closing) return LinkFailure{"the peer closed the connection"};
        }
    }
    return {};
}

// Runs up to 8 phase steps in one call and stops as soon as a phase makes no progress. Passing
// readable for step > 0 lets Open read data that came in with the last handshake bytes. For
// example, a server can go from TlsHandshake through ReadHead to Open in one call.
Result<void, LinkFailure> WebSocketLink::advance(bool readable, std::vector<Bytes>& messages) {
    // Each phase may finish and hand over to the next within one call: data that arrived
    // together with the end of a handshake is already in a buffer poll() does not see.
    for (int step = 0; step < 8; ++step) {
        Phase before = m_phase;
        switch (m_phase) {
            case Phase::TlsHandshake:
                TRY(advance_tls_handshake());
                break;
            case Phase::WriteHead:
                TRY(write_head());
                break;
            case Phase::ReadHead:
                TRY(read_head());
                break;
            case Phase::Open:
                return advance_websocket(readable || step > 0, messages);
            case Phase::Finished:
                return {};
        }
        if (m_phase == before) return {};
    }
    return {};
}

// accept_input matters only in Open; in the handshake phases the link always waits on what the
// phase needs.
short WebSocketLink::wanted_events(bool accept_input) const {
    switch (m_phase) {
        case Phase::TlsHandshake:
            return m_tls_wants_write ? POLLOUT : POLLIN;
        case Phase::WriteHead:
            return POLLOUT;
        case Phase::ReadHead:
            return POLLIN;
        case Phase::Open: {
            short events = 0;
            if (accept_input && wslay_event_want_read(m_ws)) events |= POLLIN;
            if (wslay_event_want_write(m_ws)) events |= POLLOUT;
            return events;
        }
        case Phase::Finished:
            return 0;
    }
    return 0;
}

// True when the leftover buffer or decrypted TLS records hold bytes, which poll() on the socket
// cannot see.
bool WebSocketLink::has_buffered_input() const {
    return !m_leftover.empty() || (m_tls && gnutls_record_check_pending(m_tls) > 0);
}

// Does nothing unless Open; otherwise wslay queues one binary message, which goes out on a later
// advance.
void WebSocketLink::send(std::span<const uint8_t> message) {
    if (m_phase != Phase::Open) return;
    wslay_event_msg msg{WSLAY_BINARY_FRAME, message.data(), message.size()};
    wslay_event_queue_msg(m_ws, &msg);
}

void WebSocketLink::ping() {
    if (m_phase != Phase::Open) return;
    wslay_event_msg msg{WSLAY_PING, nullptr, 0};
    wslay_event_queue_msg(m_ws, &msg);
}

// Outside Open the link goes straight to Finished, and no close frame is sent.
void WebSocketLink::close() {
    if (m_phase == Phase::Open) {
        // wslay sends control frames ahead of queued messages, so the close frame waits
        // until what was sent before it has gone.
        m_closing = true;
        m_close_after_sending = true;
    } else {
        m_phase = Phase::Finished;
    }
}

}  // namespace orvu::sync

#pragma once

// One WebSocket connection over a connected, non-blocking TCP socket, driven by the
// network thread: optional TLS (GnuTLS), the HTTP upgrade, then binary messages framed
// by wslay. It never blocks: the thread asks which readiness it waits for, and calls
// advance() when the socket has it. Messages larger than the limit are refused by wslay
// while their header is read, before their payload is buffered.

#include "base/result.hpp"
#include "platform/sync/cbor.hpp"
#include "platform/sync/websocket_url.hpp"

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

struct gnutls_session_int;
struct gnutls_certificate_credentials_st;
struct wslay_event_context;
struct wslay_event_on_msg_recv_arg;

namespace orvu::sync {

// Why a link ended; `permanent` when trying again cannot help (a wrong token, a pinned
// certificate that does not match, an answer that is not WebSocket).
struct LinkFailure {
    std::string message;
    bool permanent = false;
};

struct WebSocketLinkSettings {
    enum class Role : uint8_t { Client, Server };
    Role role = Role::Client;
    WebSocketUrl url;                               // client: what it asks for
    std::optional<std::string> pinned_fingerprint;  // client over TLS: the only certificate accepted
    // Client: sent with the upgrade. Server: the upgrade must carry exactly this.
    std::optional<std::string> bearer_token;
    // Server over TLS: the listener's certificate and key (owned by the listener).
    gnutls_certificate_credentials_st* server_credentials = nullptr;
    size_t max_message_bytes = 64u << 20;
};

class WebSocketLink {
  public:
    // Takes `fd` (connected, non-blocking) and closes it when destroyed.
    static Result<std::unique_ptr<WebSocketLink>> start(int fd, WebSocketLinkSettings settings);
    ~WebSocketLink();
    WebSocketLink(const WebSocketLink&) = delete;
    WebSocketLink& operator=(const WebSocketLink&) = delete;

    [[nodiscard]] int fd() const { return m_fd; }
    // The poll() events to wait for (POLLIN / POLLOUT); 0 when finished.
    [[nodiscard]] short wanted_events(bool accept_input) const;
    // TLS holds decrypted bytes that poll() cannot see: advance without waiting.
    [[nodiscard]] bool has_buffered_input() const;
    [[nodiscard]] bool is_open() const { return m_phase == Phase::Open; }
    // Both sides have said goodbye, or a server refusal has been written out.
    [[nodiscard]] bool is_finished() const { return m_phase == Phase::Finished; }
    [[nodiscard]] std::chrono::steady_clock::time_point last_heard() const { return m_last_heard; }

    // Reads and writes what the socket allows. Complete binary messages are appended to
    // `messages`. An error ends the link.
    Result<void, LinkFailure> advance(bool readable, std::vector<Bytes>& messages);

    // Queued for sending; dropped unless open.
    void send(std::span<const uint8_t> message);
    void ping();
    // Queues a close frame; the link finishes once it has been written.
    void close();

  private:
    enum class Phase : uint8_t { TlsHandshake, WriteHead, ReadHead, Open, Finished };
    WebSocketLink(int fd, WebSocketLinkSettings settings);

    Result<void, LinkFailure> set_up_tls();
    Result<void, LinkFailure> advance_tls_handshake();
    Result<void, LinkFailure> check_pinned_certificate();
    Result<void, LinkFailure> write_head();
    Result<void, LinkFailure> read_head();
    Result<void, LinkFailure> open_websocket();
    Result<void, LinkFailure> advance_websocket(bool readable, std::vector<Bytes>& messages);

    // -1 with errno EAGAIN when nothing can move now; 0 on end of stream.
    ssize_t read_some(uint8_t* buffer, size_t size);
    ssize_t write_some(const uint8_t* data, size_t size);

    static ssize_t on_wslay_recv(wslay_event_context*, uint8_t* buffer, size_t size, int, void* self);
    static ssize_t on_wslay_send(wslay_event_context*, const uint8_t* data, size_t size, int, void* self);
    static int on_wslay_mask(wslay_event_context*, uint8_t* buffer, size_t size, void*);
    static void on_wslay_message(wslay_event_context*, const wslay_event_on_msg_recv_arg* arg, void* self);

    int m_fd = -1;
    WebSocketLinkSettings m_settings;
    Phase m_phase = Phase::WriteHead;
    gnutls_session_int* m_tls = nullptr;
    gnutls_certificate_credentials_st* m_client_credentials = nullptr;  // owned; server's are the listener's
    std::string m_key;                                                  // client: Sec-WebSocket-Key sent
    std::string m_head_out;                                             // still to write
    std::string m_head_in;                                              // read so far
    std::string m_leftover;   // bytes read past the head, WebSocket frames
    bool m_refusing = false;  // server: the head written is a refusal
    bool m_closing = false;   // we asked to close
    bool m_close_after_sending = false;
    bool m_tls_wants_write = false;
    wslay_event_context* m_ws = nullptr;
    std::vector<Bytes>* m_delivery = nullptr;  // where on_wslay_message puts messages
    std::optional<LinkFailure> m_protocol_failure;
    std::chrono::steady_clock::time_point m_last_heard = std::chrono::steady_clock::now();
};

}  // namespace orvu::sync

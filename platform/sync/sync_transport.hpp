#pragma once

// The network thread of sync: WebSocket links to peers and sync servers, and listeners
// that peers connect to. The caller (the UI thread) never waits on the network: connect,
// listen, send and close only queue a command and return; what happened comes back as
// events that take_events() hands over, and `on_events_ready` (called on the network
// thread) tells the caller to come and take them. Outgoing links try again after a drop,
// with pauses that grow from `first_retry` to `longest_retry`, unless the other side
// refused them for good (a wrong token, a certificate other than the pinned one).

#include "base/result.hpp"
#include "platform/sync/cbor.hpp"
#include "platform/sync/tls_identity.hpp"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace orvu::sync {

using LinkId = uint64_t;  // links and listeners alike; never 0, never reused

struct ConnectOptions {
    std::string url;  // ws:// or wss://
    // wss:// only: accept the certificate with this SHA-256 fingerprint and no other,
    // whoever signed it. Unset: the system's authorities must vouch for the host name.
    std::optional<std::string> pinned_fingerprint;
    std::optional<std::string> bearer_token;  // proves to a listener that we were invited
    bool reconnect = true;
};

struct ListenOptions {
    std::string address = "127.0.0.1";        // an IPv4 or IPv6 literal
    uint16_t port = 0;                        // 0: any free port (ListenerReady says which)
    std::optional<TlsIdentity> tls;           // unset: plain ws://
    std::optional<std::string> bearer_token;  // set: upgrades without it get 403
};

struct ListenerReady {
    LinkId listener = 0;
    uint16_t port = 0;
};
struct ListenerFailed {
    LinkId listener = 0;
    std::string message;
};
struct LinkOpened {
    LinkId link = 0;
    LinkId listener = 0;  // 0: a link we connected
};
struct LinkMessage {
    LinkId link = 0;
    Bytes message;
};
// The link is down (or never came up). With `retry_in` it will be tried again by itself
// (same LinkId); without, it is gone.
struct LinkClosed {
    LinkId link = 0;
    std::string reason;
    std::optional<std::chrono::milliseconds> retry_in;
};
using TransportEvent = std::variant<ListenerReady, ListenerFailed, LinkOpened, LinkMessage, LinkClosed>;

struct TransportLimits {
    size_t max_message_bytes = 64u << 20;  // refused while its header is read
    // Incoming messages waiting for take_events(): past this, sockets are not read.
    size_t max_waiting_bytes = 256u << 20;
    size_t max_incoming_links = 64;  // per listener
    std::chrono::milliseconds handshake_timeout{10'000};
    std::chrono::milliseconds first_retry{250};
    std::chrono::milliseconds longest_retry{30'000};
    // An open link is pinged after this much silence, and dropped after three times it.
    std::chrono::milliseconds keepalive{15'000};
};

class SyncTransport {
  public:
    static Result<std::unique_ptr<SyncTransport>> create(TransportLimits limits = {},
                                                         std::function<void()> on_events_ready = {});
    // Stops the thread; links close without further events.
    ~SyncTransport();
    SyncTransport(const SyncTransport&) = delete;
    SyncTransport& operator=(const SyncTransport&) = delete;

    LinkId connect(ConnectOptions options);
    LinkId listen(ListenOptions options);
    // Dropped unless the link is open when the network thread gets to it.
    void send(LinkId link, Bytes message);
    // A link, or a listener together with the links it accepted. No event follows.
    void close(LinkId id);

    [[nodiscard]] std::vector<TransportEvent> take_events();
    // For callers without an event loop (tools, tests): true when events are waiting.
    bool wait_for_events(std::chrono::milliseconds timeout);

    struct Impl;

  private:
    explicit SyncTransport(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

}  // namespace orvu::sync

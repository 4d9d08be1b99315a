#pragma once

// The peer-to-peer endpoint: a QUIC endpoint bound to a fresh Ed25519 identity, reachable at the
// direct addresses of every local interface, carrying length-prefixed frames on one
// unidirectional stream per direction.
//
// All network work runs on the endpoint's own thread. The caller only exchanges bounded queues
// with it: send() and take() never wait, and on_arrival wakes the caller's loop.
//
// Both ends prove their key in the TLS 1.3 handshake (raw public keys): the dialler pins the key
// it was given and refuses any other; the listener learns the dialler's key from the handshake,
// and every frame it takes is labelled with that key.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace orvu_p2p {

// An Ed25519 public key; its text form is 64 lower-case hexadecimal digits.
struct PublicKey {
    std::array<std::uint8_t, 32> bytes{};

    [[nodiscard]] std::string to_text() const;
    [[nodiscard]] static std::optional<PublicKey> from_text(std::string_view text);
    auto operator<=>(const PublicKey&) const = default;
};

// Where an endpoint can be reached: the ticket, written as the JSON object
// {"id":"<key>","addrs":[{"Ip":"1.2.3.4:5"},{"Relay":"https://…"},…]}.
struct EndpointAddress {
    PublicKey id;
    std::vector<std::string> ip_addrs;    // "1.2.3.4:5" or "[::1]:5", as written
    std::vector<std::string> relay_urls;  // kept from tickets we read; there are no relays yet

    bool operator==(const EndpointAddress&) const = default;
};

inline constexpr std::size_t max_ticket_length = 4096;
inline constexpr std::size_t max_ticket_addresses = 16;

// Reads a ticket. Refuses texts above 4 KiB, more than 16 addresses, an "id" that is not 32
// bytes, ports outside 1 to 65535 and malformed addresses; skips (without failing) unspecified,
// multicast and broadcast addresses and "Custom" entries.
orvu::Result<EndpointAddress> parse_ticket(std::string_view text);
[[nodiscard]] std::string write_ticket(const EndpointAddress& address);

struct EndpointConfig {
    std::string alpn;                    // the application protocol; peers with another are refused
    std::uint32_t max_frame_length = 0;  // frames above it are never sent and end a stream that carries one

    std::size_t incoming_frames = 128;  // frames received and not yet taken, all peers together
    std::size_t incoming_bytes = 16 << 20;
    std::size_t outgoing_frames = 128;  // per peer, frames given to send() and not yet on the wire
    std::size_t outgoing_bytes = 8 << 20;

    std::size_t max_inbound_connections = 32;
    std::size_t max_inbound_per_key = 2;
    std::chrono::milliseconds handshake_timeout{5000};
    std::chrono::milliseconds idle_timeout{30000};
    std::chrono::milliseconds keep_alive{5000};
    std::chrono::milliseconds first_retry{1000};  // backoff after a failed dial, doubling
    std::chrono::milliseconds max_retry{30000};

    // Bind to 127.0.0.1 only and advertise just that (tests and benchmarks); otherwise bind every
    // interface and advertise every interface's address.
    bool loopback_only = false;
};

struct InboundFrame {
    PublicKey from;  // the key the sending connection proved
    // The connection that carried it. Frames from one peer on a new connection mean the peer
    // dialled again, possibly after restarting its stream.
    std::uint64_t connection = 0;
    std::vector<std::uint8_t> bytes;
};

enum class SendResult {
    Queued,
    Full,          // the peer's queue is at its frame or byte cap; this frame is dropped
    NotConnected,  // the peer is between attempts (backing off); this frame is dropped
    Invalid,       // not one whole frame within the maximum
};

enum class LinkState { Connecting, Connected, Backoff };

struct EndpointStats {
    std::uint64_t inbound_connections = 0;  // open now
    std::uint64_t refused_connections = 0;  // over a limit, wrong protocol, wrong or unwanted key
    std::uint64_t frames_received = 0;
    std::uint64_t streams_failed = 0;  // inbound streams ended by a framing error
    std::uint64_t parked_bytes = 0;    // received frames waiting for room in the incoming queue
};

class Endpoint {
  public:
    // A frame to send: the 4-byte little-endian length and the bytes, shared by every peer it
    // goes to so that it is encoded once.
    using Frame = std::shared_ptr<const std::vector<std::uint8_t>>;
    using PeerHandle = std::uint64_t;

    // Creates the identity, binds the sockets and starts the network thread. Fails only on
    // local errors (no socket, no TLS); never waits on the network.
    static orvu::Result<std::unique_ptr<Endpoint>> start(EndpointConfig config);
    virtual ~Endpoint() = default;

    [[nodiscard]] virtual const EndpointAddress& address() const = 0;

    // Starts a link to `peer`: the endpoint dials each of its addresses, keeps the first
    // connection whose handshake proves peer.id, and redials after failures with backoff. Frames
    // sent before the first connection wait in the link's queue.
    virtual PeerHandle dial(const EndpointAddress& peer) = 0;
    virtual void close_peer(PeerHandle peer) = 0;
    virtual SendResult send(PeerHandle peer, Frame frame) = 0;
    [[nodiscard]] virtual LinkState link_state(PeerHandle peer) const = 0;

    // Dialling keys allowed to connect in; nullopt (the default) allows every key.
    virtual void set_accepted_keys(std::optional<std::vector<PublicKey>> keys) = 0;

    // Moves up to `max` received frames, oldest first, into `out`; returns how many.
    virtual std::size_t take(std::vector<InboundFrame>& out, std::size_t max) = 0;
    virtual void clear_incoming() = 0;

    // Called on the network thread when frames arrive after the incoming queue was empty.
    virtual void set_on_arrival(std::function<void()> on_arrival) = 0;

    [[nodiscard]] virtual EndpointStats stats() const = 0;
};

}  // namespace orvu_p2p

#pragma once

// One QUIC connection (ngtcp2 0.12) of the endpoint, dialled or accepted. It carries at most one
// unidirectional stream of frames: the dialler sends, the listener receives. Everything that
// touches ngtcp2 lives here and in the endpoint's packet routing, so a newer ngtcp2 is a port of
// these two files.
//
// Only the network thread uses a connection.

#include <ngtcp2/ngtcp2.h>
#include <ngtcp2/ngtcp2_crypto.h>

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "p2p_endpoint.hpp"
#include "platform/p2p/connection_memory.hpp"
#include "platform/p2p/socket_address.hpp"
#include "platform/p2p/tls_identity.hpp"
#include "wire-frame/frame.hpp"

namespace orvu_p2p {

class QuicConnection;

// What a connection needs from its endpoint.
class ConnectionHost {
  public:
    virtual ~ConnectionHost() = default;
    virtual void send_datagram(const SocketAddress& to, std::span<const std::uint8_t> bytes) = 0;
    // Sends `bytes` as datagrams of `segment` bytes each (the last may be shorter), in one
    // system call where the kernel can split them (UDP segmentation offload).
    virtual void send_datagrams(const SocketAddress& to, std::span<const std::uint8_t> bytes,
                                std::size_t segment) = 0;
    virtual void register_cid(const ngtcp2_cid& cid, QuicConnection* connection) = 0;
    virtual void unregister_cid(const ngtcp2_cid& cid) = 0;
    // Whether a dialler with this proven key may connect in.
    virtual bool accepts_key(const PublicKey& key) = 0;
    // Offers a received frame to the incoming queue; false when there is no room for it now.
    virtual bool deliver(QuicConnection& connection, std::span<const std::uint8_t> frame) = 0;
};

struct ConnectionLimits {
    std::string alpn;
    std::uint32_t max_frame_length = 0;
    std::uint64_t handshake_timeout_ns = 0;
    std::uint64_t idle_timeout_ns = 0;
    std::uint64_t keep_alive_ns = 0;
    std::uint64_t receive_window = 0;  // stream and connection flow-control window of a listener
};

enum class ConnectionRole { Dialled, Accepted };

class QuicConnection {
  public:
    using Frame = Endpoint::Frame;

    static orvu::Result<std::unique_ptr<QuicConnection>> dial(
        ConnectionHost& host, const TlsIdentity& identity, const ConnectionLimits& limits,
        const SocketAddress& local, const SocketAddress& remote, const PublicKey& pinned, std::uint64_t now);
    // `first_packet` is the client's Initial packet, already checked with ngtcp2_accept.
    static orvu::Result<std::unique_ptr<QuicConnection>> accept(
        ConnectionHost& host, const TlsIdentity& identity, const ConnectionLimits& limits,
        const SocketAddress& local, const SocketAddress& remote, const ngtcp2_pkt_hd& header,
        std::uint64_t now);
    ~QuicConnection();
    QuicConnection(const QuicConnection&) = delete;
    QuicConnection& operator=(const QuicConnection&) = delete;

    // Handles one received datagram. False when the connection is finished (closed, draining
    // or failed); the endpoint then drops it.
    bool read(const SocketAddress& from, std::span<const std::uint8_t> datagram, std::uint64_t now);
    // Writes whatever is due (handshake, stream data, acknowledgements). False when finished.
    bool write(std::uint64_t now);
    [[nodiscard]] std::uint64_t expiry() const;
    // Runs the connection's timers. False when finished (idle, handshake timeout).
    bool handle_expiry(std::uint64_t now);
    // Sends CONNECTION_CLOSE (with `app_error`, 0 for a normal close) and finishes.
    void close(std::uint64_t now, std::uint64_t app_error = 0);

    // Dialled side: queue a frame on the outgoing stream. The frame stays referenced until the
    // peer acknowledges it.
    void offer(Frame frame);
    // Bytes offered and not yet acknowledged.
    [[nodiscard]] std::size_t bytes_in_flight() const { return m_tx_bytes; }
    [[nodiscard]] bool stream_open() const { return m_tx_stream >= 0; }
    // The last write stopped at its packet budget with more to send.
    [[nodiscard]] bool write_again() const { return m_write_again; }

    // Accepted side: retry frames that found no room in the incoming queue.
    void unpark();
    [[nodiscard]] std::size_t parked_bytes() const { return m_parked_bytes; }

    [[nodiscard]] ConnectionRole role() const { return m_role; }
    [[nodiscard]] bool handshake_done() const { return m_handshake_done; }
    [[nodiscard]] bool finished() const { return m_finished; }
    [[nodiscard]] bool stream_failed() const { return m_stream_failed; }
    // The key the peer proved in the handshake.
    [[nodiscard]] const std::optional<PublicKey>& peer() const { return m_peer; }
    [[nodiscard]] const SocketAddress& remote() const { return m_remote; }
    [[nodiscard]] std::uint64_t id() const { return m_id; }

    // Where the endpoint files the connection: a link for dialled ones.
    std::uint64_t link_id = 0;

  private:
    QuicConnection(ConnectionHost& host, ConnectionRole role, const ConnectionLimits& limits);
    bool fail(std::uint64_t now, int liberr);
    bool verify_peer(const PublicKey& key);
    int on_stream_data(int64_t stream, uint32_t flags, std::span<const std::uint8_t> data);
    int on_acked(uint64_t offset, uint64_t length);
    void open_stream_if_ready();
    void extend_credit();
    void register_scids();
    bool flush(std::uint64_t now);

    static ngtcp2_conn* get_conn(ngtcp2_crypto_conn_ref* ref);
    static int verify_callback(gnutls_session_t session);
    static ngtcp2_callbacks callbacks(ConnectionRole role);
    friend struct ConnectionCallbacks;

    ConnectionHost& m_host;
    ConnectionRole m_role;
    ConnectionLimits m_limits;
    std::uint64_t m_id;
    ConnectionMemory m_memory;  // outlives m_conn, which is deleted first
    ngtcp2_conn* m_conn = nullptr;
    gnutls_session_t m_session = nullptr;
    ngtcp2_crypto_conn_ref m_ref{};
    SocketAddress m_local, m_remote;
    std::optional<PublicKey> m_pinned;
    std::optional<PublicKey> m_peer;
    std::vector<std::string> m_registered;  // connection ids we told the host about
    ngtcp2_connection_close_error m_close_error{};
    bool m_handshake_done = false;
    bool m_finished = false;
    bool m_stream_failed = false;

    // Outgoing stream (dialled side): frames from the first unacknowledged one on.
    int64_t m_tx_stream = -1;
    std::deque<Frame> m_tx;
    std::uint64_t m_tx_front_offset = 0;  // stream offset where m_tx.front() begins
    std::size_t m_tx_unsent_index = 0;    // first frame with bytes not yet written
    std::size_t m_tx_unsent_skip = 0;     // bytes of that frame already written
    std::size_t m_tx_bytes = 0;
    bool m_tx_blocked = false;
    bool m_write_again = false;

    // Incoming stream (accepted side).
    wire_frame::FrameReader m_reader;
    std::deque<std::vector<std::uint8_t>> m_parked;
    std::size_t m_parked_bytes = 0;
    bool m_rx_done = false;
    std::int64_t m_rx_stream = -1;
    std::uint64_t m_rx_received = 0;
    std::uint64_t m_rx_credited = 0;
};

std::uint64_t monotonic_ns();

}  // namespace orvu_p2p

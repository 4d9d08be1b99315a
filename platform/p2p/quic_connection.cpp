/*
 * Carries framed data over QUIC from a dialling peer to an accepting peer on a single
 * unidirectional stream, using ngtcp2 for transport and a GnuTLS session for the handshake. `dial`
 * and `accept` build the ngtcp2 connection and bind a TLS session whose verify callback either
 * pins the dialler's expected key or asks the host about the acceptor's. They also register every
 * connection ID with the host so that incoming datagrams can be routed back here. Datagrams enter
 * through `read`; ngtcp2 then calls `ConnectionCallbacks`, which update the receive, flow-control
 * and acknowledged-send state. Frames queued with `offer` leave through `flush`, and
 * `expiry`/`handle_expiry` drive the timers. Once `fail` or `close` sets `m_finished`, `read`,
 * `flush`, `close` and `handle_expiry` return early.
 */
#include "platform/p2p/quic_connection.hpp"

#include <gnutls/crypto.h>
#include <ngtcp2/ngtcp2_crypto_gnutls.h>
#include <time.h>

#include <algorithm>
#include <atomic>

namespace orvu_p2p {

// Joins seconds and nanoseconds of CLOCK_MONOTONIC into one count, e.g. 2 s and 500 ns give
// 2,000,000,500; every `now` handed to ngtcp2 uses this timebase.
std::uint64_t monotonic_ns() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::uint64_t>(ts.tv_sec) * 1'000'000'000u + static_cast<std::uint64_t>(ts.tv_nsec);
}

namespace {

// Advertised as the largest UDP payload, used as each packet's write buffer and as the room
// reserved per packet in a batch; the size actually sent is set 20 lower in fill_settings.
constexpr std::size_t max_udp_payload = 1472;
// After this many packets in one flush, flush stops and sets `m_write_again` instead of looping
// on.
constexpr int packets_per_flush = 128;
// Packets sent together in one segmented send: 44 full packets stay under the 64 KiB limit.
constexpr std::size_t packets_per_send = 44;

// Atomic so that connections constructed on different threads still receive distinct ids;
// numbering starts at 1.
std::atomic<std::uint64_t> next_connection_id{1};

// Turns a connection ID into a byte string so it can be compared and stored in `m_registered`; the
// destructor rebuilds the ID from this string.
std::string cid_key(const ngtcp2_cid& cid) {
    return std::string(reinterpret_cast<const char*>(cid.data), cid.datalen);
}

void random_bytes(std::uint8_t* out, std::size_t length) {
    gnutls_rnd(GNUTLS_RND_RANDOM, out, length);
}

// `length` must fit in `ngtcp2_cid::data`; dial asks for 18 and 16 bytes, accept for 16.
ngtcp2_cid random_cid(std::size_t length) {
    ngtcp2_cid cid{};
    cid.datalen = length;
    random_bytes(cid.data, length);
    return cid;
}

// The path holds pointers into `local` and `remote`, so those objects must outlive the path; this
// is why callers pass the connection's own members or a local copy.
ngtcp2_path make_path(SocketAddress& local, SocketAddress& remote) {
    ngtcp2_path path{};
    path.local.addr = reinterpret_cast<ngtcp2_sockaddr*>(local.get());
    path.local.addrlen = local.length;
    path.remote.addr = reinterpret_cast<ngtcp2_sockaddr*>(remote.get());
    path.remote.addrlen = remote.length;
    return path;
}

}  // namespace

// The C callbacks: each recovers the connection from user_data and never lets an exception out.
struct ConnectionCallbacks {
    // `user_data` is the `QuicConnection` pointer given to `ngtcp2_conn_client_new`/`server_new`.
    static QuicConnection& self(void* user_data) { return *static_cast<QuicConnection*>(user_data); }

    static void rand(std::uint8_t* dest, std::size_t length, const ngtcp2_rand_ctx*) {
        random_bytes(dest, length);
    }

    // ngtcp2 asks for a fresh ID plus stateless reset token; recording it in `m_registered` lets
    // the destructor unregister it, and registering it with the host lets datagrams addressed to
    // it find this connection.
    static int new_cid(ngtcp2_conn*, ngtcp2_cid* cid, std::uint8_t* token, std::size_t length,
                       void* user_data) {
        *cid = random_cid(length);
        random_bytes(token, NGTCP2_STATELESS_RESET_TOKENLEN);
        auto& connection = self(user_data);
        connection.m_registered.push_back(cid_key(*cid));
        connection.m_host.register_cid(*cid, &connection);
        return 0;
    }

    // `std::erase` drops every matching entry, so a duplicate in `m_registered` is removed as
    // well.
    static int remove_cid(ngtcp2_conn*, const ngtcp2_cid* cid, void* user_data) {
        auto& connection = self(user_data);
        std::erase(connection.m_registered, cid_key(*cid));
        connection.m_host.unregister_cid(*cid);
        return 0;
    }

    static int handshake_completed(ngtcp2_conn*, void* user_data) {
        auto& connection = self(user_data);
        // The verify callback has run by now on both sides; a handshake without a proven key
        // (no certificate at all) is refused here.
        if (!connection.m_peer) return NGTCP2_ERR_CALLBACK_FAILURE;
        connection.m_handshake_done = true;
        return 0;
    }

    // The offset is not needed because ngtcp2 hands over stream data in order, which the frame
    // reader depends on.
    static int stream_data(ngtcp2_conn*, std::uint32_t flags, std::int64_t stream, std::uint64_t,
                           const std::uint8_t* data, std::size_t length, void* user_data, void*) {
        return self(user_data).on_stream_data(stream, flags, {data, length});
    }

    // The stream id is ignored: the only stream this side sends on is `m_tx_stream`.
    static int acked(ngtcp2_conn*, std::int64_t, std::uint64_t offset, std::uint64_t length, void* user_data,
                     void*) {
        return self(user_data).on_acked(offset, length);
    }
};

// The dialler receives the client-side Initial and Retry handlers and the acceptor the handler for
// a client's first Initial; all other entries are shared.
ngtcp2_callbacks QuicConnection::callbacks(ConnectionRole role) {
    ngtcp2_callbacks cb{};
    if (role == ConnectionRole::Dialled) {
        cb.client_initial = ngtcp2_crypto_client_initial_cb;
        cb.recv_retry = ngtcp2_crypto_recv_retry_cb;
    } else {
        cb.recv_client_initial = ngtcp2_crypto_recv_client_initial_cb;
    }
    cb.recv_crypto_data = ngtcp2_crypto_recv_crypto_data_cb;
    cb.encrypt = ngtcp2_crypto_encrypt_cb;
    cb.decrypt = ngtcp2_crypto_decrypt_cb;
    cb.hp_mask = ngtcp2_crypto_hp_mask_cb;
    cb.update_key = ngtcp2_crypto_update_key_cb;
    cb.delete_crypto_aead_ctx = ngtcp2_crypto_delete_crypto_aead_ctx_cb;
    cb.delete_crypto_cipher_ctx = ngtcp2_crypto_delete_crypto_cipher_ctx_cb;
    cb.get_path_challenge_data = ngtcp2_crypto_get_path_challenge_data_cb;
    cb.version_negotiation = ngtcp2_crypto_version_negotiation_cb;
    cb.rand = ConnectionCallbacks::rand;
    cb.get_new_connection_id = ConnectionCallbacks::new_cid;
    cb.remove_connection_id = ConnectionCallbacks::remove_cid;
    cb.handshake_completed = ConnectionCallbacks::handshake_completed;
    cb.recv_stream_data = ConnectionCallbacks::stream_data;
    cb.acked_stream_data_offset = ConnectionCallbacks::acked;
    return cb;
}

// `m_ref` lets the ngtcp2 crypto helpers and `verify_callback` get from the TLS session back to
// this object; `m_close_error` stays at its default until `fail` or `close` fills it.
QuicConnection::QuicConnection(ConnectionHost& host, ConnectionRole role, const ConnectionLimits& limits)
    : m_host(host),
      m_role(role),
      m_limits(limits),
      m_id(next_connection_id++),
      m_reader(wire_frame::FrameConfig{limits.max_frame_length, true}) {
    m_ref.get_conn = get_conn;
    m_ref.user_data = this;
    ngtcp2_connection_close_error_default(&m_close_error);
}

// Called by the ngtcp2 crypto helpers through `m_ref` to reach the `ngtcp2_conn` from a TLS
// session.
ngtcp2_conn* QuicConnection::get_conn(ngtcp2_crypto_conn_ref* ref) {
    return static_cast<QuicConnection*>(ref->user_data)->m_conn;
}

// Relies on the session pointer being the `m_ref` handed to `new_session`. A peer without a usable
// key, or with a rejected one, gets a certificate error and the handshake stops.
int QuicConnection::verify_callback(gnutls_session_t session) {
    auto* ref = static_cast<ngtcp2_crypto_conn_ref*>(gnutls_session_get_ptr(session));
    auto& connection = *static_cast<QuicConnection*>(ref->user_data);
    auto key = peer_key(session);
    if (!key || !connection.verify_peer(*key)) return GNUTLS_E_CERTIFICATE_ERROR;
    return 0;
}

// The dialler accepts only a key equal to the pinned one, and none if nothing is pinned; the
// acceptor defers to the host. `m_peer` is set only on success, and `handshake_completed` requires
// it.
bool QuicConnection::verify_peer(const PublicKey& key) {
    bool ok = m_role == ConnectionRole::Dialled ? m_pinned && key == *m_pinned : m_host.accepts_key(key);
    if (ok) m_peer = key;
    return ok;
}

namespace {

// The largest payload this side sends is 1472 − 20 = 1452 bytes.
void fill_settings(ngtcp2_settings& settings, const ConnectionLimits& limits, std::uint64_t now) {
    ngtcp2_settings_default(&settings);
    settings.initial_ts = now;
    settings.handshake_timeout = limits.handshake_timeout_ns;
    settings.max_tx_udp_payload_size = max_udp_payload - 20;
    // Acknowledge every 8th packet rather than every 2nd: on a fast path acknowledgements are
    // most of the receiver's packets and of the sender's work.
    settings.ack_thresh = 8;
    // No window auto-tuning: the window is the most a peer can make us hold (see unpark).
    settings.max_window = limits.receive_window;
    // The stream window equals the connection window because only one stream ever carries data.
    settings.max_stream_window = limits.receive_window;
}

// Neither side may open bidirectional streams. Because the dialler advertises zero streams and
// zero data, the acceptor can never send it stream data.
void fill_params(ngtcp2_transport_params& params, const ConnectionLimits& limits, ConnectionRole role) {
    ngtcp2_transport_params_default(&params);
    params.max_idle_timeout = limits.idle_timeout_ns;
    params.max_udp_payload_size = max_udp_payload;
    params.initial_max_streams_bidi = 0;
    if (role == ConnectionRole::Accepted) {
        // The dialler sends on exactly one stream of its own; nothing else is allowed.
        params.initial_max_streams_uni = 1;
        params.initial_max_stream_data_uni = limits.receive_window;
        params.initial_max_data = limits.receive_window;
    } else {
        params.initial_max_streams_uni = 0;
        params.initial_max_data = 0;
    }
}

}  // namespace

// `m_local` and `m_remote` are set before `make_path` so the path points at members that live as
// long as the connection. If creation or `new_session` fails, the unique_ptr deletes the
// half-built object, and the destructor copes with a null `m_conn` or `m_session`.
// `register_scids` runs last so that the initial source ID, which was never given through
// `new_cid`, is routed too.
orvu::Result<std::unique_ptr<QuicConnection>> QuicConnection::dial(
    ConnectionHost& host, const TlsIdentity& identity, const ConnectionLimits& limits,
    const SocketAddress& local, const SocketAddress& remote, const PublicKey& pinned, std::uint64_t now) {
    std::unique_ptr<QuicConnection> connection(new QuicConnection(host, ConnectionRole::Dialled, limits));
    connection->m_local = local;
    connection->m_remote = remote;
    connection->m_pinned = pinned;
    ngtcp2_settings settings;
    fill_settings(settings, limits, now);
    ngtcp2_transport_params params;
    fill_params(params, limits, ConnectionRole::Dialled);
    ngtcp2_cid dcid = random_cid(18), scid = random_cid(16);
    ngtcp2_path path = make_path(connection->m_local, connection->m_remote);
    ngtcp2_callbacks cb = callbacks(ConnectionRole::Dialled);
    int rv = ngtcp2_conn_client_new(&connection->m_conn, &dcid, &scid, &path, NGTCP2_PROTO_VER_V1, &cb,
                                    &settings, &params, connection->m_memory.mem(), connection.get());
    if (rv != 0)
        return orvu::Error::from(std::string("cannot create a QUIC connection: ") + ngtcp2_strerror(rv));
    connection->m_session = TRY(identity.new_session(TlsRole::Client, limits.alpn, &connection->m_ref));
    gnutls_session_set_verify_function(connection->m_session, verify_callback);
    ngtcp2_conn_set_tls_native_handle(connection->m_conn, connection->m_session);
    ngtcp2_conn_set_keep_alive_timeout(connection->m_conn, limits.keep_alive_ns);
    connection->register_scids();
    return connection;
}

// `header` comes from the client's first packet: its source ID becomes our destination ID, its
// version is adopted, and its destination ID is echoed as `original_dcid`.
orvu::Result<std::unique_ptr<QuicConnection>> QuicConnection::accept(
    ConnectionHost& host, const TlsIdentity& identity, const ConnectionLimits& limits,
    const SocketAddress& local, const SocketAddress& remote, const ngtcp2_pkt_hd& header, std::uint64_t now) {
    std::unique_ptr<QuicConnection> connection(new QuicConnection(host, ConnectionRole::Accepted, limits));
    connection->m_local = local;
    connection->m_remote = remote;
    ngtcp2_settings settings;
    fill_settings(settings, limits, now);
    ngtcp2_transport_params params;
    fill_params(params, limits, ConnectionRole::Accepted);
    params.original_dcid = header.dcid;
    ngtcp2_cid scid = random_cid(16);
    ngtcp2_path path = make_path(connection->m_local, connection->m_remote);
    ngtcp2_callbacks cb = callbacks(ConnectionRole::Accepted);
    int rv = ngtcp2_conn_server_new(&connection->m_conn, &header.scid, &scid, &path, header.version, &cb,
                                    &settings, &params, connection->m_memory.mem(), connection.get());
    if (rv != 0)
        return orvu::Error::from(std::string("cannot accept a QUIC connection: ") + ngtcp2_strerror(rv));
    connection->m_session = TRY(identity.new_session(TlsRole::Server, limits.alpn, &connection->m_ref));
    gnutls_session_set_verify_function(connection->m_session, verify_callback);
    ngtcp2_conn_set_tls_native_handle(connection->m_conn, connection->m_session);
    ngtcp2_conn_set_keep_alive_timeout(connection->m_conn, limits.keep_alive_ns);
    // The client's retransmitted Initials still carry the id it chose.
    connection->m_registered.push_back(cid_key(header.dcid));
    host.register_cid(header.dcid, connection.get());
    connection->register_scids();
    return connection;
}

// Unregisters every recorded ID by rebuilding an `ngtcp2_cid` from each stored string, then frees
// the ngtcp2 connection before the TLS session it uses.
QuicConnection::~QuicConnection() {
    for (const auto& key : m_registered) {
        ngtcp2_cid cid{};
        cid.datalen = key.size();
        std::copy(key.begin(), key.end(), cid.data);
        m_host.unregister_cid(cid);
    }
    if (m_conn) ngtcp2_conn_del(m_conn);
    if (m_session) gnutls_deinit(m_session);
}

void QuicConnection::register_scids() {
    std::vector<ngtcp2_cid> scids(ngtcp2_conn_get_num_scid(m_conn));
    // Shrinks to the count ngtcp2 actually wrote.
    scids.resize(ngtcp2_conn_get_scid(m_conn, scids.data()));
    for (const auto& cid : scids) {
        auto key = cid_key(cid);
        // Skips IDs already registered, for example those added through `new_cid`, so the host is
        // never given one twice.
        if (std::find(m_registered.begin(), m_registered.end(), key) != m_registered.end()) continue;
        m_registered.push_back(key);
        m_host.register_cid(cid, this);
    }
}

// Always returns false so callers can return its result directly. Crypto errors close with the TLS
// alert. No close packet is sent for draining, idle close, handshake timeout or dropped
// connections, or when already closing or draining. A second call does nothing.
bool QuicConnection::fail(std::uint64_t now, int liberr) {
    if (m_finished) return false;
    if (liberr == NGTCP2_ERR_CRYPTO)
        ngtcp2_connection_close_error_set_transport_error_tls_alert(
            &m_close_error, ngtcp2_conn_get_tls_alert(m_conn), nullptr, 0);
    else
        ngtcp2_connection_close_error_set_transport_error_liberr(&m_close_error, liberr, nullptr, 0);
    if (liberr != NGTCP2_ERR_DRAINING && liberr != NGTCP2_ERR_IDLE_CLOSE &&
        liberr != NGTCP2_ERR_HANDSHAKE_TIMEOUT && liberr != NGTCP2_ERR_DROP_CONN &&
        !ngtcp2_conn_is_in_closing_period(m_conn) && !ngtcp2_conn_is_in_draining_period(m_conn)) {
        std::uint8_t buf[max_udp_payload];
        ngtcp2_path_storage ps;
        ngtcp2_path_storage_zero(&ps);
        ngtcp2_pkt_info pi{};
        auto n =
            ngtcp2_conn_write_connection_close(m_conn, &ps.path, &pi, buf, sizeof buf, &m_close_error, now);
        if (n > 0) m_host.send_datagram(m_remote, {buf, static_cast<std::size_t>(n)});
    }
    m_finished = true;
    return false;
}

// Sends an application close with `app_error` unless ngtcp2 is already closing or draining; either
// way the connection counts as finished.
void QuicConnection::close(std::uint64_t now, std::uint64_t app_error) {
    if (m_finished) return;
    if (!ngtcp2_conn_is_in_closing_period(m_conn) && !ngtcp2_conn_is_in_draining_period(m_conn)) {
        ngtcp2_connection_close_error_set_application_error(&m_close_error, app_error, nullptr, 0);
        std::uint8_t buf[max_udp_payload];
        ngtcp2_path_storage ps;
        ngtcp2_path_storage_zero(&ps);
        ngtcp2_pkt_info pi{};
        auto n =
            ngtcp2_conn_write_connection_close(m_conn, &ps.path, &pi, buf, sizeof buf, &m_close_error, now);
        if (n > 0) m_host.send_datagram(m_remote, {buf, static_cast<std::size_t>(n)});
    }
    m_finished = true;
}

// False means the connection is finished. `from` is copied because `make_path` needs non-const
// addresses.
bool QuicConnection::read(const SocketAddress& from, std::span<const std::uint8_t> datagram,
                          std::uint64_t now) {
    if (m_finished) return false;
    SocketAddress remote = from;
    ngtcp2_path path = make_path(m_local, remote);
    ngtcp2_pkt_info pi{};
    int rv = ngtcp2_conn_read_pkt(m_conn, &path, &pi, datagram.data(), datagram.size(), now);
    if (rv != 0) return fail(now, rv);
    // Set by `on_stream_data` on a malformed frame; the connection is closed with application
    // error 1.
    if (m_stream_failed) {
        close(now, 1);
        return false;
    }
    // The handshake may have just completed, letting the dialler open its stream.
    open_stream_if_ready();
    return true;
}

// The dialler opens at most one stream, only after the handshake; if opening fails, the next
// `read` or `flush` tries again.
void QuicConnection::open_stream_if_ready() {
    if (m_role != ConnectionRole::Dialled || m_tx_stream >= 0 || !m_handshake_done) return;
    std::int64_t stream = -1;
    if (ngtcp2_conn_open_uni_stream(m_conn, &stream, nullptr) == 0) m_tx_stream = stream;
}

int QuicConnection::on_stream_data(std::int64_t stream, std::uint32_t flags,
                                   std::span<const std::uint8_t> data) {
    // Data is ignored, while still returning 0, on the dialler, after FIN or after a parse
    // failure, so that ngtcp2 does not end the connection.
    if (m_role != ConnectionRole::Accepted || m_rx_done || m_stream_failed) return 0;
    m_rx_stream = stream;
    // Counts every received byte, including those of frames that end up parked, so `extend_credit`
    // can subtract the parked ones.
    m_rx_received += data.size();
    auto fed = m_reader.feed(data, [&](std::span<const std::uint8_t> frame) {
        // Once anything is parked, later frames park behind it, which keeps delivery in order.
        if (m_parked.empty() && m_host.deliver(*this, frame)) return true;
        // No room: keep the frame and withhold its flow-control credit, so a peer that outruns
        // the receiver is slowed down by QUIC itself instead of growing our memory.
        m_parked.emplace_back(frame.begin(), frame.end());
        // The wire prefix is counted too, so exactly the bytes the frame took on the stream are
        // withheld.
        m_parked_bytes += frame.size() + wire_frame::prefix_size;
        return true;
    });
    if (fed.is_error()) {
        m_stream_failed = true;
        return 0;
    }
    if (flags & NGTCP2_STREAM_DATA_FLAG_FIN) {
        m_rx_done = true;
        // A FIN in the middle of a frame makes `finish` fail, which counts as a stream failure.
        if (m_reader.finish(wire_frame::ReadError::EndOfStream).is_error()) m_stream_failed = true;
    }
    extend_credit();
    return 0;
}

// Credits the peer with every byte received except those of parked frames. A frame parked
// after its first bytes were credited is paid back from later credit.
void QuicConnection::extend_credit() {
    if (m_finished || m_rx_stream < 0 || m_rx_done) return;
    // Example: 10,000 received, 3,000 parked, 6,000 credited gives a target of 7,000 and a credit
    // of 1,000. If parked bytes exceed received ones, `min` keeps the target at 0 instead of
    // wrapping.
    std::uint64_t target = m_rx_received - std::min<std::uint64_t>(m_rx_received, m_parked_bytes);
    if (target <= m_rx_credited) return;
    std::uint64_t credit = target - m_rx_credited;
    m_rx_credited = target;
    ngtcp2_conn_extend_max_stream_offset(m_conn, m_rx_stream, credit);
    // Stream and connection limits grow by the same amount since only this stream carries data.
    ngtcp2_conn_extend_max_offset(m_conn, credit);
}

void QuicConnection::unpark() {
    // Delivers parked frames in arrival order until the host refuses one; freed bytes then become
    // credit.
    while (!m_parked.empty() && m_host.deliver(*this, m_parked.front())) {
        m_parked_bytes -= m_parked.front().size() + wire_frame::prefix_size;
        m_parked.pop_front();
    }
    extend_credit();
}

// `m_tx_front_offset` is the stream offset of the front frame. Only whole frames ending at or
// before the acknowledged end are dropped. Example: front offset 0, frames of 100 and 50, ack of
// 0+120: the first is popped (front offset becomes 100), the second ends at 150 and stays.
int QuicConnection::on_acked(std::uint64_t offset, std::uint64_t length) {
    std::uint64_t end = offset + length;
    while (!m_tx.empty() && m_tx_front_offset + m_tx.front()->size() <= end) {
        m_tx_front_offset += m_tx.front()->size();
        m_tx_bytes -= m_tx.front()->size();
        m_tx.pop_front();
        // Keeps `m_tx_unsent_index` pointing at the same frame after the front is removed.
        if (m_tx_unsent_index > 0) {
            --m_tx_unsent_index;
        } else {
            m_tx_unsent_skip = 0;
        }
    }
    return 0;
}

// Only queues the frame; it goes out on the next `flush` and stays queued until acknowledged,
// counted in `m_tx_bytes`.
void QuicConnection::offer(Frame frame) {
    m_tx_bytes += frame->size();
    m_tx.push_back(std::move(frame));
}

bool QuicConnection::write(std::uint64_t now) {
    return flush(now);
}

bool QuicConnection::flush(std::uint64_t now) {
    if (m_finished) return false;
    open_stream_if_ready();
    // Packets are gathered back to back and sent together; a packet shorter than the first
    // one ends the batch, since every segment but the last must have the same size.
    std::uint8_t batch[packets_per_send * max_udp_payload];
    std::size_t batch_length = 0, segment = 0;
    auto send_batch = [&] {
        if (batch_length) m_host.send_datagrams(m_remote, {batch, batch_length}, segment);
        batch_length = 0;
        segment = 0;
    };
    ngtcp2_path_storage ps;
    ngtcp2_path_storage_zero(&ps);
    ngtcp2_pkt_info pi{};
    m_tx_blocked = false;
    m_write_again = false;
    int packets = 0;
    while (true) {
        if (packets == packets_per_flush) {
            m_write_again = true;
            break;
        }
        ngtcp2_vec vec[16];
        std::size_t count = 0;
        if (m_tx_stream >= 0 && !m_tx_blocked) {
            std::size_t skip = m_tx_unsent_skip;
            // Hands ngtcp2 up to 16 unsent frames, starting past the already-sent part of the
            // first one.
            for (std::size_t i = m_tx_unsent_index; i < m_tx.size() && count < 16; ++i, skip = 0) {
                vec[count].base = const_cast<std::uint8_t*>(m_tx[i]->data()) + skip;
                vec[count].len = m_tx[i]->size() - skip;
                ++count;
            }
        }
        ngtcp2_ssize consumed = -1;
        auto n = ngtcp2_conn_writev_stream(m_conn, &ps.path, &pi, batch + batch_length, max_udp_payload,
                                           &consumed, NGTCP2_WRITE_STREAM_FLAG_MORE, count ? m_tx_stream : -1,
                                           count ? vec : nullptr, count, now);
        // Advances the unsent cursor by `consumed`. Example: cursor on a 100-byte frame with skip
        // 40 and 80 consumed: the 60 left in it are used up, and the next frame starts with skip
        // 20.
        if (consumed > 0) {
            auto left = static_cast<std::size_t>(consumed);
            while (left > 0) {
                std::size_t rest = m_tx[m_tx_unsent_index]->size() - m_tx_unsent_skip;
                if (left >= rest) {
                    left -= rest;
                    ++m_tx_unsent_index;
                    m_tx_unsent_skip = 0;
                } else {
                    m_tx_unsent_skip += left;
                    left = 0;
                }
            }
        }
        // With the MORE flag, ngtcp2 reports a packet that still has room; the loop fills it
        // further.
        if (n == NGTCP2_ERR_WRITE_MORE) continue;
        if (n == NGTCP2_ERR_STREAM_DATA_BLOCKED || n == NGTCP2_ERR_STREAM_SHUT_WR ||
            n == NGTCP2_ERR_STREAM_NOT_FOUND) {
            // The stream cannot take data now; the loop goes on without stream data so
            // acknowledgements and control packets still go out.
            m_tx_blocked = true;
            continue;
        }
        if (n < 0) {
            send_batch();
            return fail(now, static_cast<int>(n));
        }
        // Nothing more to send.
        if (n == 0) break;
        auto length = static_cast<std::size_t>(n);
        ++packets;
        if (segment == 0) segment = length;
        batch_length += length;
        // A shorter packet or a full buffer ends the batch.
        if (length < segment || batch_length + max_udp_payload > sizeof batch) send_batch();
    }
    send_batch();
    // Tells ngtcp2 when packets were last written, which its pacing uses.
    ngtcp2_conn_update_pkt_tx_time(m_conn, now);
    return true;
}

std::uint64_t QuicConnection::expiry() const {
    // A finished connection reports UINT64_MAX, so its timer never fires.
    return m_finished ? UINT64_MAX : ngtcp2_conn_get_expiry(m_conn);
}

// Timer errors such as an idle close go through `fail`; otherwise `flush` sends whatever the timer
// produced, such as retransmissions or keep-alives.
bool QuicConnection::handle_expiry(std::uint64_t now) {
    if (m_finished) return false;
    int rv = ngtcp2_conn_handle_expiry(m_conn, now);
    if (rv != 0) {
        fail(now, rv);
        return false;
    }
    return flush(now);
}

}  // namespace orvu_p2p

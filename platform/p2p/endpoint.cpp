// The endpoint: sockets, the network thread, packet routing, links to dialled peers and the
// queues shared with the caller.
//
// Sections: local addresses; links and queues; the endpoint class; the network loop; routing.

#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <netinet/udp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <deque>
#include <map>
#include <mutex>
#include <thread>
#include <unordered_map>

#include "p2p_endpoint.hpp"
#include "platform/p2p/quic_connection.hpp"

namespace orvu_p2p {

namespace {

// --- Local addresses ---

std::vector<std::string> interface_addresses(std::uint16_t port4, std::uint16_t port6) {
    // Lists the endpoint's own addresses for its ticket: each up interface's IPv4 address with
    // port4 and IPv6 address with port6 (a zero port leaves that family out), deduplicated as text
    // and capped at max_ticket_addresses. A getifaddrs failure yields an empty list.
    std::vector<std::string> out;
    ifaddrs* list = nullptr;
    if (getifaddrs(&list) != 0) return out;
    for (ifaddrs* it = list; it; it = it->ifa_next) {
        if (!it->ifa_addr || !(it->ifa_flags & IFF_UP)) continue;
        SocketAddress address;
        if (it->ifa_addr->sa_family == AF_INET && port4) {
            std::memcpy(&address.storage, it->ifa_addr, sizeof(sockaddr_in));
            reinterpret_cast<sockaddr_in*>(&address.storage)->sin_port = htons(port4);
            address.length = sizeof(sockaddr_in);
        } else if (it->ifa_addr->sa_family == AF_INET6 && port6) {
            std::memcpy(&address.storage, it->ifa_addr, sizeof(sockaddr_in6));
            auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
            // Link-local addresses need an interface name that a ticket cannot carry.
            if (IN6_IS_ADDR_LINKLOCAL(&v6->sin6_addr)) continue;
            v6->sin6_port = htons(port6);
            // Cleared so no interface index from getifaddrs stays in the copy that is turned into
            // text.
            v6->sin6_scope_id = 0;
            address.length = sizeof(sockaddr_in6);
        } else {
            continue;
        }
        // The same classify test filters a peer's ticket addresses in dial(), so only addresses
        // both sides would use are advertised.
        if (classify(address) != AddressUse::Dialable) continue;
        auto text = address.to_text();
        if (std::find(out.begin(), out.end(), text) == out.end()) out.push_back(text);
        // Stopping at 16 keeps the ticket within what parse_ticket accepts; the break still
        // reaches freeifaddrs below.
        if (out.size() == max_ticket_addresses) break;
    }
    freeifaddrs(list);
    // Loopback last: it only reaches a peer on this machine, which the other addresses reach too.
    std::stable_partition(out.begin(), out.end(), [](const std::string& a) {
        return a.rfind("127.", 0) != 0 && a.rfind("[::1]:", 0) != 0;
    });
    return out;
}

// Opens a nonblocking UDP socket of `family` bound to `port` (0 lets the kernel choose) and writes
// the address actually bound into `bound`. Returns the descriptor, or -1 after closing it on any
// failure once created.
int bind_udp(int family, bool loopback_only, std::uint16_t port, SocketAddress& bound) {
    int fd = socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    SocketAddress address;
    if (family == AF_INET) {
        auto* v4 = reinterpret_cast<sockaddr_in*>(&address.storage);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        v4->sin_addr.s_addr = htonl(loopback_only ? INADDR_LOOPBACK : INADDR_ANY);
        address.length = sizeof(sockaddr_in);
    } else {
        int one = 1;
        // IPV6_V6ONLY keeps the IPv6 socket from also claiming IPv4, so it can take the same port
        // number as the separate IPv4 socket (open() tries that first).
        setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &one, sizeof one);
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&address.storage);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        v6->sin6_addr = in6addr_any;
        address.length = sizeof(sockaddr_in6);
    }
    // Asks for 4 MiB send and receive buffers; a refusal is ignored and the socket keeps the
    // kernel's sizes.
    int size = 4 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
    if (bind(fd, address.get(), address.length) != 0) {
        close(fd);
        return -1;
    }
    // getsockname reports the port the kernel chose when 0 was asked; the length must start at the
    // full storage size.
    bound.length = sizeof bound.storage;
    if (getsockname(fd, bound.get(), &bound.length) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

std::uint16_t port_of(const SocketAddress& address) {
    return address.family() == AF_INET
               ? ntohs(reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_port)
               : ntohs(reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_port);
}

// Milliseconds to nanoseconds, the unit of monotonic_ns and of the connection limits: 5000 ms
// gives 5'000'000'000.
std::uint64_t ns(std::chrono::milliseconds ms) {
    return static_cast<std::uint64_t>(ms.count()) * 1'000'000u;
}

// --- Links and queues ---

// One dialled peer. Co-owned by the caller's table and the network thread's table, so that
// either side may forget it first.
struct Link {
    Endpoint::PeerHandle id = 0;
    EndpointAddress peer;
    // The peer's ticket addresses that parsed, are dialable and have a local socket of their
    // family. When it is empty, every round of attempts backs off at once.
    std::vector<SocketAddress> addresses;
    // Atomic because the network thread writes it while send() and link_state() read it on the
    // caller's thread.
    std::atomic<LinkState> state{LinkState::Connecting};

    // Guarded by the endpoint's lock.
    std::deque<Endpoint::Frame> queue;
    // The sum of the sizes of the frames in `queue`, length prefixes included; send() compares it
    // with outgoing_bytes.
    std::size_t queue_bytes = 0;

    // Network thread only.
    std::vector<std::uint64_t> attempts;  // connection ids still handshaking
    std::uint64_t active = 0;             // connection id carrying the stream, or 0
    // Monotonic nanoseconds when the next round of dials starts; 0 means no retry is scheduled.
    std::uint64_t retry_at = 0;
    // The wait the next back_off() uses, in nanoseconds. It is set to first_retry on a Dial
    // command and after a completed handshake, and doubles per failure up to max_retry.
    std::uint64_t backoff = 0;
};

// An entry of the shared incoming queue; `connection` keys the per-connection count that take()
// lowers when the frame leaves.
struct Incoming {
    std::uint64_t connection = 0;
    InboundFrame frame;
};

// A request from the caller's thread to the network thread. The shared pointer keeps the Link
// alive after close_peer() has erased it from m_links.
struct Command {
    enum Kind { Dial, Close } kind;
    std::shared_ptr<Link> link;
};

constexpr std::size_t in_flight_cap = 3 << 20;  // bytes handed to QUIC and not yet acknowledged
// 2.5 MiB per connection; the constructor raises it so that one maximal frame plus 4096 bytes
// always fits.
constexpr std::size_t receive_window = (5 << 20) / 2;
// Caps datagrams read from one socket per loop pass, so the other socket, the commands and the
// timers still get their turn.
constexpr int datagrams_per_wake = 256;

// --- The endpoint class ---

class EndpointImpl final : public Endpoint, public ConnectionHost {
  public:
    // Copies the protocol, frame limit and timeouts into the limits every QuicConnection is made
    // with. With max_frame_length 4 MiB the receive window becomes 4 MiB + 4096 instead of 2.5
    // MiB.
    EndpointImpl(EndpointConfig config, std::unique_ptr<TlsIdentity> identity)
        : m_config(std::move(config)), m_identity(std::move(identity)) {
        m_limits.alpn = m_config.alpn;
        m_limits.max_frame_length = m_config.max_frame_length;
        m_limits.handshake_timeout_ns = ns(m_config.handshake_timeout);
        m_limits.idle_timeout_ns = ns(m_config.idle_timeout);
        m_limits.keep_alive_ns = ns(m_config.keep_alive);
        m_limits.receive_window = std::max<std::uint64_t>(receive_window, m_config.max_frame_length + 4096);
    }

    // Sets the stop flag and wakes poll so join() returns promptly. The descriptors are closed
    // only after the thread has exited, since it polls them.
    ~EndpointImpl() override {
        m_stop = true;
        wake();
        if (m_thread.joinable()) m_thread.join();
        for (int fd : {m_fd4, m_fd6, m_event}) {
            if (fd >= 0) close(fd);
        }
    }

    // The event descriptor, the sockets and the ticket addresses must all exist before the thread
    // starts: run() polls the descriptors, and address() reads m_address without a lock.
    orvu::Result<void> open() {
        m_event = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
        if (m_event < 0) return orvu::Error::from("cannot create an event descriptor");
        // A failed IPv4 bind is fatal; the IPv6 socket below is optional.
        m_fd4 = bind_udp(AF_INET, m_config.loopback_only, 0, m_local4);
        if (m_fd4 < 0)
            return orvu::Error::from(std::string("cannot bind a UDP socket: ") + std::strerror(errno));
        if (!m_config.loopback_only) {
            // Tries the IPv4 port first so both families share one number, then any port. If both
            // fail, m_fd6 stays -1 and the endpoint works on IPv4 alone.
            m_fd6 = bind_udp(AF_INET6, false, port_of(m_local4), m_local6);
            if (m_fd6 < 0) m_fd6 = bind_udp(AF_INET6, false, 0, m_local6);
        }
        m_address.id = m_identity->key();
        if (m_config.loopback_only) {
            m_address.ip_addrs.push_back(m_local4.to_text());
        } else {
            // A zero IPv6 port makes interface_addresses leave IPv6 out.
            m_address.ip_addrs = interface_addresses(port_of(m_local4), m_fd6 >= 0 ? port_of(m_local6) : 0);
        }
        m_thread = std::thread([this] { run(); });
        return {};
    }

    const EndpointAddress& address() const override { return m_address; }

    // Runs on the caller's thread. The link is filled in and stored in m_links before the network
    // thread learns of it through a Dial command, and the handle is returned without waiting.
    // Handles start at 1 and count up.
    PeerHandle dial(const EndpointAddress& peer) override {
        auto link = std::make_shared<Link>();
        link->id = m_next_handle++;
        link->peer = peer;
        for (const auto& text : peer.ip_addrs) {
            auto parsed = parse_socket_address(text);
            if (!parsed || classify(*parsed) != AddressUse::Dialable) continue;
            // Addresses of a family without a local socket are dropped, such as every IPv6 address
            // in loopback_only mode.
            if ((parsed->family() == AF_INET && m_fd4 >= 0) || (parsed->family() == AF_INET6 && m_fd6 >= 0))
                link->addresses.push_back(*parsed);
        }
        m_links.emplace(link->id, link);
        command({Command::Dial, link});
        return link->id;
    }

    // An unknown or already closed handle does nothing. The network thread closes the link's
    // connections when it reads the Close command.
    void close_peer(PeerHandle peer) override {
        auto found = m_links.find(peer);
        if (found == m_links.end()) return;
        command({Command::Close, found->second});
        m_links.erase(found);
    }

    SendResult send(PeerHandle peer, Frame frame) override {
        // Checks the frame's own prefix: a 10-byte vector starting 06 00 00 00 is one whole 6-byte
        // frame. A prefix of 7, or a length above max_frame_length, gives Invalid.
        if (!frame || frame->size() < wire_frame::prefix_size) return SendResult::Invalid;
        const auto& bytes = *frame;
        std::size_t length =
            bytes[0] | bytes[1] << 8 | bytes[2] << 16 | static_cast<std::size_t>(bytes[3]) << 24;
        if (length != bytes.size() - wire_frame::prefix_size || length > m_config.max_frame_length)
            return SendResult::Invalid;
        auto found = m_links.find(peer);
        if (found == m_links.end()) return SendResult::NotConnected;
        Link& link = *found->second;
        // back_off() empties the queue on entering Backoff, so new frames are refused instead of
        // waiting for a connection that does not exist yet.
        if (link.state == LinkState::Backoff) return SendResult::NotConnected;
        bool was_empty = false;
        {
            std::lock_guard lock(m_lock);
            // Both caps apply: with the defaults of 128 frames or 8 MiB per peer, whichever is
            // reached first gives Full, and the frame is dropped.
            if (link.queue.size() >= m_config.outgoing_frames ||
                link.queue_bytes + bytes.size() > m_config.outgoing_bytes)
                return SendResult::Full;
            was_empty = link.queue.empty();
            link.queue_bytes += bytes.size();
            link.queue.push_back(std::move(frame));
        }
        // The thread is woken only when this frame made the queue non-empty.
        if (was_empty) wake();
        return SendResult::Queued;
    }

    LinkState link_state(PeerHandle peer) const override {
        auto found = m_links.find(peer);
        // An unknown or closed handle reports Backoff, matching send(), which answers NotConnected
        // for it.
        return found == m_links.end() ? LinkState::Backoff : found->second->state.load();
    }

    void set_accepted_keys(std::optional<std::vector<PublicKey>> keys) override {
        std::lock_guard lock(m_lock);
        m_accepted = std::move(keys);
    }

    // Frames leave oldest first, each lowering its connection's count so that connection regains
    // room in its share. If deliver() refused a frame since the last loop pass, the thread is
    // woken so parked frames are offered again.
    std::size_t take(std::vector<InboundFrame>& out, std::size_t max) override {
        std::size_t taken = 0;
        bool unpark = false;
        {
            std::lock_guard lock(m_lock);
            while (taken < max && !m_incoming.empty()) {
                auto& entry = m_incoming.front();
                if (--m_queued_per_connection[entry.connection] == 0)
                    m_queued_per_connection.erase(entry.connection);
                m_incoming_bytes -= entry.frame.bytes.size();
                out.push_back(std::move(entry.frame));
                m_incoming.pop_front();
                ++taken;
            }
            unpark = taken > 0 && m_parked_waiting;
        }
        if (unpark) wake();
        return taken;
    }

    // Drops every waiting frame and resets the counts without waking the thread; parked frames are
    // retried on its next pass.
    void clear_incoming() override {
        std::lock_guard lock(m_lock);
        m_incoming.clear();
        m_incoming_bytes = 0;
        m_queued_per_connection.clear();
    }

    void set_on_arrival(std::function<void()> on_arrival) override {
        std::lock_guard lock(m_lock);
        // Kept behind a shared pointer so deliver() can copy it under the lock and call it after
        // releasing the lock; a callback replaced meanwhile stays alive for that call.
        m_on_arrival = std::make_shared<std::function<void()>>(std::move(on_arrival));
    }

    EndpointStats stats() const override {
        // Each counter is read atomically on its own, so the five values may come from slightly
        // different moments.
        EndpointStats out;
        out.inbound_connections = m_stat_inbound;
        out.refused_connections = m_stat_refused;
        out.frames_received = m_stat_received;
        out.streams_failed = m_stat_streams_failed;
        out.parked_bytes = m_stat_parked;
        return out;
    }

    // --- ConnectionHost ---

    void send_datagram(const SocketAddress& to, std::span<const std::uint8_t> bytes) override {
        // Picks the socket of the destination's family; without an IPv6 socket an IPv6 packet is
        // dropped here.
        int fd = to.family() == AF_INET ? m_fd4 : m_fd6;
        if (fd < 0) return;
        // Media is lossy: a full socket buffer loses the packet and QUIC sends it again.
        while (sendto(fd, bytes.data(), bytes.size(), 0, to.get(), to.length) < 0 && errno == EINTR) {
        }
    }

    // `bytes` holds datagrams of `segment` bytes back to back, the last possibly shorter. With
    // segmentation offload they leave in one sendmsg carrying a UDP_SEGMENT size; otherwise one by
    // one, so 3000 bytes with segment 1200 go out as 1200, 1200 and 600.
    void send_datagrams(const SocketAddress& to, std::span<const std::uint8_t> bytes,
                        std::size_t segment) override {
        if (bytes.size() <= segment || !m_segmentation) {
            for (std::size_t at = 0; at < bytes.size(); at += segment)
                send_datagram(to, bytes.subspan(at, std::min(segment, bytes.size() - at)));
            return;
        }
        int fd = to.family() == AF_INET ? m_fd4 : m_fd6;
        if (fd < 0) return;
        iovec iov{const_cast<std::uint8_t*>(bytes.data()), bytes.size()};
        // Room for one control message carrying a 16-bit segment size, aligned as cmsghdr
        // requires.
        alignas(cmsghdr) char control[CMSG_SPACE(sizeof(std::uint16_t))] = {};
        msghdr message{};
        message.msg_name = const_cast<sockaddr*>(to.get());
        message.msg_namelen = to.length;
        message.msg_iov = &iov;
        message.msg_iovlen = 1;
        message.msg_control = control;
        message.msg_controllen = sizeof control;
        cmsghdr* header = CMSG_FIRSTHDR(&message);
        header->cmsg_level = SOL_UDP;
        header->cmsg_type = UDP_SEGMENT;
        header->cmsg_len = CMSG_LEN(sizeof(std::uint16_t));
        auto size = static_cast<std::uint16_t>(segment);
        std::memcpy(CMSG_DATA(header), &size, sizeof size);
        ssize_t sent;
        while ((sent = sendmsg(fd, &message, 0)) < 0 && errno == EINTR) {
        }
        // These errors mean the kernel or device refuses the offload. The flag stays off for the
        // rest of the endpoint's life, and this batch is sent again one datagram at a time; other
        // errors drop the batch.
        if (sent < 0 && (errno == EIO || errno == EINVAL || errno == ENOPROTOOPT)) {
            // No segmentation offload here (old kernel, or a device without checksum offload).
            m_segmentation = false;
            send_datagrams(to, bytes, segment);
        }
    }

    void register_cid(const ngtcp2_cid& cid, QuicConnection* connection) override {
        // Keyed by the id's raw bytes, so route() can look up a packet's destination id directly.
        m_cids[std::string(reinterpret_cast<const char*>(cid.data), cid.datalen)] = connection;
    }

    void unregister_cid(const ngtcp2_cid& cid) override {
        m_cids.erase(std::string(reinterpret_cast<const char*>(cid.data), cid.datalen));
    }

    // Locked because set_accepted_keys() replaces the list on the caller's thread; with no list,
    // every key is accepted.
    bool accepts_key(const PublicKey& key) override {
        std::lock_guard lock(m_lock);
        return !m_accepted || std::find(m_accepted->begin(), m_accepted->end(), key) != m_accepted->end();
    }

    // Answers false when the frame cannot be queued, setting m_parked_waiting so take() wakes the
    // thread, which then offers parked frames again through unpark(). Answers true once the frame
    // is queued.
    bool deliver(QuicConnection& connection, std::span<const std::uint8_t> frame) override {
        std::shared_ptr<std::function<void()>> notify;
        {
            std::lock_guard lock(m_lock);
            // Each inbound connection gets an equal share of the queue, so one flooding peer
            // cannot crowd out the others.
            std::size_t share =
                std::max<std::size_t>(1, m_config.incoming_frames / std::max<std::size_t>(1, m_inbound));
            // The share is the frame cap divided by the accepted connections: 128 frames and 3 of
            // them give 42 frames each. With none accepted, the divisor is 1 and one connection
            // may fill the queue.
            std::size_t& mine = m_queued_per_connection[connection.id()];
            if (m_incoming.size() >= m_config.incoming_frames || mine >= share ||
                m_incoming_bytes + frame.size() > m_config.incoming_bytes) {
                // Erases the zero entry operator[] just created, so refused connections leave no
                // counts behind.
                if (mine == 0) m_queued_per_connection.erase(connection.id());
                m_parked_waiting = true;
                return false;
            }
            ++mine;
            m_incoming_bytes += frame.size();
            // Notifies only on the empty-to-non-empty change, as on_arrival promises. The callback
            // runs after the lock is released, so it may call take().
            if (m_incoming.empty()) notify = m_on_arrival;
            m_incoming.push_back(
                {connection.id(), {*connection.peer(), connection.id(), {frame.begin(), frame.end()}}});
        }
        ++m_stat_received;
        if (notify && *notify) (*notify)();
        return true;
    }

  private:
    // Adds 1 to the eventfd counter, which makes poll return; several wakes before run() reads it
    // collapse into one pass.
    void wake() {
        std::uint64_t one = 1;
        [[maybe_unused]] auto written = write(m_event, &one, sizeof one);
    }

    void command(Command c) {
        {
            std::lock_guard lock(m_lock);
            m_commands.push_back(std::move(c));
        }
        wake();
    }

    void run();
    void read_socket(int fd, std::uint64_t now);
    void route(const SocketAddress& from, const SocketAddress& local, std::span<const std::uint8_t> datagram,
               std::uint64_t now);
    void start_attempts(Link& link, std::uint64_t now);
    void back_off(Link& link, std::uint64_t now);
    void connection_finished(QuicConnection& connection, std::uint64_t now);
    void note_handshake(QuicConnection& connection, std::uint64_t now);
    void pull_frames(Link& link, QuicConnection& connection);

    EndpointConfig m_config;
    ConnectionLimits m_limits;
    std::unique_ptr<TlsIdentity> m_identity;
    EndpointAddress m_address;
    int m_fd4 = -1, m_fd6 = -1, m_event = -1;
    SocketAddress m_local4, m_local6;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    bool m_segmentation = true;  // network thread only

    // Caller side.
    std::unordered_map<PeerHandle, std::shared_ptr<Link>> m_links;
    PeerHandle m_next_handle = 1;

    // Shared, guarded by m_lock.
    mutable std::mutex m_lock;
    std::vector<Command> m_commands;
    std::deque<Incoming> m_incoming;
    std::size_t m_incoming_bytes = 0;
    std::unordered_map<std::uint64_t, std::size_t> m_queued_per_connection;
    bool m_parked_waiting = false;
    std::size_t m_inbound = 0;  // written by the network thread under the lock
    std::optional<std::vector<PublicKey>> m_accepted;
    std::shared_ptr<std::function<void()>> m_on_arrival;

    // Network thread only.
    std::unordered_map<std::string, QuicConnection*> m_cids;
    std::map<std::uint64_t, std::unique_ptr<QuicConnection>> m_connections;
    std::unordered_map<PeerHandle, std::shared_ptr<Link>> m_net_links;
    std::map<PublicKey, std::size_t> m_inbound_per_key;
    std::map<std::uint64_t, bool> m_counted_handshake;

    std::atomic<std::uint64_t> m_stat_inbound{0}, m_stat_refused{0}, m_stat_received{0},
        m_stat_streams_failed{0}, m_stat_parked{0};
};

// --- The network loop ---

void EndpointImpl::run() {
    std::vector<std::uint64_t> finished;
    while (!m_stop) {
        std::uint64_t now = monotonic_ns();
        // With no timer due sooner, the loop still wakes at least once a second.
        std::uint64_t next = now + 1'000'000'000u;
        bool busy = false;
        for (auto& [id, connection] : m_connections) {
            next = std::min(next, connection->expiry());
            // A connection with more to write forces a zero timeout, so the pass repeats without
            // sleeping.
            busy |= connection->write_again();
        }
        for (auto& [id, link] : m_net_links) {
            if (link->retry_at) next = std::min(next, link->retry_at);
        }
        // Rounds up to whole milliseconds so poll never returns before the earliest deadline: 1.2
        // ms left gives 2.
        int timeout = busy ? 0 : next <= now ? 0 : static_cast<int>((next - now + 999'999) / 1'000'000);
        pollfd fds[3] = {{m_event, POLLIN, 0}, {m_fd4, POLLIN, 0}, {m_fd6, POLLIN, 0}};
        // The IPv6 entry is passed only when that socket exists.
        poll(fds, m_fd6 >= 0 ? 3 : 2, timeout);
        now = monotonic_ns();

        if (fds[0].revents & POLLIN) {
            std::uint64_t value = 0;
            // Reading resets the eventfd counter to zero, so the next poll can block again.
            [[maybe_unused]] auto got = ::read(m_event, &value, sizeof value);
        }
        std::vector<Command> commands;
        {
            std::lock_guard lock(m_lock);
            commands.swap(m_commands);
            // Parked frames are retried further down on every pass, so the flag can be cleared
            // whenever commands are collected.
            m_parked_waiting = false;
        }
        for (auto& c : commands) {
            if (c.kind == Command::Dial) {
                // From here the network thread co-owns the link; the first failure waits
                // first_retry.
                m_net_links[c.link->id] = c.link;
                c.link->backoff = ns(m_config.first_retry);
                start_attempts(*c.link, now);
            } else {
                // Closing a link closes its attempts and its active connection. When they finish
                // below, connection_finished finds no link and returns.
                for (auto id : c.link->attempts) {
                    if (auto found = m_connections.find(id); found != m_connections.end())
                        found->second->close(now);
                }
                if (auto found = m_connections.find(c.link->active); found != m_connections.end())
                    found->second->close(now);
                m_net_links.erase(c.link->id);
            }
        }
        if (fds[1].revents & POLLIN) read_socket(m_fd4, now);
        if (m_fd6 >= 0 && (fds[2].revents & POLLIN)) read_socket(m_fd6, now);

        std::uint64_t parked = 0;
        // Connections holding frames deliver() refused offer them again, since take() may have
        // made room.
        for (auto& [id, connection] : m_connections) {
            if (connection->parked_bytes()) connection->unpark();
            parked += connection->parked_bytes();
        }
        m_stat_parked = parked;

        for (auto& [id, link] : m_net_links) {
            // Moves the link's queued frames to its connection while bytes in flight stay under
            // in_flight_cap; the rest waits for a later pass.
            if (link->active) pull_frames(*link, *m_connections.at(link->active));
            // A due retry starts a new round of dials on every address.
            if (link->retry_at && link->retry_at <= now) {
                link->retry_at = 0;
                start_attempts(*link, now);
            }
        }
        for (auto& [id, connection] : m_connections) {
            bool alive =
                connection->expiry() <= now ? connection->handle_expiry(now) : connection->write(now);
            // note_handshake acts once per connection; m_counted_handshake records which
            // connections it has seen.
            if (alive && connection->handshake_done()) note_handshake(*connection, now);
            if (!alive || connection->finished()) finished.push_back(id);
        }
        // Connections are removed after the loop, because erasing inside it would break the
        // iteration over m_connections. connection_finished runs before the erase and may back off
        // the link.
        for (auto id : finished) {
            auto found = m_connections.find(id);
            if (found == m_connections.end()) continue;
            connection_finished(*found->second, now);
            m_connections.erase(found);
        }
        finished.clear();
    }
    // On stop, each connection is closed and then destroyed, without waiting for the peer.
    std::uint64_t now = monotonic_ns();
    for (auto& [id, connection] : m_connections) connection->close(now);
    m_connections.clear();
}

void EndpointImpl::pull_frames(Link& link, QuicConnection& connection) {
    // Frames wait in the link's queue until the connection's stream is open. They move to the
    // connection under the lock, since send() adds to the same queue.
    if (!connection.stream_open()) return;
    std::lock_guard lock(m_lock);
    while (!link.queue.empty() && connection.bytes_in_flight() < in_flight_cap) {
        link.queue_bytes -= link.queue.front()->size();
        connection.offer(std::move(link.queue.front()));
        link.queue.pop_front();
    }
}

// Dials every address of the link at once, and the first handshake to finish wins
// (note_handshake). A dial that fails locally is skipped; if none started, the link backs off at
// once.
void EndpointImpl::start_attempts(Link& link, std::uint64_t now) {
    link.state = LinkState::Connecting;
    for (const auto& address : link.addresses) {
        const SocketAddress& local = address.family() == AF_INET ? m_local4 : m_local6;
        auto connection =
            QuicConnection::dial(*this, *m_identity, m_limits, local, address, link.peer.id, now);
        if (connection.is_error()) continue;
        auto owned = connection.release_value();
        // link_id lets note_handshake and connection_finished find the link again.
        owned->link_id = link.id;
        link.attempts.push_back(owned->id());
        m_connections.emplace(owned->id(), std::move(owned));
    }
    if (link.attempts.empty()) back_off(link, now);
}

void EndpointImpl::back_off(Link& link, std::uint64_t now) {
    link.state = LinkState::Backoff;
    // With the defaults of 1 s and 30 s, successive failures wait 1, 2, 4, 8, 16, then 30 s each
    // time.
    link.retry_at = now + link.backoff;
    link.backoff = std::min(link.backoff * 2, ns(m_config.max_retry));
    // What waited for this connection is stale by the time another one exists.
    std::lock_guard lock(m_lock);
    link.queue.clear();
    link.queue_bytes = 0;
}

void EndpointImpl::note_handshake(QuicConnection& connection, std::uint64_t now) {
    // operator[] inserts false for a new id; connection_finished erases the entry.
    if (m_counted_handshake[connection.id()]) return;
    m_counted_handshake[connection.id()] = true;
    // Accepted connections count against max_inbound_per_key once their handshake proves a key.
    // With the default of 2, a third connection from one key is closed and counted as refused.
    if (connection.role() == ConnectionRole::Accepted) {
        std::size_t& count = m_inbound_per_key[*connection.peer()];
        if (count >= m_config.max_inbound_per_key) {
            ++m_stat_refused;
            connection.close(now, 2);
            return;
        }
        ++count;
        return;
    }
    auto found = m_net_links.find(connection.link_id);
    // The link was closed while this dial was still handshaking.
    if (found == m_net_links.end()) {
        connection.close(now);
        return;
    }
    Link& link = *found->second;
    std::erase(link.attempts, connection.id());
    if (link.active) {
        connection.close(now);  // another address won the race
        return;
    }
    // The first attempt to complete becomes the link's connection; the remaining attempts are
    // closed below.
    link.active = connection.id();
    link.state = LinkState::Connected;
    link.backoff = ns(m_config.first_retry);
    for (auto other : link.attempts) {
        if (auto it = m_connections.find(other); it != m_connections.end()) it->second->close(now);
    }
    link.attempts.clear();
    // Frames queued while Connecting go out in this pass instead of waiting for the next one.
    pull_frames(link, connection);
    connection.write(now);
}

void EndpointImpl::connection_finished(QuicConnection& connection, std::uint64_t now) {
    if (connection.stream_failed()) ++m_stat_streams_failed;
    // `counted` tells whether note_handshake ran for this connection. An accepted connection that
    // never reached it counts as refused, and only counted ones give back their per-key slot.
    bool counted = m_counted_handshake[connection.id()];
    m_counted_handshake.erase(connection.id());
    if (connection.role() == ConnectionRole::Accepted) {
        {
            std::lock_guard lock(m_lock);
            --m_inbound;
        }
        --m_stat_inbound;
        if (counted && connection.peer()) {
            auto it = m_inbound_per_key.find(*connection.peer());
            if (it != m_inbound_per_key.end() && it->second > 0 && --it->second == 0)
                m_inbound_per_key.erase(it);
        }
        if (!counted) ++m_stat_refused;
        return;
    }
    auto found = m_net_links.find(connection.link_id);
    if (found == m_net_links.end()) return;
    Link& link = *found->second;
    std::erase(link.attempts, connection.id());
    // Losing the active connection backs the link off, which also clears its queue.
    if (link.active == connection.id()) {
        link.active = 0;
        back_off(link, now);
    } else if (!link.active && link.attempts.empty() && !link.retry_at) {
        back_off(link, now);
    }
}

// --- Routing ---

void EndpointImpl::read_socket(int fd, std::uint64_t now) {
    // Reads until the socket is drained (any error other than EINTR ends the batch) or 256
    // datagrams were read; 64 KiB holds any UDP payload.
    const SocketAddress& local = fd == m_fd4 ? m_local4 : m_local6;
    std::uint8_t buf[65536];
    for (int i = 0; i < datagrams_per_wake; ++i) {
        SocketAddress from;
        from.length = sizeof from.storage;
        auto n = recvfrom(fd, buf, sizeof buf, 0, from.get(), &from.length);
        if (n < 0) {
            if (errno == EINTR) continue;
            return;
        }
        route(from, local, {buf, static_cast<std::size_t>(n)}, now);
    }
}

// Packets whose destination id is registered go to that connection. Anything else must decode as a
// packet that can start a connection, and becomes an accepted connection while fewer than
// max_inbound_connections are open.
void EndpointImpl::route(const SocketAddress& from, const SocketAddress& local,
                         std::span<const std::uint8_t> datagram, std::uint64_t now) {
    ngtcp2_version_cid vc{};
    // 16 is the destination id length the decoder assumes for short-header packets, which carry no
    // length field.
    if (ngtcp2_pkt_decode_version_cid(&vc, datagram.data(), datagram.size(), 16) != 0) return;
    auto found = m_cids.find(std::string(reinterpret_cast<const char*>(vc.dcid), vc.dcidlen));
    if (found != m_cids.end()) {
        found->second->read(from, datagram, now);
        return;
    }
    ngtcp2_pkt_hd header{};
    if (ngtcp2_accept(&header, datagram.data(), datagram.size()) != 0) return;
    // Read without the lock because only this thread writes m_inbound.
    if (m_inbound >= m_config.max_inbound_connections) {
        ++m_stat_refused;
        return;
    }
    auto accepted = QuicConnection::accept(*this, *m_identity, m_limits, local, from, header, now);
    if (accepted.is_error()) return;
    auto connection = accepted.release_value();
    {
        std::lock_guard lock(m_lock);
        ++m_inbound;
    }
    ++m_stat_inbound;
    // The first datagram is handed to the new connection before it is stored in m_connections.
    connection->read(from, datagram, now);
    m_connections.emplace(connection->id(), std::move(connection));
}

}  // namespace

orvu::Result<std::unique_ptr<Endpoint>> Endpoint::start(EndpointConfig config) {
    // Rejects an empty protocol name or one over 255 bytes, the most one ALPN entry can hold.
    // Every start generates a new identity, so the key changes each time.
    if (config.alpn.empty() || config.alpn.size() > 255) return orvu::Error::from("bad protocol name");
    auto identity = TRY(TlsIdentity::generate());
    auto endpoint = std::make_unique<EndpointImpl>(std::move(config), std::move(identity));
    TRY(endpoint->open());
    return std::unique_ptr<Endpoint>(std::move(endpoint));
}

}  // namespace orvu_p2p

/*
 * Exercises SyncTransport end to end over loopback: tests make one or two transports and drive
 * them only by collecting their events through Events. Pair makes a server and a client transport
 * with short retry delays, starts a listener and waits for its ListenerReady to learn the bound
 * port, from which url() builds the address. The tests cover plain and TLS round trips, the
 * invitation checks (pinned fingerprint and bearer token), the message size limit, reconnecting to
 * a server that appears late, refusal of unusable addresses, and a listener that outlives
 * malformed raw-socket clients.
 */
#include "platform/sync/sync_transport.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <arpa/inet.h>
#include <chrono>
#include <functional>

namespace orvu::sync {
namespace {

using namespace std::chrono_literals;

// Events of one transport, gathered as they come; next() waits (up to a generous limit
// that only keeps a broken build from hanging) for the first one that matches.
class Events {
  public:
    explicit Events(SyncTransport& transport) : m_transport(transport) {}

    // Returns and removes the oldest gathered event of type T whose id matches (0 matches any) and
    // that passes also. Events of other types or ids stay in m_seen for later calls, so a test can
    // wait for events in a different order from their arrival. Between scans it waits up to 100ms
    // for new events. After 20s without a match it returns nullopt, which the caller's ASSERT
    // turns into a failure.
    template <class T>
    std::optional<T> next(LinkId id, std::function<bool(const T&)> also = {}) {
        auto deadline = std::chrono::steady_clock::now() + 20s;
        while (true) {
            for (size_t i = 0; i < m_seen.size(); ++i) {
                const T* event = std::get_if<T>(&m_seen[i]);
                if (!event || (id != 0 && id_of(*event) != id) || (also && !also(*event))) continue;
                T out = *event;
                // Erasing consumes the event, so the next call for the same type and id yields the
                // following one; this is how the size test checks order.
                m_seen.erase(m_seen.begin() + static_cast<ptrdiff_t>(i));
                return out;
            }
            // The deadline is checked only after a full scan, so an event already gathered is
            // still found after the deadline has passed.
            if (std::chrono::steady_clock::now() > deadline) return std::nullopt;
            m_transport.wait_for_events(100ms);
            for (auto& e : m_transport.take_events()) m_seen.push_back(std::move(e));
        }
    }

  private:
    static LinkId id_of(const ListenerReady& e) { return e.listener; }
    static LinkId id_of(const ListenerFailed& e) { return e.listener; }
    // A LinkOpened on the accepting side carries the listener that accepted it, so a server waits
    // on its listener id and reads the new link from the event. A LinkOpened whose listener is 0
    // is matched by its own link id instead.
    static LinkId id_of(const LinkOpened& e) { return e.listener ? e.listener : e.link; }
    static LinkId id_of(const LinkMessage& e) { return e.link; }
    static LinkId id_of(const LinkClosed& e) { return e.link; }

    SyncTransport& m_transport;
    // Events taken from the transport that no next() call has claimed yet.
    std::vector<TransportEvent> m_seen;
};

// Shortens the retry backoff to between 50ms and 200ms so the reconnect tests finish quickly;
// every other limit comes from the caller.
std::unique_ptr<SyncTransport> make_transport(TransportLimits limits = {}) {
    limits.first_retry = 50ms;
    limits.longest_retry = 200ms;
    auto made = SyncTransport::create(limits);
    EXPECT_FALSE(made.is_error());
    return made.release_value();
}

// Deterministic bytes, i*7+3 truncated to 8 bits (the first three are 3, 10, 17), so two messages
// of one size compare equal only if content and order survived.
Bytes pattern(size_t size) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) out[i] = static_cast<uint8_t>(i * 7 + 3);
    return out;
}

// Members are initialised in declaration order: server and client must come before the Events that
// hold references to them.
struct Pair {
    explicit Pair(TransportLimits server_limits = {}) : server(make_transport(server_limits)) {}
    std::unique_ptr<SyncTransport> server;
    std::unique_ptr<SyncTransport> client = make_transport();
    Events server_events{*server};
    Events client_events{*client};
    LinkId listener = 0;
    uint16_t port = 0;

    // Starts a listener on the server and waits for it to be ready, keeping its port for url();
    // the port stays 0 if readiness never comes.
    uint16_t listen(ListenOptions options) {
        listener = server->listen(std::move(options));
        auto ready = server_events.next<ListenerReady>(listener);
        EXPECT_TRUE(ready.has_value());
        port = ready ? ready->port : 0;
        return port;
    }
    // Uses whatever port holds, which lets a test point the client at a port where nothing listens
    // yet.
    std::string url(const char* scheme = "ws") const {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/";
    }
};

TEST(SyncTransport, CarriesMessagesBothWaysIntactAndInOrder) {
    // Each pass builds a fresh Pair, so the ws and wss runs share no state.
    for (bool secure : {false, true}) {
        SCOPED_TRACE(secure ? "wss" : "ws");
        Pair pair;
        ListenOptions listen;
        std::optional<std::string> pin;
        // The client pins the fresh certificate's fingerprint, since without a pin a self-signed
        // certificate is refused (see the next test).
        if (secure) {
            auto identity = TlsIdentity::generate().release_value();
            pin = identity.fingerprint;
            listen.tls = identity;
        }
        pair.listen(listen);
        LinkId link = pair.client->connect({pair.url(secure ? "wss" : "ws"), pin, std::nullopt, true});
        ASSERT_TRUE(pair.client_events.next<LinkOpened>(link));
        auto accepted = pair.server_events.next<LinkOpened>(pair.listener);
        ASSERT_TRUE(accepted);

        // Sizes across wslay's and TLS's internal boundaries: empty, 7-bit, 16-bit and
        // 64-bit length forms, and more than one TLS record.
        const size_t sizes[] = {0, 1, 125, 126, 65535, 65536, 3u << 20};
        // All sends are queued before any read, so the server has to deliver them in send order;
        // 3u << 20 is 3 MiB.
        for (size_t size : sizes) pair.client->send(link, pattern(size));
        for (size_t size : sizes) {
            SCOPED_TRACE(size);
            auto got = pair.server_events.next<LinkMessage>(accepted->link);
            ASSERT_TRUE(got);
            EXPECT_EQ(got->message, pattern(size));
        }
        pair.server->send(accepted->link, pattern(1000));
        auto back = pair.client_events.next<LinkMessage>(link);
        ASSERT_TRUE(back);
        EXPECT_EQ(back->message, pattern(1000));

        // Closing one end tells the other, which (being ours to connect) tries again.
        pair.server->close(accepted->link);
        // The client sees the close on the same link id, with a retry delay, and then reopens that
        // id against the listener, which is still running.
        auto closed = pair.client_events.next<LinkClosed>(link);
        ASSERT_TRUE(closed);
        EXPECT_TRUE(closed->retry_in.has_value());
        EXPECT_TRUE(pair.client_events.next<LinkOpened>(link)) << "reconnected";
    }
}

TEST(SyncTransport, ListenerRefusesWhoeverCannotProveTheInvitation) {
    auto identity = TlsIdentity::generate().release_value();
    auto impostor = TlsIdentity::generate().release_value();
    const struct {
        const char* name;
        const char* scheme;
        std::optional<std::string> pin;
        std::optional<std::string> token;
        bool opens;
    } cases[] = {
        {"right pin and token", "wss", identity.fingerprint, "tok-123", true},
        {"wrong token", "wss", identity.fingerprint, "tok-124", false},
        {"no token", "wss", identity.fingerprint, std::nullopt, false},
        {"token as prefix", "wss", identity.fingerprint, "tok-12", false},
        {"other certificate pinned", "wss", impostor.fingerprint, "tok-123", false},
        {"pin but no TLS", "ws", identity.fingerprint, "tok-123", false},
        {"no pin: the self-signed certificate is not trusted", "wss", std::nullopt, "tok-123", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Pair pair;
        // Every case faces the same listener: TLS with identity, and the token "tok-123" required.
        pair.listen({"127.0.0.1", 0, identity, "tok-123"});
        LinkId link = pair.client->connect({pair.url(c.scheme), c.pin, c.token, true});
        if (c.opens) {
            EXPECT_TRUE(pair.client_events.next<LinkOpened>(link));
            EXPECT_TRUE(pair.server_events.next<LinkOpened>(pair.listener));
            continue;
        }
        // For wss the refusals are a 403 for the token or a pin mismatch, and both would fail the
        // same way again. The ws case checks only that the link closes.
        auto closed = pair.client_events.next<LinkClosed>(link);
        ASSERT_TRUE(closed);
        if (std::string_view(c.scheme) == "wss") {
            EXPECT_FALSE(closed->retry_in.has_value()) << closed->reason << ": trying again cannot help";
        }
        // Stops any retry the client may have scheduled before this Pair is torn down.
        pair.client->close(link);
    }
}

TEST(SyncTransport, MessageOverTheLimitEndsTheLinkWithoutReachingTheCaller) {
    TransportLimits small;
    small.max_message_bytes = 1000;
    // Only the server has the 1000-byte limit; the client sends without one.
    Pair pair(small);
    pair.listen({});
    LinkId link = pair.client->connect({pair.url(), std::nullopt, std::nullopt, false});
    ASSERT_TRUE(pair.client_events.next<LinkOpened>(link));
    auto accepted = pair.server_events.next<LinkOpened>(pair.listener);
    ASSERT_TRUE(accepted);
    pair.client->send(link, pattern(1000));
    // One byte over the limit: this message must never show up as a LinkMessage, and the link
    // closes with a reason naming the limit.
    pair.client->send(link, pattern(1001));
    auto first = pair.server_events.next<LinkMessage>(accepted->link);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->message.size(), 1000u);
    auto closed = pair.server_events.next<LinkClosed>(accepted->link);
    ASSERT_TRUE(closed);
    EXPECT_NE(closed->reason.find("limit"), std::string::npos) << closed->reason;
}

TEST(SyncTransport, KeepsTryingAnAbsentServerUntilItAppears) {
    // A port that is free now: bind, note, release.
    int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // sin_port is still 0 from value-initialisation, so the kernel picks a free port, and
    // getsockname reads it back.
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
    uint16_t port = ntohs(address.sin_port);
    ::close(probe);

    Pair pair;
    pair.port = port;
    LinkId link = pair.client->connect({pair.url(), std::nullopt, std::nullopt, true});
    // With nothing listening, each attempt fails with a retry delay; the 50–200ms backoff keeps
    // three attempts short.
    for (int attempt = 0; attempt < 3; ++attempt) {
        auto closed = pair.client_events.next<LinkClosed>(link);
        ASSERT_TRUE(closed);
        EXPECT_TRUE(closed->retry_in.has_value()) << closed->reason;
    }
    // The listener takes the same port, and the client's next retry opens the same link id.
    pair.listen({"127.0.0.1", port, std::nullopt, std::nullopt});
    EXPECT_TRUE(pair.client_events.next<LinkOpened>(link));
}

TEST(SyncTransport, RefusesWhatIsNotAWebSocketAddressOrListenAddress) {
    auto transport = make_transport();
    Events events(*transport);
    // An http URL is refused without a retry delay, since retrying cannot change the scheme.
    LinkId link = transport->connect({"http://127.0.0.1:1/", std::nullopt, std::nullopt, true});
    auto closed = events.next<LinkClosed>(link);
    ASSERT_TRUE(closed);
    EXPECT_FALSE(closed->retry_in.has_value());
    // Neither a host name, nor an out-of-range octet, nor an empty string is accepted as a listen
    // address.
    for (const char* address : {"localhost", "300.1.1.1", ""}) {
        SCOPED_TRACE(address);
        LinkId listener = transport->listen({address, 0, std::nullopt, std::nullopt});
        EXPECT_TRUE(events.next<ListenerFailed>(listener));
    }
    // A port already taken.
    LinkId first = transport->listen({});
    auto ready = events.next<ListenerReady>(first);
    ASSERT_TRUE(ready);
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(ready->port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Binding the port directly fails, which confirms the first listener really holds it.
    EXPECT_NE(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ::close(fd);
    // A second listener on a port already held reports ListenerFailed rather than ListenerReady.
    LinkId second = transport->listen({"127.0.0.1", ready->port, std::nullopt, std::nullopt});
    EXPECT_TRUE(events.next<ListenerFailed>(second));
}

TEST(SyncTransport, ListenerSurvivesGarbageAndHalfOpenClients) {
    Pair pair;
    pair.listen({});
    const std::string inputs[] = {
        "GET / HTTP/1.1\r\n\r\n",
        std::string(20000, 'x'),
        "\x16\x03\x01\x00\x05hello",
        "",
    };
    // Each raw client connects, writes its bytes (or nothing) and hangs up without finishing any
    // handshake.
    for (const auto& input : inputs) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(pair.port);
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (!input.empty()) {
            // MSG_NOSIGNAL: if the listener has already dropped the connection, send fails instead
            // of raising SIGPIPE and killing the test.
            ASSERT_GT(::send(fd, input.data(), input.size(), MSG_NOSIGNAL), 0);
        }
        ::close(fd);
    }
    // A real client still gets through afterwards.
    LinkId link = pair.client->connect({pair.url(), std::nullopt, std::nullopt, false});
    // The listener still accepts a real client after every malformed one.
    EXPECT_TRUE(pair.client_events.next<LinkOpened>(link));
}

}  // namespace
}  // namespace orvu::sync

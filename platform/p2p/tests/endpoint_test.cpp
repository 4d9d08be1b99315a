#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>

#include "p2p_endpoint.hpp"
#include "wire-frame/frame.hpp"

namespace {

using namespace orvu_p2p;
using namespace std::chrono_literals;

EndpointConfig loopback_config(std::uint32_t max_frame = 4096) {
    EndpointConfig config;
    config.alpn = "orvu-test/0";
    config.max_frame_length = max_frame;
    config.loopback_only = true;
    config.first_retry = 200ms;
    config.max_retry = 400ms;
    return config;
}

std::unique_ptr<Endpoint> start(EndpointConfig config) {
    auto endpoint = Endpoint::start(std::move(config));
    EXPECT_TRUE(endpoint.has_value()) << (endpoint ? "" : endpoint.error().message);
    return endpoint ? endpoint.release_value() : nullptr;
}

Endpoint::Frame frame_of(std::uint32_t number, std::size_t size) {
    std::vector<std::uint8_t> payload(size, static_cast<std::uint8_t>(number));
    std::memcpy(payload.data(), &number, std::min<std::size_t>(4, size));
    auto out = std::make_shared<std::vector<std::uint8_t>>();
    EXPECT_FALSE(wire_frame::append_frame(*out, payload, {1u << 30, true}).is_error());
    return out;
}

// Waits (up to a generous limit that only a broken build reaches) until `done` holds.
template <class Predicate>
bool eventually(Predicate done, std::chrono::seconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

TEST(P2pEndpoint, AdvertisesItsKeyAndAddress) {
    auto a = start(loopback_config());
    auto b = start(loopback_config());
    ASSERT_TRUE(a && b);
    EXPECT_NE(a->address().id, b->address().id);  // a fresh identity per start
    ASSERT_EQ(a->address().ip_addrs.size(), 1u);
    EXPECT_EQ(a->address().ip_addrs[0].rfind("127.0.0.1:", 0), 0u);
    auto parsed = parse_ticket(write_ticket(a->address()));
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed.value(), a->address());
}

// 10,000 frames from one endpoint to another arrive complete, in order, labelled with the
// sender's proven key; the sender only ever waits for room in its own queue.
TEST(P2pEndpoint, DeliversTenThousandFramesInOrder) {
    auto sender = start(loopback_config());
    auto receiver = start(loopback_config());
    ASSERT_TRUE(sender && receiver);
    std::mutex mutex;
    std::condition_variable arrived;
    receiver->set_on_arrival([&] { arrived.notify_one(); });

    constexpr std::uint32_t count = 10'000;
    std::vector<InboundFrame> got;
    std::thread drain([&] {
        auto deadline = std::chrono::steady_clock::now() + 60s;
        while (got.size() < count && std::chrono::steady_clock::now() < deadline) {
            if (receiver->take(got, 64) == 0) {
                std::unique_lock lock(mutex);
                arrived.wait_for(lock, 5ms);
            }
        }
    });
    auto peer = sender->dial(receiver->address());
    for (std::uint32_t i = 0; i < count;) {
        auto result = sender->send(peer, frame_of(i, 100 + i % 1100));
        ASSERT_NE(result, SendResult::Invalid);
        ASSERT_NE(result, SendResult::NotConnected);
        if (result == SendResult::Queued)
            ++i;
        else
            std::this_thread::sleep_for(100us);
    }
    drain.join();
    ASSERT_EQ(got.size(), count);
    for (std::uint32_t i = 0; i < count; ++i) {
        ASSERT_EQ(got[i].bytes.size(), 100 + i % 1100) << i;
        std::uint32_t number = 0;
        std::memcpy(&number, got[i].bytes.data(), 4);
        ASSERT_EQ(number, i);
        ASSERT_EQ(got[i].from, sender->address().id);
    }
    EXPECT_EQ(sender->link_state(peer), LinkState::Connected);
    EXPECT_EQ(receiver->stats().inbound_connections, 1u);
}

// The dialler pins the ticket's key: an endpoint at the right address with another key is
// refused, and nothing sent reaches it.
TEST(P2pEndpoint, RefusesAPeerWhoseKeyIsNotThePinnedOne) {
    auto dialler = start(loopback_config());
    auto impostor = start(loopback_config());
    auto someone = start(loopback_config());
    ASSERT_TRUE(dialler && impostor && someone);
    EndpointAddress forged = impostor->address();
    forged.id = someone->address().id;
    auto peer = dialler->dial(forged);
    dialler->send(peer, frame_of(1, 10));
    EXPECT_TRUE(eventually([&] { return dialler->link_state(peer) == LinkState::Backoff; }));
    EXPECT_EQ(dialler->send(peer, frame_of(2, 10)), SendResult::NotConnected);
    std::vector<InboundFrame> got;
    EXPECT_EQ(impostor->take(got, 64), 0u);
    EXPECT_TRUE(eventually([&] { return impostor->stats().inbound_connections == 0; }));
}

// A listener that only accepts certain keys refuses every other dialler in the handshake.
TEST(P2pEndpoint, RefusesDiallersWhoseKeyIsNotAccepted) {
    auto listener = start(loopback_config());
    auto stranger = start(loopback_config());
    auto member = start(loopback_config());
    ASSERT_TRUE(listener && stranger && member);
    listener->set_accepted_keys(std::vector<PublicKey>{member->address().id});

    auto from_stranger = stranger->dial(listener->address());
    auto from_member = member->dial(listener->address());
    EXPECT_TRUE(eventually([&] { return member->link_state(from_member) == LinkState::Connected; }));
    EXPECT_TRUE(eventually([&] { return listener->stats().refused_connections >= 1; }));
    for (int i = 0; i < 5; ++i) {
        stranger->send(from_stranger, frame_of(666, 10));
        member->send(from_member, frame_of(7, 10));
    }
    std::vector<InboundFrame> got;
    EXPECT_TRUE(eventually([&] { return listener->take(got, 64), got.size() >= 5; }));
    for (const auto& f : got) EXPECT_EQ(f.from, member->address().id);
    // In TLS 1.3 the dialler finishes its side of the handshake before the listener has
    // checked its key, so it may count itself connected until the refusal arrives.
    EXPECT_TRUE(eventually([&] { return stranger->link_state(from_stranger) != LinkState::Connected; }));
}

// At most two connections per dialling key; a third is closed after its handshake.
TEST(P2pEndpoint, LimitsConnectionsPerKey) {
    auto listener = start(loopback_config());
    auto dialler = start(loopback_config());
    ASSERT_TRUE(listener && dialler);
    std::vector<Endpoint::PeerHandle> links;
    for (int i = 0; i < 3; ++i) links.push_back(dialler->dial(listener->address()));
    EXPECT_TRUE(eventually([&] { return listener->stats().refused_connections >= 1; }));
    EXPECT_TRUE(eventually([&] { return listener->stats().inbound_connections <= 2; }));
    auto connected = [&] {
        int n = 0;
        for (auto link : links) n += dialler->link_state(link) == LinkState::Connected;
        return n;
    };
    EXPECT_TRUE(eventually([&] { return connected() <= 2; }));
}

// Past the limit of inbound connections, new diallers are not answered at all; those already
// connected carry on.
TEST(P2pEndpoint, LimitsInboundConnections) {
    auto config = loopback_config();
    config.max_inbound_connections = 2;
    auto listener = start(config);
    ASSERT_TRUE(listener);
    std::vector<std::unique_ptr<Endpoint>> diallers;
    std::vector<Endpoint::PeerHandle> links;
    for (int i = 0; i < 3; ++i) {
        diallers.push_back(start(loopback_config()));
        ASSERT_TRUE(diallers.back());
        links.push_back(diallers.back()->dial(listener->address()));
        if (i < 2) {
            ASSERT_TRUE(eventually(
                [&] { return diallers.back()->link_state(links.back()) == LinkState::Connected; }));
        }
    }
    EXPECT_TRUE(eventually([&] { return listener->stats().refused_connections >= 1; }));
    EXPECT_EQ(listener->stats().inbound_connections, 2u);
    EXPECT_NE(diallers[2]->link_state(links[2]), LinkState::Connected);
    EXPECT_EQ(diallers[0]->send(links[0], frame_of(1, 10)), SendResult::Queued);
    std::vector<InboundFrame> got;
    EXPECT_TRUE(eventually([&] { return listener->take(got, 64), !got.empty(); }));
}

// An address where nothing answers costs one handshake timeout, then the link backs off and
// tries again later; frames offered meanwhile are refused rather than piling up.
TEST(P2pEndpoint, SilentAddressTimesOutAndBacksOff) {
    int silent = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(silent, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(silent, reinterpret_cast<sockaddr*>(&address), &length);

    auto config = loopback_config();
    config.handshake_timeout = 200ms;
    config.first_retry = 100ms;
    auto dialler = start(config);
    auto someone = start(loopback_config());
    ASSERT_TRUE(dialler && someone);
    EndpointAddress nobody{
        someone->address().id, {"127.0.0.1:" + std::to_string(ntohs(address.sin_port))}, {}};
    auto link = dialler->dial(nobody);
    EXPECT_EQ(dialler->send(link, frame_of(1, 10)), SendResult::Queued);  // waits for the first attempt
    EXPECT_TRUE(eventually([&] { return dialler->link_state(link) == LinkState::Backoff; }));
    EXPECT_EQ(dialler->send(link, frame_of(2, 10)), SendResult::NotConnected);
    EXPECT_TRUE(
        eventually([&] { return dialler->link_state(link) == LinkState::Connecting; }));  // tried again
    close(silent);
}

// Keep-alive packets hold an idle connection open past the idle timeout.
TEST(P2pEndpoint, KeepAliveHoldsAnIdleConnection) {
    auto config = loopback_config();
    config.idle_timeout = 1500ms;
    config.keep_alive = 200ms;
    auto listener = start(config);
    auto dialler = start(config);
    ASSERT_TRUE(listener && dialler);
    auto link = dialler->dial(listener->address());
    std::vector<InboundFrame> before, after;
    ASSERT_TRUE(eventually([&] {
        dialler->send(link, frame_of(4, 10));
        return listener->take(before, 64), !before.empty();
    }));
    std::this_thread::sleep_for(3s);
    ASSERT_EQ(dialler->send(link, frame_of(5, 10)), SendResult::Queued);
    auto is_last = [](const InboundFrame& f) { return f.bytes[0] == 5; };
    EXPECT_TRUE(eventually(
        [&] { return listener->take(after, 64), std::any_of(after.begin(), after.end(), is_last); }));
    auto last = std::find_if(after.begin(), after.end(), is_last);
    ASSERT_NE(last, after.end());
    EXPECT_EQ(last->connection, before.front().connection);  // the same connection, not a new one
}

// A peer that floods frames above the receiver's limit loses its connection at the first one;
// nothing of those frames is stored and the receiver keeps serving others.
TEST(P2pEndpoint, OversizedFramesEndTheStreamWithoutBeingStored) {
    auto receiver = start(loopback_config(1024));
    auto flooder = start(loopback_config(1 << 20));
    auto honest = start(loopback_config(1024));
    ASSERT_TRUE(receiver && flooder && honest);
    auto flood = flooder->dial(receiver->address());
    ASSERT_TRUE(eventually([&] { return flooder->link_state(flood) == LinkState::Connected; }));
    for (int i = 0; i < 200; ++i) flooder->send(flood, frame_of(9, 256 * 1024));
    EXPECT_TRUE(eventually([&] { return receiver->stats().streams_failed >= 1; }));
    EXPECT_EQ(receiver->stats().parked_bytes, 0u);

    auto fine = honest->dial(receiver->address());
    ASSERT_TRUE(eventually([&] { return honest->link_state(fine) == LinkState::Connected; }));
    honest->send(fine, frame_of(1, 1000));
    std::vector<InboundFrame> got;
    EXPECT_TRUE(eventually([&] { return receiver->take(got, 64), !got.empty(); }));
    for (const auto& f : got) EXPECT_EQ(f.from, honest->address().id);
}

// With two peers sending flat out into a receiver that takes only now and then, each peer's
// frames fill only its share of the incoming queue: neither crowds out the other.
TEST(P2pEndpoint, SharesTheIncomingQueueFairly) {
    auto receiver = start(loopback_config());
    auto loud = start(loopback_config());
    auto quiet = start(loopback_config());
    ASSERT_TRUE(receiver && loud && quiet);
    auto from_loud = loud->dial(receiver->address());
    auto from_quiet = quiet->dial(receiver->address());
    ASSERT_TRUE(eventually([&] {
        return loud->link_state(from_loud) == LinkState::Connected &&
               quiet->link_state(from_quiet) == LinkState::Connected;
    }));
    for (std::uint32_t i = 0; i < 1000; ++i) loud->send(from_loud, frame_of(i, 1000));
    EXPECT_TRUE(eventually([&] { return receiver->stats().parked_bytes > 0; }));
    for (std::uint32_t i = 0; i < 10; ++i) quiet->send(from_quiet, frame_of(i, 100));
    // Nothing is taken yet: the quiet peer's ten frames get in although the loud one has already
    // filled its half of the 128 places and keeps offering more.
    EXPECT_TRUE(eventually([&] { return receiver->stats().frames_received == 64 + 10; }));
    std::vector<InboundFrame> got;
    receiver->take(got, 128);
    auto count_from = [&](const auto& endpoint) {
        return std::count_if(got.begin(), got.end(),
                             [&](const auto& f) { return f.from == endpoint->address().id; });
    };
    EXPECT_EQ(count_from(quiet), 10);
    // Without shares the loud peer would hold the whole queue and the quiet one none of it.
    EXPECT_EQ(count_from(loud), 64);
}

// A receiver that stops taking holds at most its queue; the sender is slowed by flow control
// and its own bounded queue, and everything queued arrives once the receiver takes again.
TEST(P2pEndpoint, SlowReceiverStaysBounded) {
    auto config = loopback_config(64 * 1024);
    auto receiver = start(config);
    auto sender = start(config);
    ASSERT_TRUE(receiver && sender);
    auto peer = sender->dial(receiver->address());
    ASSERT_TRUE(eventually([&] { return sender->link_state(peer) == LinkState::Connected; }));
    std::size_t queued = 0, full = 0;
    for (std::uint32_t i = 0; i < 2000; ++i) {
        auto result = sender->send(peer, frame_of(i, 32 * 1024));
        queued += result == SendResult::Queued;
        full += result == SendResult::Full;
        if (i % 100 == 0) std::this_thread::sleep_for(2ms);
    }
    EXPECT_GT(full, 0u);
    std::this_thread::sleep_for(200ms);
    auto stats = receiver->stats();
    EXPECT_LE(stats.parked_bytes, 3u << 20);
    std::vector<InboundFrame> got;
    EXPECT_TRUE(eventually([&] { return receiver->take(got, 64), got.size() == queued; }));
    std::uint32_t last = 0;
    for (std::size_t i = 0; i < got.size(); ++i) {
        std::uint32_t number = 0;
        std::memcpy(&number, got[i].bytes.data(), 4);
        if (i) {
            EXPECT_GT(number, last);
        }
        last = number;
    }
}

}  // namespace

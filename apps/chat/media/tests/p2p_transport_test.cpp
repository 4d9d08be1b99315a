/*
 * Exercises P2pTransport endpoints bound to loopback: a two-way stream of 10,000 packets per side,
 * checked for loss, order, sender, peer key and connection; the rules of connect, the bounded
 * memory of bad tickets and retain_peers; the refusal of a peer that dials in uninvited; and the
 * dropping of undecodable frames. Every test starts its own endpoints through start(), which
 * records a failure and yields null when an endpoint cannot start. Delivery is asynchronous, so
 * the tests poll with eventually() or a deadline loop instead of reading once.
 */
#include "apps/chat/media/p2p_transport.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "apps/chat/media/receive_order.hpp"

namespace {

using namespace chat::media;
using namespace std::chrono_literals;

std::unique_ptr<P2pTransport> start() {
    auto transport = P2pTransport::start({.loopback_only = true});
    EXPECT_TRUE(transport.has_value()) << (transport ? "" : transport.error().message);
    return transport ? transport.release_value() : nullptr;
}

// Checks done before the clock, once a millisecond, so it returns true as soon as done holds and
// false only after a false check past limit (20 s by default).
template <class Predicate>
bool eventually(Predicate done, std::chrono::seconds limit = 20s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

// The peer's key in text form, the same form ReceivedPacket::peer carries.
std::string key_of(const P2pTransport& transport) {
    return transport.endpoint().address().id.to_text();
}

// Both directions at once, 10,000 packets each, as two call participants would: every packet
// arrives, in order, from the key of the connection that carried it.
TEST(P2pTransport, TwoEndpointsExchangeTenThousandPacketsEachInOrder) {
    auto alice = start();
    auto bob = start();
    ASSERT_TRUE(alice && bob);
    // Each side connects to the other: a connection arriving from a ticket never passed to connect
    // is refused, as HearsOnlyPeersItConnectedTo checks.
    ASSERT_TRUE(alice->connect(bob->ticket()));
    ASSERT_TRUE(bob->connect(alice->ticket()));

    constexpr std::uint64_t count = 10'000;
    struct Side {
        P2pTransport* self;
        std::string user;
        std::uint64_t sent = 0;
        std::vector<ReceivedPacket> got;
    } sides[] = {{alice.get(), "u_alice"}, {bob.get(), "u_bob"}};
    auto deadline = std::chrono::steady_clock::now() + 60s;
    // Each round gives every side a burst of at most 32 sends, then drains what arrived; a send
    // that returns false ends the burst, and the same sequence is tried next round. The loop
    // sleeps 100 µs only in a round with nothing sent or received, and gives up after 60 s, after
    // which the size checks fail.
    while ((sides[0].got.size() < count || sides[1].got.size() < count) &&
           std::chrono::steady_clock::now() < deadline) {
        bool idle = true;
        for (auto& side : sides) {
            for (int burst = 0; burst < 32 && side.sent < count; ++burst) {
                // Sequence counts from zero, timestamp is sequence × 20, and the 160 payload bytes
                // all hold the sequence's low byte: packet 300 has timestamp 6000 and bytes of 44,
                // so a misplaced payload shows up.
                MediaPacket packet{MediaKind::Microphone, side.sent, side.sent * 20, side.user,
                                   std::vector<std::uint8_t>(160, static_cast<std::uint8_t>(side.sent))};
                if (!side.self->send(packet)) break;
                ++side.sent;
                idle = false;
            }
            auto drained = side.self->drain();
            idle &= drained.empty();
            for (auto& p : drained) side.got.push_back(std::move(p));
        }
        if (idle) std::this_thread::sleep_for(100us);
    }
    // Received packet i must have sequence i, so none may be lost, repeated or reordered; all must
    // come over one non-zero connection, carry the other side's user and key, and pass
    // ReceiveOrder in turn.
    for (int s = 0; s < 2; ++s) {
        SCOPED_TRACE(sides[s].user);
        const auto& other = sides[1 - s];
        ASSERT_EQ(sides[s].got.size(), count);
        ReceiveOrder order;
        for (std::uint64_t i = 0; i < count; ++i) {
            const auto& r = sides[s].got[i];
            ASSERT_EQ(r.packet.sequence, i);
            ASSERT_EQ(r.packet.sender, other.user);
            ASSERT_EQ(r.peer, key_of(*other.self));
            ASSERT_NE(r.connection, 0u);
            ASSERT_EQ(r.connection, sides[s].got[0].connection);
            ASSERT_EQ(r.packet.payload, std::vector<std::uint8_t>(160, static_cast<std::uint8_t>(i)));
            ASSERT_TRUE(
                order.accept(r.packet.sender, r.packet.kind, r.packet.sequence, r.packet.timestamp_ms));
        }
    }
}

TEST(P2pTransport, ConnectRules) {
    auto alice = start();
    auto bob = start();
    ASSERT_TRUE(alice && bob);
    // A ticket of one's own is refused; connecting twice to the same ticket succeeds both times
    // yet leaves one peer.
    EXPECT_FALSE(alice->connect(alice->ticket()));
    EXPECT_TRUE(alice->connect(bob->ticket()));
    EXPECT_TRUE(alice->connect(bob->ticket()));
    EXPECT_EQ(alice->peer_count(), 1u);

    // Tickets that cannot be used are refused, remembered, and the memory of them is bounded.
    std::string own_key_elsewhere = R"({"id":")" + key_of(*alice) + R"(","addrs":[{"Ip":"127.0.0.1:9"}]})";
    std::string relay_only = R"({"id":")" + key_of(*bob) + R"(","addrs":[{"Relay":"https://r.example/"}]})";
    for (const std::string& junk : {std::string("sim://local"), std::string("{}"), own_key_elsewhere,
                                    relay_only, std::string(5000, '{')}) {
        EXPECT_FALSE(alice->connect(junk));
        EXPECT_FALSE(alice->connect(junk));
    }
    for (int i = 0; i < 1000; ++i) EXPECT_FALSE(alice->connect("junk " + std::to_string(i)));
    EXPECT_LE(alice->remembered_bad_tickets(), 64u);
    EXPECT_EQ(alice->peer_count(), 1u);

    // An empty list to retain drops every peer, after which send has no one to send to and returns
    // false.
    std::vector<std::string> none;
    alice->retain_peers(none);
    EXPECT_EQ(alice->peer_count(), 0u);
    EXPECT_FALSE(alice->send({MediaKind::Microphone, 0, 0, "u_alice", {1}}));  // nobody to send to
}

// Someone who dials in but whose ticket we never connected to (not in our call) is refused,
// and stops being heard as soon as we forget its ticket.
TEST(P2pTransport, HearsOnlyPeersItConnectedTo) {
    auto alice = start();
    auto bob = start();
    auto mallory = start();
    ASSERT_TRUE(alice && bob && mallory);
    ASSERT_TRUE(alice->connect(bob->ticket()));
    ASSERT_TRUE(bob->connect(alice->ticket()));
    ASSERT_TRUE(mallory->connect(alice->ticket()));

    std::vector<ReceivedPacket> got;
    // Bob's sequence grows with each round; mallory's packets name u_bob as sender, yet every
    // packet alice keeps must carry bob's key, since the peer comes from the connection and not
    // from the packet.
    EXPECT_TRUE(eventually([&] {
        bob->send({MediaKind::Microphone, got.size() + 1, 0, "u_bob", {1}});
        mallory->send({MediaKind::Microphone, 1, 0, "u_bob", {6, 6, 6}});  // claims to be bob
        for (auto& p : alice->drain()) got.push_back(std::move(p));
        return got.size() >= 5;
    }));
    for (const auto& p : got) EXPECT_EQ(p.peer, key_of(*bob));
    EXPECT_TRUE(eventually([&] { return alice->endpoint().stats().refused_connections >= 1; }));
}

// Frames that are not media packets are dropped one by one; the stream keeps being read.
TEST(P2pTransport, DropsMalformedPacketsAndReadsOn) {
    auto alice = start();
    ASSERT_TRUE(alice);
    // A bare endpoint with the media ALPN and frame limit, so alice accepts its connection, while
    // it writes frames without P2pTransport's packet encoding.
    orvu_p2p::EndpointConfig config;
    config.alpn = std::string(media_alpn);
    config.max_frame_length = media_framing.max_frame_length;
    config.loopback_only = true;
    auto raw = orvu_p2p::Endpoint::start(config);
    ASSERT_TRUE(raw.has_value());
    auto& sender = *raw.value();
    ASSERT_TRUE(alice->connect(orvu_p2p::write_ticket(sender.address())));
    auto peer = sender.dial(orvu_p2p::parse_ticket(alice->ticket()).value());

    auto frame = [](std::vector<std::uint8_t> bytes) {
        auto out = std::make_shared<std::vector<std::uint8_t>>();
        EXPECT_FALSE(wire_frame::append_frame(*out, bytes, media_framing).is_error());
        return out;
    };
    // Frames go out in order: a good packet with one extra byte, an empty frame, three stray
    // bytes, then the good packet. Only the last decodes, so a single received packet with
    // sequence 1 shows the earlier three were dropped and the stream was read on.
    auto good = encode_packet({MediaKind::Camera, 1, 33, "u_raw", {1, 2, 3}}).value();
    auto trailing = good;
    trailing.push_back(0);
    // Sending waits for the link, so each send can report Queued.
    ASSERT_TRUE(eventually([&] { return sender.link_state(peer) == orvu_p2p::LinkState::Connected; }));
    for (auto& bytes : {trailing, std::vector<std::uint8_t>{}, std::vector<std::uint8_t>{9, 9, 9}, good})
        ASSERT_EQ(sender.send(peer, frame(bytes)), orvu_p2p::SendResult::Queued);
    std::vector<ReceivedPacket> got;
    EXPECT_TRUE(eventually([&] {
        for (auto& p : alice->drain()) got.push_back(std::move(p));
        return !got.empty();
    }));
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(got[0].packet.sequence, 1u);
    EXPECT_EQ(got[0].peer, sender.address().id.to_text());
}

}  // namespace

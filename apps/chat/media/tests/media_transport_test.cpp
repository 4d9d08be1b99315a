/*
 * Tests the loopback transport's queue and bookkeeping, the publisher's numbering, timestamps and
 * stop limits, and the receive order rule, all through public calls with no network. Loopback
 * sends come back from its own drain(), so the publisher tests read back exactly what they
 * published.
 */
#include <gtest/gtest.h>

#include <limits>

#include "apps/chat/media/loopback_transport.hpp"
#include "apps/chat/media/media_publisher.hpp"
#include "apps/chat/media/receive_order.hpp"

namespace {

using namespace chat::media;

// The timestamp is sequence times 20, which is the audio step of timestamp_for. The sender
// defaults to "u_me".
MediaPacket packet(std::uint64_t sequence, std::string sender = "u_me") {
    return {MediaKind::Microphone, sequence, sequence * 20, std::move(sender), {1, 2}};
}

// Shows that the loopback queue holds 128 packets, refuses the 129th, and hands out at most 64 per
// drain, oldest first.
TEST(LoopbackTransport, QueuesUpTo128AndDrains64InOrder) {
    LoopbackTransport transport;
    int wakes = 0;
    transport.set_on_arrival([&] { ++wakes; });
    EXPECT_EQ(transport.ticket(), "sim://local");
    // The loopback transport accepts any ticket.
    EXPECT_TRUE(transport.connect("anything"));
    for (std::uint64_t i = 0; i < 128; ++i) ASSERT_TRUE(transport.send(packet(i)));
    EXPECT_FALSE(transport.send(packet(128)));
    // The callback fired once because the queue went from empty to non-empty only once across the
    // 128 sends.
    EXPECT_EQ(wakes, 1);

    auto first = transport.drain();
    ASSERT_EQ(first.size(), 64u);
    auto second = transport.drain();
    ASSERT_EQ(second.size(), 64u);
    EXPECT_TRUE(transport.drain().empty());
    for (std::uint64_t i = 0; i < 64; ++i) {
        EXPECT_EQ(first[i].packet.sequence, i);
        EXPECT_EQ(second[i].packet.sequence, 64 + i);
        // Loopback packets carry an empty peer, since they are our own.
        EXPECT_TRUE(first[i].peer.empty());
    }
}

TEST(LoopbackTransport, DropsInvalidPacketsAndClearsOnRequest) {
    LoopbackTransport transport;
    // An empty sender, a 257-byte sender and a payload one byte over the limit are each refused by
    // send(), and none of them is queued.
    EXPECT_FALSE(transport.send(packet(0, "")));
    EXPECT_FALSE(transport.send(packet(0, std::string(257, 'u'))));
    auto big = packet(0);
    big.payload.resize(max_payload_length + 1);
    EXPECT_FALSE(transport.send(big));
    EXPECT_TRUE(transport.drain().empty());

    ASSERT_TRUE(transport.send(packet(1)));
    // The packet queued by the previous send is thrown away before any drain sees it.
    transport.clear_incoming();
    EXPECT_TRUE(transport.drain().empty());
}

TEST(LoopbackTransport, KeepsPublishAndSubscribeBookkeepingWithoutDuplicates) {
    LoopbackTransport transport;
    transport.publish(MediaKind::Microphone);
    transport.publish(MediaKind::Camera);
    // The repeated publish is ignored, so the single unpublish of Camera leaves exactly one
    // Microphone entry.
    transport.publish(MediaKind::Microphone);
    transport.unpublish(MediaKind::Camera);
    EXPECT_EQ(transport.published(), std::vector<MediaKind>{MediaKind::Microphone});
    transport.subscribe("u_a", MediaKind::Microphone);
    transport.subscribe("u_a", MediaKind::Microphone);
    transport.subscribe("u_a", MediaKind::Camera);
    // The repeated subscribe is ignored, which leaves (u_a, Microphone) and (u_a, Camera).
    EXPECT_EQ(transport.subscriptions().size(), 2u);
}

TEST(MediaPublisher, NumbersPacketsFromZeroAndStampsThem) {
    LoopbackTransport transport;
    MediaPublisher publisher;
    for (int i = 0; i < 3; ++i) {
        auto kind = i == 1 ? MediaKind::Camera : MediaKind::Microphone;
        // The timestamp is taken from the counter before publish() uses it up. Counters 0, 1 and 2
        // give 0 for audio, 33 for video, then 2 times 20, which is 40, for audio.
        auto ts = MediaPublisher::timestamp_for(kind, publisher.counter());
        EXPECT_EQ(publisher.publish(transport, "u_me", kind, ts, {1}).result, PublishResult::Sent);
    }
    auto got = transport.drain();
    ASSERT_EQ(got.size(), 3u);
    EXPECT_EQ(got[0].packet.sequence, 0u);
    EXPECT_EQ(got[0].packet.timestamp_ms, 0u);
    EXPECT_EQ(got[1].packet.sequence, 1u);
    EXPECT_EQ(got[1].packet.timestamp_ms, 33u);
    EXPECT_EQ(got[2].packet.timestamp_ms, 40u);
    // Half of the maximum times 33 would overflow, so the result saturates at the maximum.
    EXPECT_EQ(MediaPublisher::timestamp_for(MediaKind::Camera, std::numeric_limits<std::uint64_t>::max() / 2),
              std::numeric_limits<std::uint64_t>::max());
    publisher.reset();
    EXPECT_EQ(publisher.counter(), 0u);
}

TEST(MediaPublisher, OversizedPayloadStopsOnlyItsKind) {
    LoopbackTransport transport;
    transport.publish(MediaKind::Microphone);
    transport.publish(MediaKind::Camera);
    MediaPublisher publisher;
    // 3'000'000 bytes is over the 2'097'152-byte limit, so the call only unpublishes Camera.
    // Microphone stays published, no sequence number is used and nothing is queued.
    auto outcome =
        publisher.publish(transport, "u_me", MediaKind::Camera, 0, std::vector<std::uint8_t>(3'000'000));
    EXPECT_EQ(outcome.result, PublishResult::Oversized);
    EXPECT_EQ(outcome.notice,
              "Camera stopped: encoded frame (3000000 bytes) exceeds Chat's 2097152 byte media limit");
    EXPECT_EQ(transport.published(), std::vector<MediaKind>{MediaKind::Microphone});
    EXPECT_EQ(publisher.counter(), 0u);  // no number used
    EXPECT_TRUE(transport.drain().empty());
    // Exactly at the limit is fine.
    EXPECT_EQ(publisher
                  .publish(transport, "u_me", MediaKind::ScreenSharing, 0,
                           std::vector<std::uint8_t>(max_payload_length))
                  .result,
              PublishResult::Sent);
}

TEST(MediaPublisher, SequenceLimitStopsAllMediaUntilReset) {
    LoopbackTransport transport;
    for (auto k : {MediaKind::Microphone, MediaKind::Camera, MediaKind::ScreenSharing}) transport.publish(k);
    MediaPublisher publisher;
    // A counter already at the uint64 maximum counts as having no number left.
    publisher.set_counter(std::numeric_limits<std::uint64_t>::max());
    // The second call shows the state holds, and it returns the same notice again.
    for (int i = 0; i < 2; ++i) {
        auto outcome = publisher.publish(transport, "u_me", MediaKind::Microphone, 0, {1});
        EXPECT_EQ(outcome.result, PublishResult::SequenceExhausted);
        EXPECT_EQ(outcome.notice,
                  "Media stopped: stream sequence limit reached. Leave and rejoin to restart it.");
    }
    EXPECT_TRUE(transport.published().empty());
    EXPECT_TRUE(transport.drain().empty());
    // Only reset() lifts the stop: afterwards the same call is sent.
    publisher.reset();
    EXPECT_EQ(publisher.publish(transport, "u_me", MediaKind::Microphone, 0, {1}).result,
              PublishResult::Sent);
}

// The steps run in order and each one depends on positions left by the earlier ones. After 9,
// sequence 0 at timestamp 20 is stale because 0 is at most 9. Sequence 0 at timestamp 0 restarts
// the stream, 1 is then newer, and a second 0/0 is accepted again as a restart.
TEST(ReceiveOrder, AcceptsOnlyNewerPacketsPerStream) {
    ReceiveOrder order;
    const struct {
        const char* name;
        const char* sender;
        MediaKind kind;
        std::uint64_t sequence, timestamp;
        bool want;
    } steps[] = {
        {"first_packet_any_number", "u_a", MediaKind::Microphone, 7, 140, true},
        {"duplicate", "u_a", MediaKind::Microphone, 7, 140, false},
        {"late", "u_a", MediaKind::Microphone, 6, 120, false},
        {"newer", "u_a", MediaKind::Microphone, 9, 180, true},
        {"other_kind_own_position", "u_a", MediaKind::Camera, 8, 264, true},
        {"other_sender_own_position", "u_b", MediaKind::Microphone, 1, 20, true},
        {"zero_with_time_is_stale", "u_a", MediaKind::Microphone, 0, 20, false},
        {"restart_at_zero_zero", "u_a", MediaKind::Microphone, 0, 0, true},
        {"after_restart_counts_again", "u_a", MediaKind::Microphone, 1, 20, true},
        {"restart_repeats_are_kept", "u_a", MediaKind::Microphone, 0, 0, true},
    };
    for (const auto& s : steps) {
        SCOPED_TRACE(s.name);
        EXPECT_EQ(order.accept(s.sender, s.kind, s.sequence, s.timestamp), s.want);
    }
}

TEST(ReceiveOrder, ForgettingASenderHearsItAtOnce) {
    ReceiveOrder order;
    ASSERT_TRUE(order.accept("u_a", MediaKind::Microphone, 500, 10000));
    ASSERT_TRUE(order.accept("u_a", MediaKind::Camera, 501, 16533));
    ASSERT_TRUE(order.accept("u_b", MediaKind::Microphone, 3, 60));
    // Both of u_a's streams are erased, leaving only u_b's.
    order.forget_sender("u_a");
    EXPECT_EQ(order.stream_count(), 1u);
    // A rejoining sender is heard at any number once it has been forgotten.
    EXPECT_TRUE(order.accept("u_a", MediaKind::Microphone, 2, 40));  // rejoined without a 0/0 packet seen
    // u_b still has position 3, so 2 is late and is dropped.
    EXPECT_FALSE(order.accept("u_b", MediaKind::Microphone, 2, 40));
    order.clear();
    EXPECT_EQ(order.stream_count(), 0u);
}

}  // namespace

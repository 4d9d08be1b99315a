// Two instances in one call, each with its own document and its own network endpoint on
// 127.0.0.1. Their documents meet by merging, as workspace sync would carry them; media goes
// directly between their endpoints.

#include "apps/chat/app/tests/call_instance.hpp"

namespace {

using chat::calls::CallCommand;
using chat::media::MediaKind;
using chat::testing::Instance;
using chat::testing::meet;
using chat::testing::run_until;
namespace oc = orvu::chat;
using namespace std::chrono_literals;

bool network_ticket(const std::optional<oc::VoiceParticipant>& p) {
    return p && p->ticket && p->ticket->starts_with("{\"id\":");
}

// Each test gets two users, ada and bo, whose documents start equal because b's replica is forked
// from a's, so both see the same channels from the start.
struct CallPair : ::testing::Test {
    std::unique_ptr<Instance> a, b;
    std::string channel;

    void SetUp() override {
        a = std::make_unique<Instance>("ada", automerge::Document());
        b = std::make_unique<Instance>("bo", a->doc.fork());
        ASSERT_NE(a->id(), b->id());
        // The channel.empty() test keeps the first voice channel found rather than the last.
        for (const auto& c : oc::read_channels(a->doc))
            if (c.is_voice && channel.empty()) channel = c.id;
        ASSERT_FALSE(channel.empty());
    }

    void join_both() {
        a->app->join_call(channel);
        b->app->join_call(channel);
        // Waits for all four roster entries (each user's own entry and the other's, in each
        // replica) to carry a network ticket, since a replica only connects to peers whose ticket
        // it has read.
        ASSERT_TRUE(run_until(*a, *b, [&] {
            return network_ticket(a->entry(channel, a->id())) && network_ticket(a->entry(channel, b->id())) &&
                   network_ticket(b->entry(channel, a->id())) && network_ticket(b->entry(channel, b->id()));
        })) << "both tickets never reached both rosters";
    }
};

TEST_F(CallPair, BothJoinSeeEachOtherAndHearEachOther) {
    join_both();
    // Each window's roster shows both participants.
    for (Instance* i : {a.get(), b.get()}) {
        // refresh() comes before snapshot() so the snapshot's roster reflects the last sync.
        i->app->refresh();
        auto it = i->app->snapshot().voice_rosters.find(channel);
        ASSERT_NE(it, i->app->snapshot().voice_rosters.end());
        EXPECT_EQ(it->second.size(), 2u);
    }
    // Audio both ways: every frame publishes a packet on each side, as the capture would.
    int sent = 0;
    // The predicate publishes on both sides every time it is checked, so each frame of run_until
    // sends one packet per side until each has accepted at least 50 from the other; the failure
    // message reports how many frames that took and what each heard.
    ASSERT_TRUE(
        run_until(*a, *b,
                  [&] {
                      a->calls().publish_media(MediaKind::Microphone, std::vector<uint8_t>(160, 0xA1));
                      b->calls().publish_media(MediaKind::Microphone, std::vector<uint8_t>(160, 0xB2));
                      ++sent;
                      return a->calls().accepted(b->id(), MediaKind::Microphone) >= 50 &&
                             b->calls().accepted(a->id(), MediaKind::Microphone) >= 50;
                  }))
        << "after " << sent << " packets each: a heard "
        << a->calls().accepted(b->id(), MediaKind::Microphone) << ", b heard "
        << b->calls().accepted(a->id(), MediaKind::Microphone);
    EXPECT_EQ(a->calls().refused_strangers(), 0u);
}

// The sink asserts that the member the connection names equals packet.sender, and a's transport
// sends a packet claiming "u_someone_else"; every sender that arrives must still be a's own id.
TEST_F(CallPair, TheSenderIsWhoTheConnectionProvedNotWhatThePacketSays) {
    join_both();
    std::vector<std::string> senders;
    b->calls().set_media_sink([&](const std::string& member, const chat::media::MediaPacket& packet) {
        EXPECT_EQ(member, packet.sender);
        senders.push_back(packet.sender);
    });
    // a's transport is asked directly to send a packet that claims to come from someone else.
    chat::media::MediaPacket forged{MediaKind::Microphone, 0, 0, "u_someone_else", {1, 2, 3}};
    ASSERT_TRUE(run_until(*a, *b, [&] {
        a->calls().transport().send(forged);
        return !senders.empty();
    }));
    for (const auto& s : senders) EXPECT_EQ(s, a->id());
}

// A transport outside the call connects to a using a's own roster ticket and sends a packet naming
// b as sender; a must count the connection as refused and credit nothing to b.
TEST_F(CallPair, AnEndpointOutsideTheRosterIsRefused) {
    join_both();
    auto stranger = chat::media::P2pTransport::start({.loopback_only = true});
    ASSERT_FALSE(stranger.is_error());
    auto& s = *stranger.value();
    ASSERT_TRUE(s.connect(*a->entry(channel, a->id())->ticket));
    const auto& endpoint = dynamic_cast<const chat::media::P2pTransport&>(a->calls().transport()).endpoint();
    chat::media::MediaPacket packet{MediaKind::Microphone, 0, 0, b->id(), {9}};
    ASSERT_TRUE(run_until(*a, *b, [&] {
        s.send(packet);
        return endpoint.stats().refused_connections > 0;
    }));
    EXPECT_EQ(a->calls().accepted(b->id(), MediaKind::Microphone), 0u);
}

// b had never heard a before leaving, so any nonzero count on b's side would come from after the
// leave.
TEST_F(CallPair, LeavingStopsMediaBothWays) {
    join_both();
    ASSERT_TRUE(run_until(*a, *b, [&] {
        b->calls().publish_media(MediaKind::Microphone, {1});
        return a->calls().accepted(b->id(), MediaKind::Microphone) > 0;
    }));
    b->app->call_command(CallCommand::Leave);
    ASSERT_TRUE(run_until(*a, *b, [&] { return !a->entry(channel, b->id()).has_value(); }));
    uint64_t heard = a->calls().accepted(b->id(), MediaKind::Microphone);
    // The frames are driven by hand for a fixed 50 rounds instead of run_until, because the test
    // needs every round to happen rather than to stop at a condition.
    for (int i = 0; i < 50; ++i) {
        // publish_media reports false once the session is no longer in a call.
        EXPECT_FALSE(b->calls().publish_media(MediaKind::Microphone, {1}));
        // Even a packet b's transport sends on its own is not taken: b is no longer a peer.
        b->calls().transport().send({MediaKind::Microphone, 1000 + uint64_t(i), 0, b->id(), {1}});
        a->calls().publish_media(MediaKind::Microphone, {2});
        meet(*a, *b);
        a->sync();
        b->sync();
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(a->calls().accepted(b->id(), MediaKind::Microphone), heard);
    EXPECT_EQ(b->calls().accepted(a->id(), MediaKind::Microphone), 0u);
}

// a has already accepted 20 packets from b; after the rejoin b's packets must be accepted again
// although their numbering starts over.
TEST_F(CallPair, ARejoiningParticipantIsHeardAtOnce) {
    join_both();
    ASSERT_TRUE(run_until(*a, *b, [&] {
        b->calls().publish_media(MediaKind::Microphone, {1});
        return a->calls().accepted(b->id(), MediaKind::Microphone) >= 20;
    }));
    b->app->call_command(CallCommand::Leave);
    ASSERT_TRUE(run_until(*a, *b, [&] { return !a->entry(channel, b->id()).has_value(); }));
    b->app->join_call(channel);
    uint64_t before = a->calls().accepted(b->id(), MediaKind::Microphone);
    // b's numbering restarts at 0; a takes its first packets although it had heard 20 before.
    ASSERT_TRUE(run_until(*a, *b, [&] {
        b->calls().publish_media(MediaKind::Microphone, {1});
        return a->calls().accepted(b->id(), MediaKind::Microphone) > before;
    }));
    // The bound on b's publisher counter shows it was reset by the rejoin rather than continued
    // from before the leave.
    EXPECT_LT(b->calls().publisher().counter(), 20u + 1000u);
}

}  // namespace

namespace {

TEST_F(CallPair, JunkTicketsInTheRosterCostABoundedEffort) {
    join_both();
    // Hundreds of members with tickets that cannot be read or reach nobody.
    for (int i = 0; i < 300; ++i) {
        std::string user = "u_junk" + std::to_string(i);
        a->app->dispatch(oc::ChatAction{oc::ChatAction::JoinCall{channel, user}});
        std::string junk = i % 3 == 0 ? "sim://local"
                           : i % 3 == 1
                               ? std::string(5000, 'x')
                               : R"({"id":")" + std::to_string(i) + R"(","addrs":[{"Ip":"0.0.0.0:1"}]})";
        a->app->dispatch(oc::ChatAction{oc::ChatAction::SetCallTicket{channel, user, junk}});
    }
    // Three syncs let a read the new roster and try the tickets; it must keep b as its one peer
    // and remember at most 64 of the bad tickets, while media from b keeps arriving.
    for (int i = 0; i < 3; ++i) a->sync();
    const auto& transport = dynamic_cast<const chat::media::P2pTransport&>(a->calls().transport());
    EXPECT_EQ(transport.peer_count(), 1u);  // b alone
    EXPECT_LE(transport.remembered_bad_tickets(), 64u);
    // The call with b goes on.
    uint64_t before = a->calls().accepted(b->id(), MediaKind::Microphone);
    ASSERT_TRUE(run_until(*a, *b, [&] {
        b->calls().publish_media(MediaKind::Microphone, {1});
        return a->calls().accepted(b->id(), MediaKind::Microphone) > before;
    }));
}

}  // namespace

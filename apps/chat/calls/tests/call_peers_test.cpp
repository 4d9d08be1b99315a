// Who a call's peers are and whose media a connection carries, read from the voice roster.

#include "apps/chat/calls/call_peers.hpp"

#include <gtest/gtest.h>

#include "p2p_endpoint.hpp"

namespace {

using chat::calls::CallPeers;
using orvu::chat::VoiceParticipant;

orvu_p2p::PublicKey key(std::uint8_t fill) {
    orvu_p2p::PublicKey k;
    k.bytes.fill(fill);
    return k;
}

std::string ticket(std::uint8_t fill, int port = 4000) {
    return orvu_p2p::write_ticket({key(fill), {"127.0.0.1:" + std::to_string(port)}, {}});
}

VoiceParticipant member(std::string user, std::optional<std::string> t) {
    return VoiceParticipant{std::move(user), std::move(t), false, false, false, false, false};
}

TEST(CallPeers, PeersAreTheOtherMembersWithTickets) {
    CallPeers peers;
    std::vector<VoiceParticipant> roster = {member("u_me", ticket(1)), member("u_a", ticket(2)),
                                            member("u_b", std::nullopt), member("u_c", "sim://local")};
    auto update = peers.update(roster, "u_me");
    EXPECT_EQ(update.tickets, (std::vector<std::string>{ticket(2), "sim://local"}));
    EXPECT_TRUE(update.restarted.empty());

    // Connection keys map to members; our own key and unknown keys to nobody.
    struct Case {
        std::uint8_t fill;
        const char* member;
    };
    for (Case c : {Case{2, "u_a"}, Case{1, nullptr}, Case{9, nullptr}}) {
        const std::string* found = peers.member_for_key(key(c.fill).to_text());
        if (c.member) {
            ASSERT_NE(found, nullptr) << int(c.fill);
            EXPECT_EQ(*found, c.member);
        } else {
            EXPECT_EQ(found, nullptr) << int(c.fill);
        }
    }
}

TEST(CallPeers, AKeyClaimedByTwoMembersSpeaksForNeither) {
    CallPeers peers;
    // u_b copied u_a's ticket (same key, another address).
    std::vector<VoiceParticipant> roster = {member("u_a", ticket(2)), member("u_b", ticket(2, 4001)),
                                            member("u_c", ticket(3))};
    (void)peers.update(roster, "u_me");
    EXPECT_EQ(peers.member_for_key(key(2).to_text()), nullptr);
    ASSERT_NE(peers.member_for_key(key(3).to_text()), nullptr);
}

TEST(CallPeers, ChangedTicketsAndLeaversAreRestarts) {
    CallPeers peers;
    (void)peers.update(
        std::vector{member("u_a", ticket(2)), member("u_b", ticket(3)), member("u_c", ticket(4))}, "u_me");
    // u_a restarted its transport (new key), u_b left, u_c is unchanged, u_d is new.
    auto update = peers.update(
        std::vector{member("u_a", ticket(5)), member("u_c", ticket(4)), member("u_d", ticket(6))}, "u_me");
    EXPECT_EQ(update.restarted, (std::vector<std::string>{"u_a", "u_b"}));
    EXPECT_EQ(peers.member_for_key(key(2).to_text()), nullptr);  // u_a's old key is a stranger now
    EXPECT_EQ(peers.member_for_key(key(3).to_text()), nullptr);
    EXPECT_EQ(*peers.member_for_key(key(5).to_text()), "u_a");
}

TEST(CallPeers, ANewConnectionFromAMemberIsNoticed) {
    CallPeers peers;
    (void)peers.update(std::vector{member("u_a", ticket(2))}, "u_me");
    EXPECT_FALSE(peers.note_connection("u_a", 7));  // the first one
    EXPECT_FALSE(peers.note_connection("u_a", 7));
    EXPECT_TRUE(peers.note_connection("u_a", 8));
    EXPECT_FALSE(peers.note_connection("u_a", 8));
}

TEST(CallPeers, BadTicketsAreReadOnceAndTheCacheIsBounded) {
    CallPeers peers;
    struct Case {
        std::string ticket;
        bool readable;
    };
    const Case cases[] = {
        {ticket(2), true},
        {"sim://local", false},
        {"{\"id\":\"00\",\"addrs\":[]}", false},  // not 32 bytes
        {std::string(5000, '{'), false},          // over 4 KiB
        {"", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(peers.key_of(c.ticket).has_value(), c.readable) << c.ticket.substr(0, 40);
    size_t cached = peers.cached_tickets();
    EXPECT_EQ(cached, 4u);  // the oversized text is refused by its length alone
    for (const auto& c : cases) (void)peers.key_of(c.ticket);
    EXPECT_EQ(peers.cached_tickets(), cached);
    // A document full of distinct junk tickets does not grow the cache without bound.
    for (int i = 0; i < 2000; ++i) (void)peers.key_of("junk " + std::to_string(i));
    EXPECT_LE(peers.cached_tickets(), 256u);
}

}  // namespace

/*
 * Checks two helpers with literal cases: hit_test, which finds the region under a point, and
 * node_id, which turns a HitTarget into a fixed string key, or into none. The first case shows
 * that later regions take precedence and that a region flagged true hides what lies beneath it.
 * The second case pins the exact id strings and shows that composer controls on the main and
 * thread sides never share an id.
 */
#include "apps/chat/app/hit_target.hpp"

#include <gtest/gtest.h>

namespace {

using chat::HitTag;
using chat::HitTarget;

TEST(HitTest, LaterRegionsWinAndOpaquePanelsStopClicks) {
    // The first three rectangles nest. At (30,30) all three contain the point and the last one
    // listed (Send) wins. At (15,15) Send's rectangle, which starts at 20, misses the point. The
    // fourth region carries true as its third field, so (80,80) finds nothing even though the
    // Dismiss region beneath covers it.
    std::vector<chat::HitRegion> regions = {
        {{0, 0, 100, 100}, HitTarget::of(HitTag::Dismiss)},
        {{10, 10, 50, 50}, HitTarget::with_id(HitTag::Channel, "c_1")},
        {{20, 20, 60, 60}, HitTarget::of(HitTag::Send)},
        {{70, 70, 90, 90}, HitTarget::of(HitTag::Dismiss), true},
    };
    // Reduces the returned pointer to its tag, or to nullopt when hit_test returns null, so each
    // case is a single EXPECT_EQ.
    auto tag_at = [&](double x, double y) -> std::optional<HitTag> {
        const auto* hit = chat::hit_test(regions, {x, y});
        return hit ? std::optional(hit->target.tag) : std::nullopt;
    };
    EXPECT_EQ(tag_at(30, 30), HitTag::Send);
    EXPECT_EQ(tag_at(15, 15), HitTag::Channel);
    EXPECT_EQ(tag_at(5, 5), HitTag::Dismiss);
    EXPECT_EQ(tag_at(80, 80), std::nullopt);  // inside a panel body
    EXPECT_EQ(tag_at(200, 200), std::nullopt);
}

TEST(NodeIds, StableAndDistinctPerComposer) {
    EXPECT_EQ(chat::node_id(HitTarget::add_channel("cat_1", "ws_1")), "chat.add-channel:cat_1:ws_1");
    EXPECT_EQ(chat::node_id(HitTarget::reaction("m_1", "👍")), "chat.reaction:m_1:👍");
    EXPECT_EQ(chat::node_id(HitTarget::with_id(HitTag::MessageMenu, "m_1")),
              "chat.control:MessageMenu { msg: \"m_1\" }");
    // A bare Dismiss target has no node id.
    EXPECT_EQ(chat::node_id(HitTarget::of(HitTag::Dismiss)), std::nullopt);
    for (HitTag tag : {HitTag::Send, HitTag::Attach, HitTag::ComposerEmoji}) {
        SCOPED_TRACE(chat::hit_tag_name(tag));
        EXPECT_NE(chat::node_id(HitTarget::composer(tag, chat::ComposerSide::Main)),
                  chat::node_id(HitTarget::composer(tag, chat::ComposerSide::Thread)));
    }
}

}  // namespace

/*
 * Tests Transition, a value running from 0 (closed) to 1 (open) over time under a Motion, which
 * pairs an easing with a duration. It also tests TooltipHost, which waits a delay before showing a
 * tooltip and afterwards keeps a warm window in which the next tooltip shows at once. Every time
 * is passed in explicitly as an offset from one fixed instant, so no test reads a clock.
 */
#include <gtest/gtest.h>

#include "orvu_ui/motion.hpp"
#include "orvu_ui/tooltip.hpp"

namespace {

using namespace std::chrono_literals;
using orvu_ui::Easing;
using orvu_ui::Instant;
using orvu_ui::Motion;
using orvu_ui::Transition;

// This is the fixed base instant that every test adds its offsets to.
const Instant t0 = Instant{} + 1000s;

TEST(Transition, StartsAtRest) {
    EXPECT_EQ(Transition::open().value(t0), 1.0f);
    EXPECT_EQ(Transition::closed().value(t0), 0.0f);
    EXPECT_FALSE(Transition::open().is_animating(t0));
}

TEST(Transition, MovesOverTheMotionsDuration) {
    Transition t = Transition::closed();
    // Linear over 200 ms, so the value at 50 ms is 50/200 = 0.25 and at 100 ms it is 0.5.
    t.set_open(true, t0, Motion{Easing::Linear, 200ms});
    const struct {
        const char* name;
        std::chrono::milliseconds at;
        float value;
        bool animating;
    } cases[] = {
        {"start", 0ms, 0.0f, true},  {"quarter", 50ms, 0.25f, true}, {"half", 100ms, 0.5f, true},
        {"end", 200ms, 1.0f, false}, {"after", 900ms, 1.0f, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_NEAR(t.value(t0 + c.at), c.value, 1e-6);
        // is_animating turns false from the end of the duration onward, so at exactly 200 ms it is
        // already false.
        EXPECT_EQ(t.is_animating(t0 + c.at), c.animating);
    }
}

TEST(Transition, EasedCurveStaysWithinZeroAndOne) {
    Transition t = Transition::closed();
    t.set_open(true, t0, Motion{Easing::EaseOutCubic, 300ms});
    float previous = 0;
    // The curve is sampled every 10 ms across the whole 300 ms, and each sample must be no lower
    // than the one before.
    for (int ms = 0; ms <= 300; ms += 10) {
        float v = t.value(t0 + std::chrono::milliseconds(ms));
        EXPECT_GE(v, previous) << ms;
        EXPECT_LE(v, 1.0f);
        previous = v;
    }
    EXPECT_GT(t.value(t0 + 150ms), 0.5f) << "ease-out is past half way at half time";
}

TEST(Transition, ReversingMidwayContinuesFromTheCurrentValue) {
    Transition t = Transition::closed();
    t.set_open(true, t0, Motion{Easing::Linear, 200ms});
    Instant mid = t0 + 100ms;  // value 0.5
    // Reversing at 0.5 leaves only half the distance to cover; at the full-distance rate of 200 ms
    // that takes 100 ms, so 50 ms later the value is 0.5 − 0.25 = 0.25.
    t.set_open(false, mid, Motion{Easing::Linear, 200ms});
    EXPECT_NEAR(t.value(mid), 0.5f, 1e-6) << "no jump";
    EXPECT_NEAR(t.value(mid + 50ms), 0.25f, 1e-6);
    EXPECT_TRUE(t.is_animating(mid + 50ms));
    EXPECT_NEAR(t.value(mid + 100ms), 0.0f, 1e-6) << "half the distance takes half the time";
    EXPECT_FALSE(t.is_animating(mid + 100ms));
}

TEST(Transition, ZeroDurationJumpsAndRepeatedTargetsDoNotRestart) {
    Transition t = Transition::open();
    // A zero duration lands on the target at once, with no animation.
    t.set_open(false, t0, Motion{Easing::EaseOutCubic, 0ms});
    EXPECT_EQ(t.value(t0), 0.0f);
    EXPECT_FALSE(t.is_animating(t0));

    t.set_open(true, t0, Motion{Easing::EaseOutCubic, 100ms});
    // Asking for the same target again keeps the original start at t0, so at 75 ms the progress is
    // 75/100 = 0.75.
    t.set_open(true, t0 + 50ms, Motion{Easing::EaseOutCubic, 100ms});  // same target again
    EXPECT_NEAR(t.value(t0 + 75ms), orvu_ui::ease(Easing::EaseOutCubic, 0.75), 1e-6) << "the curve runs on";
    EXPECT_FALSE(t.is_animating(t0 + 100ms)) << "and ends when it would have";
}

TEST(TooltipHost, ShowsAfterTheDelayThenWarmsUp) {
    // Delay of 500 ms and warm window of 300 ms: returning 200 ms after leaving shows at once,
    // while returning 1000 ms after leaving waits again.
    orvu_ui::TooltipHost host(500ms, 300ms);
    orvu_ui::Tooltip send{"Send", {0, 0, 10, 10}};
    orvu_ui::Tooltip attach{"Attach", {20, 0, 30, 10}};

    // on_pointer and tick return true when they change what is pending or visible.
    EXPECT_TRUE(host.on_pointer(send, t0));
    EXPECT_TRUE(host.has_pending());
    EXPECT_FALSE(host.tick(t0 + 499ms));
    EXPECT_FALSE(host.visible());
    EXPECT_FALSE(host.on_pointer(send, t0 + 300ms)) << "moving within the region changes nothing";
    EXPECT_TRUE(host.tick(t0 + 500ms));
    ASSERT_TRUE(host.visible());
    EXPECT_EQ(host.visible()->text, "Send");

    // Moving straight to a neighbour shows it at once.
    EXPECT_TRUE(host.on_pointer(attach, t0 + 600ms));
    ASSERT_TRUE(host.visible());
    EXPECT_EQ(host.visible()->text, "Attach");

    // Leaving hides; coming back within the warm window shows at once, later it waits.
    EXPECT_TRUE(host.on_pointer(std::nullopt, t0 + 700ms));
    EXPECT_FALSE(host.visible());
    // This is 200 ms after leaving, which is inside the 300 ms warm window.
    host.on_pointer(send, t0 + 900ms);
    EXPECT_TRUE(host.visible());
    host.on_pointer(std::nullopt, t0 + 1000ms);
    // This is 1000 ms after leaving, past the warm window, so the tooltip is pending again behind
    // the full delay.
    host.on_pointer(send, t0 + 2000ms);
    EXPECT_FALSE(host.visible());
    EXPECT_TRUE(host.has_pending());
}

TEST(TooltipHost, LeavingBeforeTheDelayCancels) {
    orvu_ui::TooltipHost host(500ms, 300ms);
    host.on_pointer(orvu_ui::Tooltip{"Inbox", {0, 0, 5, 5}}, t0);
    // Leaving at 200 ms, before the 500 ms delay, drops the pending tooltip, so a later tick has
    // nothing to show.
    EXPECT_TRUE(host.on_pointer(std::nullopt, t0 + 200ms));
    EXPECT_FALSE(host.has_pending());
    EXPECT_FALSE(host.tick(t0 + 900ms));
    EXPECT_FALSE(host.visible());
}

}  // namespace

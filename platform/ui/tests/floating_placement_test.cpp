// The floating card's placement: where it sits in the window, when a drag asks for a desktop
// surface, the hand-off back and the host rectangles it accepts.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "orvu_ui/floating.hpp"

namespace {

using orvu_ui::FloatingPlacement;
using orvu_ui::Point;
using orvu_ui::Rect;

const Rect window{0, 0, 1280, 800};

FloatingPlacement card() {
    FloatingPlacement p;
    p.set_video_size({320, 184});
    p.set_attached_chrome({12, 40, 12, 156});
    return p;
}

TEST(FloatingPlacement, AttachedAtTheLowerRightWithItsChromeInside) {
    auto p = card();
    Rect v = p.rect(window, window);
    EXPECT_EQ(v, Rect::from_size(1280 - 16 - 12 - 320, 800 - 16 - 156 - 184, 320, 184));
    // A window too small for the card keeps its top-left corner (the drag handle) visible.
    Rect tiny{0, 0, 200, 150};
    Rect t = p.rect(tiny, tiny);
    EXPECT_EQ(t.x0, 16 + 12);
    EXPECT_EQ(t.y0, 16 + 40);
    // Broken sizes and insets are refused.
    p.set_video_size({std::nan(""), 10});
    EXPECT_EQ(p.video_size().width, 320);
    p.set_attached_chrome({-5, std::numeric_limits<double>::infinity(), 1, 2});
    EXPECT_EQ(p.attached_chrome().left, 0);
    EXPECT_EQ(p.attached_chrome().top, 0);
}

TEST(FloatingPlacement, ADragPastTheEdgeAsksForADesktopSurface) {
    struct Case {
        Point to;
        bool wants_surface;
    };
    // Grabbed at the video's top-left corner, so the pointer is where the video starts.
    const Case cases[] = {
        {{600, 300}, false},              // inside
        {{1280 - 332 + 20, 300}, false},  // 20 past the right edge: within the slack
        {{1280 - 332 + 30, 300}, true},   // 30 past it
        {{-12 - 30, 300}, true},          // past the left edge
        {{600, -40 - 30}, true},          // past the top
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.to.x << "," << c.to.y);
        auto p = card();
        Rect v = p.rect(window, window);
        p.begin_drag({v.x0, v.y0}, window, window);
        EXPECT_TRUE(p.drag_active());
        EXPECT_EQ(p.update_drag(c.to, window, window), c.wants_surface);
        EXPECT_EQ(p.rect(window, window).x0, c.to.x) << "the card follows the pointer while dragged";
        p.end_drag(window);
        EXPECT_FALSE(p.drag_active());
        // Without a host taking it, the card is attached and back inside the window.
        Rect after = p.rect(window, window);
        EXPECT_GE(after.x0 - 12, 0);
        EXPECT_LE(after.x1 + 12, 1280);
        EXPECT_GE(after.y0 - 40, 0);
    }
}

TEST(FloatingPlacement, DetachedDraggedBackIsHandedBackAndAdopted) {
    auto p = card();
    p.detach_to_desktop({1400, 100, 1500, 150});
    EXPECT_TRUE(p.is_detached());
    EXPECT_EQ(p.rect(window, window), Rect::from_size(1400, 100, 320, 184)) << "the video keeps its size";
    p.set_presented(true);
    // Dragged on the desktop, outside the window: still detached.
    p.begin_drag({1500, 90}, window, window);
    EXPECT_FALSE(p.update_drag({1600, 90}, window, window));
    EXPECT_TRUE(p.is_detached());
    // Over the window: handed back, pending until the app confirms it.
    p.update_drag({700, 200}, window, window);
    EXPECT_FALSE(p.is_detached());
    EXPECT_TRUE(p.handoff_pending());
    EXPECT_TRUE(p.wants_return());
    p.end_drag(window);
    p.confirm_app_adoption(window);
    EXPECT_FALSE(p.handoff_pending());
    EXPECT_FALSE(p.is_presented());
    Rect v = p.rect(window, window);
    EXPECT_EQ(v.x0, 700 - 100);
    EXPECT_EQ(v.y0, 200 + 10);
}

TEST(FloatingPlacement, HandOffAnimationAndItsPin) {
    auto p = card();
    Rect c{100, 100, 400, 500};
    orvu_ui::Instant t0 = orvu_ui::Instant{} + std::chrono::seconds(5);
    EXPECT_EQ(p.presentation_transform(c, false, t0), orvu_ui::Transform{}) << "at rest";
    p.detach_to_desktop({0, 0, 1, 1}, t0);
    EXPECT_TRUE(p.is_handoff_animating(t0 + std::chrono::milliseconds(10)));
    EXPECT_FALSE(p.is_handoff_animating(t0 + FloatingPlacement::handoff_duration));
    auto mid = p.presentation_transform(c, false, t0 + std::chrono::milliseconds(10));
    EXPECT_LT(mid.xx, 1);
    EXPECT_GT(mid.xx, 0.89);
    EXPECT_EQ(p.presentation_transform(c, true, t0 + std::chrono::milliseconds(10)), orvu_ui::Transform{})
        << "reduced motion never moves";
    p.pin_handoff_for_visual_review(500);
    EXPECT_FALSE(p.is_handoff_animating(t0));
    auto pinned = p.presentation_transform(c, false, t0 + std::chrono::hours(1));
    EXPECT_NEAR(pinned.xx, 0.9 + 0.1 * orvu_ui::ease(orvu_ui::Easing::EaseOutCubic, 0.5), 1e-12);
    p.pin_handoff_for_visual_review(1000);
    EXPECT_EQ(p.presentation_transform(c, false, t0), orvu_ui::Transform{});
}

TEST(FloatingPlacement, ProtocolRectanglesAreChecked) {
    const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
    struct Case {
        Rect r;
        bool ok;
    };
    for (Case c : {Case{{0, 0, 10, 10}, true}, Case{{-500, -20, 300, 400}, true},
                   Case{{10, 10, 5, 20}, false}, Case{{0, 0, 0, 10}, false}, Case{{nan, 0, 10, 10}, false},
                   Case{{0, 0, inf, 10}, false}, Case{{0, 0, 2e5, 10}, false}}) {
        EXPECT_EQ(orvu_ui::floating_surface::protocol_rect(c.r).is_error(), !c.ok)
            << c.r.x0 << "," << c.r.y0 << "," << c.r.x1 << "," << c.r.y1;
    }
}

}  // namespace

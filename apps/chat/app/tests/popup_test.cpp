/*
 * Tests chat::place_popup, which places a w×h popup at an anchor inside bounds: it goes below the
 * anchor when it fits, flips above by the anchor height of 26 when it doesn't, and is pushed left
 * or clamped to keep an 8-pixel margin. For example, "flips_above" expects y = 700 − 26 − 200 =
 * 474. A popup taller than the window is cut to 800 − 2·8 = 784. In every case, including a 10×10
 * window, the resulting width and height must not be negative.
 */
#include <gtest/gtest.h>

#include "apps/chat/app/message_painter.hpp"

namespace {

using orvu_ui::Rect;

TEST(PopupPlacement, StaysInsideAndFlipsAboveTheAnchor) {
    const Rect window{0, 0, 1280, 800};
    const struct {
        const char* name;
        orvu_ui::Point anchor;
        double w, h;
        Rect bounds;
        Rect want;
    } cases[] = {
        {"fits_below", {100, 100}, 380, 200, window, Rect::from_size(100, 100, 380, 200)},
        {"flips_above", {100, 700}, 380, 200, window, Rect::from_size(100, 700 - 26 - 200, 380, 200)},
        {"pushed_left", {1200, 100}, 380, 200, window, Rect::from_size(1280 - 8 - 380, 100, 380, 200)},
        {"taller_than_window", {10, 10}, 380, 2000, window, Rect::from_size(10, 8, 380, 784)},
        {"tiny_window", {5, 5}, 380, 200, Rect{0, 0, 10, 10}, Rect{8, 8, 8, 8}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Rect got = chat::place_popup(c.anchor, c.w, c.h, c.bounds, 26);
        EXPECT_EQ(got, c.want);
        EXPECT_GE(got.width(), 0);
        EXPECT_GE(got.height(), 0);
    }
}

}  // namespace

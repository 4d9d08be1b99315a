/*
 * Checks layout mode selection by logical width, how Pane handles user overrides and animates its
 * open progress, and the column arithmetic of shell_geometry. The Pane tests call set_compact and
 * step in sequence, following the order the app would. They show that the first set_compact snaps
 * into place while later changes animate frame by frame.
 */
#include "apps/chat/app/layout_modes.hpp"

#include <gtest/gtest.h>

#include <chrono>

namespace {

using chat::LayoutMode;
using chat::Pane;
using orvu_ui::Instant;
using namespace std::chrono_literals;

TEST(LayoutModes, ThresholdsByLogicalWidth) {
    const struct {
        const char* name;
        double width;
        std::optional<LayoutMode> want;
    } cases[] = {
        {"just_narrow", 759, LayoutMode{true, true}},
        {"medium_at_760", 760, LayoutMode{false, true}},
        {"medium_at_1039", 1039, LayoutMode{false, true}},
        {"wide_at_1040", 1040, LayoutMode{false, false}},
        {"below_one_pixel", 0.5, std::nullopt},
        {"zero", 0, std::nullopt},
        {"negative", -20, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = chat::layout_mode_for_width(c.width);
        ASSERT_EQ(got.has_value(), c.want.has_value());
        if (got) {
            EXPECT_EQ(got->narrow, c.want->narrow);
            EXPECT_EQ(got->medium, c.want->medium);
        }
    }
}

TEST(Pane, FirstCompactFlagSnapsWithoutAnimation) {
    Pane nav = Pane::navigation();
    nav.set_compact(true);  // first paint in narrow mode
    // The first compact flag sets progress directly to 0. step then returns false, since nothing
    // is moving.
    EXPECT_EQ(nav.progress, 0);
    EXPECT_FALSE(nav.step(Instant{} + 1s));
    EXPECT_FALSE(nav.effectively_open());
}

TEST(Pane, ModeChangeDropsTheOverrideAndAnimatesToTheDefault) {
    Pane nav = Pane::navigation();
    nav.set_compact(false);
    Instant t{};
    nav.step(t);
    nav.user_override = false;  // closed by the toggle in wide mode
    nav.set_compact(false);
    // Calling set_compact again with the same flag keeps the override. Changing the flag drops it.
    EXPECT_TRUE(nav.user_override.has_value());
    nav.set_compact(true);  // the mode ends
    EXPECT_FALSE(nav.user_override.has_value());

    // Opened as a drawer, then the window grows past narrow: the drawer override is gone
    // and the pane animates to its wide default (open).
    Pane drawer = Pane::navigation();
    drawer.set_compact(true);
    drawer.user_override = true;
    drawer.set_compact(false);
    // Without the override, the pane falls back to the wide default, which is open.
    EXPECT_FALSE(drawer.user_override.has_value());
    EXPECT_TRUE(drawer.effectively_open());

    Pane closing = Pane::navigation();
    closing.set_compact(false);
    closing.step(t);
    closing.set_compact(true);
    // Once the initial snap is done, a real change animates. step returns true while progress lies
    // strictly between 0 and 1.
    EXPECT_TRUE(closing.step(t + 16ms));  // moving, not snapped
    EXPECT_GT(closing.progress, 0);
    EXPECT_LT(closing.progress, 1);
    // 198 further steps at 16 ms cover about 3.2 s, enough for progress to reach 0 exactly.
    for (int i = 2; i < 200; ++i) closing.step(t + i * 16ms);
    EXPECT_EQ(closing.progress, 0);
}

TEST(ShellGeometry, DrawerNeverWiderThanTheWindowAndNoInvertedColumns) {
    for (double w : {1.0, 40.0, 300.0, 759.0}) {
        SCOPED_TRACE(w);
        Pane nav = Pane::navigation(), details = Pane::details();
        nav.set_compact(true);
        nav.force(true);
        details.set_compact(true);
        // With the drawer forced open at each narrow width from 1 to 759, the drawer fits inside
        // the window, the main column is not inverted, the header height is not negative, and the
        // details pane covers the whole window.
        auto g = chat::shell_geometry({0, 0, w, 10}, {true, true}, nav, details, true);
        EXPECT_LE(g.nav.width(), w);
        EXPECT_GE(g.main_right, g.main_left);
        EXPECT_GE(g.header.height(), 0);
        EXPECT_EQ(g.details, (orvu_ui::Rect{0, 0, w, 10}));
    }
}

TEST(ShellGeometry, ColumnsByMode) {
    Pane nav = Pane::navigation(), details = Pane::details();
    nav.set_compact(false);
    details.set_compact(false);
    details.force(true);
    auto wide = chat::shell_geometry({0, 0, 1280, 800}, {false, false}, nav, details, false);
    // At 1280 wide with both panes open, the main column runs from 316 to 920 and the title sits
    // 18 to the right of main_left.
    EXPECT_EQ(wide.main_left, 316);
    EXPECT_EQ(wide.main_right, 1280 - 360);
    EXPECT_EQ(wide.title_left, 316 + 18);
    EXPECT_FALSE(wide.details_covers);

    nav.force(false);
    auto closed = chat::shell_geometry({0, 0, 1280, 800}, {false, false}, nav, details, false);
    EXPECT_EQ(closed.main_left, 0);
    // With navigation forced closed, the main column starts at 0, the title moves to 54 and a menu
    // button is shown.
    EXPECT_EQ(closed.title_left, 54);
    EXPECT_TRUE(closed.show_menu_button);

    auto medium_thread = chat::shell_geometry({0, 0, 900, 800}, {false, true}, nav, details, true);
    // At 900 wide in medium mode with the last argument true, the details pane covers the whole
    // window, the main column reaches 900 and the header is 60 tall.
    EXPECT_TRUE(medium_thread.details_covers);
    EXPECT_EQ(medium_thread.details, (orvu_ui::Rect{0, 0, 900, 800}));
    EXPECT_EQ(medium_thread.main_right, 900);
    EXPECT_EQ(medium_thread.header.height(), 60);
}

}  // namespace

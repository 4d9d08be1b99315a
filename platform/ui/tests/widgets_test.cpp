/*
 * Checks drawing rules. Every enabled button look in both themes is opaque, its text has a
 * contrast of at least 4.5, and hover visibly changes it. Disabled buttons fade and ignore hover.
 * An avatar paints its disc and presence dot where its geometry puts them. Separators and edges
 * cover one device pixel at scale 2.
 */
#include <gtest/gtest.h>

#include "orvu_ui/avatar.hpp"
#include "orvu_ui/button.hpp"
#include "orvu_ui/painter.hpp"
#include "orvu_ui/surface.hpp"
#include "orvu_ui/theme.hpp"

namespace {

using orvu_ui::ButtonState;
using orvu_ui::ButtonStyle;
using orvu_ui::Color;
using orvu_ui::Theme;

TEST(Button, LabelsStayReadableInEveryEnabledState) {
    // By use these are {hovered, pressed, enabled}: plain, hovered and pressed, all enabled; the
    // disabled case is checked separately below.
    const ButtonState states[] = {{false, false, true}, {true, false, true}, {false, true, true}};
    for (const Theme& theme : {Theme::dark(), Theme::light()}) {
        for (ButtonStyle style : {ButtonStyle::Default, ButtonStyle::Active, ButtonStyle::Danger}) {
            for (const ButtonState& state : states) {
                SCOPED_TRACE(::testing::Message()
                             << "theme " << int(theme.kind) << " style " << int(style) << " hovered "
                             << state.hovered << " pressed " << state.pressed);
                auto look = orvu_ui::Button::look(theme, style, state);
                EXPECT_EQ(look.fill.a, 255);
                EXPECT_GE(orvu_ui::color::contrast_ratio(look.text, look.fill), 4.5);
            }
            auto normal = orvu_ui::Button::look(theme, style, {});
            auto hovered = orvu_ui::Button::look(theme, style, {true, false, true});
            EXPECT_NE(normal.fill, hovered.fill) << "hover is visible";
            auto disabled = orvu_ui::Button::look(theme, style, {true, false, false});
            EXPECT_LT(disabled.fill.a, 255) << "disabled fades";
            // Alpha is forced to 255 on both sides so only the colour is compared: a hovered
            // disabled button must match a plain enabled one.
            EXPECT_EQ(disabled.fill.with_alpha(255),
                      orvu_ui::Button::look(theme, style, {false, false, true}).fill.with_alpha(255))
                << "a disabled button ignores hover";
        }
    }
}

TEST(Avatar, DrawsTheDiscAndThePresenceDot) {
    Theme theme = Theme::light();
    auto canvas = orvu_ui::Canvas::create(60, 60).release_value();
    Color person = Color::rgb(0x3A6EB8);
    Color backdrop = Color::rgb(0xF5F6F8);
    {
        orvu_ui::Painter p(canvas, 1);
        p.clear(backdrop);
        orvu_ui::Avatar::draw_at(p, theme, {30, 30}, 20, "", person, orvu_ui::PresenceState::Online,
                                 backdrop);
    }
    // Centre (30, 30), radius 20: (30, 14) is 16 above the centre, inside the disc, while (2, 2)
    // is about 39.6 away, outside it.
    EXPECT_EQ(canvas.pixel_at(30, 14), person) << "disc";
    EXPECT_EQ(canvas.pixel_at(2, 2), backdrop) << "outside the disc";
    // The dot sits on the lower right of the circle, 45° down.
    EXPECT_EQ(canvas.pixel_at(44, 44), theme.colors.live);
}

TEST(Surface, SeparatorsAndEdgesAreOneDevicePixel) {
    Theme theme = Theme::dark();
    auto canvas = orvu_ui::Canvas::create(40, 40).release_value();
    {
        // At scale 2 the 20-unit rectangle below is the whole 40-pixel canvas, and 5.2 is no whole
        // device pixel, yet only one row may change.
        orvu_ui::Painter p(canvas, 2);
        p.clear(theme.colors.sidebar);
        orvu_ui::surface::separator(p, theme, 0, 20, 5.2);
        orvu_ui::surface::edge_on(p, theme, {0, 0, 20, 20}, orvu_ui::Edge::Right);
    }
    int rows = 0, columns = 0;
    // Column 4 crosses only the separator and row 30 only the right edge, so each count sees one
    // line.
    for (uint32_t i = 0; i < 40; ++i) {
        rows += canvas.pixel_at(4, i) != theme.colors.sidebar;
        columns += canvas.pixel_at(i, 30) != theme.colors.sidebar;
    }
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(columns, 1);
    EXPECT_NE(canvas.pixel_at(39, 30), theme.colors.sidebar) << "the right edge is inside the rectangle";
}

}  // namespace

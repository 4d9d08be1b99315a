// Menu icons are of one style: monochrome glyphs drawn in the item's colour, never colour
// emoji. Each icon is drawn in white and every pixel it touches must be a grey.

#include <gtest/gtest.h>
#include <orvu_ui.hpp>

#include <algorithm>

#include "apps/chat/app/emoji_table.hpp"

namespace {

TEST(MenuIcons, EveryIconIsAMonochromeGlyph) {
    auto& text = orvu_ui::TextRenderer::shared();
    int commands = 0;
    for (int command = 0;; ++command) {
        auto item = chat::context_menu_item(command);
        if (item.label.empty()) break;
        ++commands;
        SCOPED_TRACE(item.label + " " + item.icon);
        ASSERT_FALSE(item.icon.empty());
        auto canvas = orvu_ui::Canvas::create(48, 48);
        ASSERT_FALSE(canvas.is_error());
        {
            orvu_ui::Painter painter(canvas.value(), 2, text);
            text.draw_text(painter, item.icon, {2, 2}, 16, orvu_ui::Color::white());
        }
        canvas.value().flush();
        const uint8_t* px = canvas.value().pixels();
        size_t inked = 0, coloured = 0;
        for (uint32_t y = 0; y < 48; ++y)
            for (uint32_t x = 0; x < 48; ++x) {
                const uint8_t* p = px + y * canvas.value().stride_bytes() + 4 * x;  // B G R A
                if (p[3] == 0) continue;
                ++inked;
                int spread = std::max({p[0], p[1], p[2]}) - std::min({p[0], p[1], p[2]});
                if (spread > 8) ++coloured;
            }
        EXPECT_GT(inked, 10u) << "the icon draws nothing (no font has it)";
        EXPECT_EQ(coloured, 0u) << "a colour glyph";
    }
    EXPECT_GE(commands, 16) << "every menu entry was drawn";
}

}  // namespace

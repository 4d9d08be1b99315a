#pragma once

#include <string_view>

#include "orvu_ui/geometry.hpp"
#include "orvu_ui/painter.hpp"
#include "orvu_ui/theme.hpp"

namespace orvu_ui {

enum class ButtonStyle {
    Default,  // a raised neutral button
    Active,   // a toggled-on control, filled with the accent
    Danger,   // a destructive action
};

struct ButtonState {
    bool hovered = false;
    bool pressed = false;
    bool enabled = true;
};

class Button {
  public:
    // Paints a button with its label centred (one line, cut with "…" when too long).
    // Filled styles get a fill dark enough for white text; a disabled button is faded and
    // ignores hover.
    static void paint(Painter& painter, const Theme& theme, Rect rect, std::string_view label,
                      ButtonStyle style, ButtonState state, double radius = 9, double text_px = 13);

    // The fill and text colours paint() uses.
    struct Look {
        Color fill;
        Color text;
        Color outline;
    };
    [[nodiscard]] static Look look(const Theme& theme, ButtonStyle style, ButtonState state);
};

}  // namespace orvu_ui

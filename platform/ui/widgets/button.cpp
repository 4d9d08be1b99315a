/*
 * Works out and paints push-button colours. look() maps a style and its hover, pressed and enabled
 * state to fill, text and outline colours. paint() draws a rounded rect in those colours with a
 * centred label truncated to fit. Accent and danger fills are first darkened until white labels
 * reach 4.5:1 contrast.
 */
#include "orvu_ui/button.hpp"

#include "orvu_ui/text.hpp"

namespace orvu_ui {

namespace {

// Darkens a fill until white text on it reaches AA contrast, so bright theme colours can
// still carry labels.
Color fill_for_white_text(Color fill) {
    // Stops after at most 20 mixes toward black, so the returned fill can still fall short of
    // 4.5:1 if the limit is reached first.
    for (int step = 0; step < 20 && color::contrast_ratio(Color::white(), fill) < 4.5; ++step)
        fill = color::mix(fill, Color::black(), 0.05);
    return fill;
}

}  // namespace

Button::Look Button::look(const Theme& theme, ButtonStyle style, ButtonState state) {
    // Disabled buttons ignore hover and press, so they never show interaction feedback.
    bool hovered = state.enabled && state.hovered;
    bool pressed = state.enabled && state.pressed;
    Look c;
    switch (style) {
        case ButtonStyle::Default: {
            // Pressed takes precedence over hovered, and each state picks its own lift of the
            // raised surface colour.
            double lift = pressed ? 0.55 : hovered ? 1.0 : 0.72;
            c.fill = Colors::lift(theme.colors.surface_raised, lift);
            c.text = theme.colors.text;
            c.outline = Colors::hairline_on(c.fill);
            break;
        }
        case ButtonStyle::Active:
        case ButtonStyle::Danger: {
            Color base =
                fill_for_white_text(style == ButtonStyle::Active ? theme.colors.accent : theme.colors.danger);
            // Hover brightens where white text still reads on the result, else it deepens.
            Color brighter = color::mix(base, Color::white(), 0.1);
            Color hover = color::contrast_ratio(Color::white(), brighter) >= 4.5
                              ? brighter
                              : color::mix(base, Color::black(), 0.07);
            // Pressing always deepens the base. Hovering uses the brighter or the darker variant,
            // whichever was chosen above.
            c.fill = pressed ? color::mix(base, Color::black(), 0.14) : hovered ? hover : base;
            c.text = Color::white();
            c.outline = Color::transparent();
            break;
        }
    }
    // Fading is applied after the style colours, so a disabled button keeps its style's hue at
    // reduced opacity.
    if (!state.enabled) {
        c.fill = c.fill.with_opacity(0.45);
        c.text = c.text.with_opacity(0.5);
        c.outline = c.outline.with_opacity(0.5);
    }
    return c;
}

void Button::paint(Painter& painter, const Theme& theme, Rect rect, std::string_view label, ButtonStyle style,
                   ButtonState state, double radius, double text_px) {
    Look c = look(theme, style, state);
    painter.fill_rounded_rect(rect, radius, c.fill);
    // The outline is stroked only when it has nonzero alpha; Active and Danger set it transparent,
    // so they skip it.
    if (c.outline.a) painter.stroke_rounded_rect(rect, radius, c.outline, 1);
    TextRenderer& text = painter.text();
    FontWeight weight = FontWeight::Medium;
    // The label is truncated to the rect width less 12, leaving horizontal room between the text
    // and the edges.
    std::string shown = text.truncate(label, text_px, weight, rect.width() - 12);
    text.draw_text_centered(painter, shown, rect, text_px, weight, c.text);
}

}  // namespace orvu_ui

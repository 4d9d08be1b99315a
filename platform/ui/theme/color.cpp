/*
 * Colour arithmetic on 8-bit RGBA: opacity, WCAG relative luminance and contrast ratio, blending,
 * and a search that moves a colour toward white or black until it reads against every background
 * in a list. Two Colors helpers derive raised tones and hairlines from a background's luminance.
 */
#include "orvu_ui/color.hpp"

#include <algorithm>
#include <cmath>

namespace orvu_ui {

namespace {

uint8_t to_byte(double v) {
    // Rounds to the nearest whole value and clamps to 0..255.
    return static_cast<uint8_t>(std::clamp(std::lround(v), 0L, 255L));
}

double linear_channel(uint8_t channel) {
    double c = channel / 255.0;
    // Undoes the sRGB transfer curve so luminance is computed on linear light.
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}

}  // namespace

Color Color::with_opacity(double factor) const {
    return {r, g, b, to_byte(a * std::clamp(factor, 0.0, 1.0))};
}

namespace color {

double relative_luminance(Color c) {
    return 0.2126 * linear_channel(c.r) + 0.7152 * linear_channel(c.g) + 0.0722 * linear_channel(c.b);
}

double contrast_ratio(Color a, Color b) {
    double la = relative_luminance(a);
    double lb = relative_luminance(b);
    // The result runs from 1 for equal luminance to 21 for black against white.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

Color mix(Color from, Color to, double t) {
    t = std::clamp(t, 0.0, 1.0);
    auto m = [t](uint8_t x, uint8_t y) { return to_byte(x + (y - x) * t); };
    return {m(from.r, to.r), m(from.g, to.g), m(from.b, to.b), m(from.a, to.a)};
}

Color over(Color top, Color bottom) {
    double alpha = top.a / 255.0;
    // The result is always opaque; the bottom colour's alpha is ignored.
    auto m = [alpha](uint8_t t, uint8_t b) { return to_byte(t * alpha + b * (1 - alpha)); };
    return {m(top.r, bottom.r), m(top.g, bottom.g), m(top.b, bottom.b), 255};
}

Color readable_on(Color colour, std::initializer_list<Color> backgrounds, double minimum) {
    auto worst = [&](Color c) {
        double least = 21;
        for (Color b : backgrounds) least = std::min(least, contrast_ratio(c, b));
        return least;
    };
    // An empty background list, or a colour that already meets the minimum, is returned unchanged.
    if (backgrounds.size() == 0 || worst(colour) >= minimum) return colour;
    double brightest = 0;
    for (Color b : backgrounds) brightest = std::max(brightest, relative_luminance(b));
    // Dark backgrounds: toward white; light ones: toward black.
    Color end = brightest < 0.18 ? Color::white() : Color::black();
    end.a = colour.a;
    // Tries 20 steps of 5% toward the end colour and returns the first that meets the minimum
    // against every background; if none does, the end colour itself is returned.
    for (int step = 1; step <= 20; ++step) {
        Color moved = mix(colour, end, step / 20.0);
        if (worst(moved) >= minimum) return moved;
    }
    return end;
}

}  // namespace color

// Dark tones are lifted toward white more strongly than light tones are pressed toward
// black: the eye separates dark greys less well, and a light card should stay light.
Color Colors::lift(Color base, double amount) {
    amount = std::clamp(amount, 0.0, 1.0);
    // At amount 1 a dark base moves 11% toward white and a light one 6% toward black; alpha is
    // then restored.
    Color lifted = color::relative_luminance(base) < 0.35 ? color::mix(base, Color::white(), 0.11 * amount)
                                                          : color::mix(base, Color::black(), 0.06 * amount);
    lifted.a = base.a;
    return lifted;
}

Color Colors::hairline_on(Color background) {
    return color::relative_luminance(background) < 0.35 ? Color::white().with_alpha(0x24)
                                                        : Color::black().with_alpha(0x1c);
}

}  // namespace orvu_ui

#pragma once

// Colours: 8-bit sRGB with straight (not premultiplied) alpha, and the colour maths the
// interface uses to keep text readable (WCAG 2.x relative luminance and contrast ratio).

#include <cstdint>
#include <initializer_list>

namespace orvu_ui {

struct Color {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    uint8_t a = 255;

    // 0xRRGGBB, opaque.
    [[nodiscard]] static constexpr Color rgb(uint32_t hex) {
        return {uint8_t(hex >> 16), uint8_t(hex >> 8), uint8_t(hex), 255};
    }
    // 0xRRGGBBAA.
    [[nodiscard]] static constexpr Color rgba(uint32_t hex) {
        return {uint8_t(hex >> 24), uint8_t(hex >> 16), uint8_t(hex >> 8), uint8_t(hex)};
    }
    [[nodiscard]] static constexpr Color white() { return {255, 255, 255, 255}; }
    [[nodiscard]] static constexpr Color black() { return {0, 0, 0, 255}; }
    [[nodiscard]] static constexpr Color transparent() { return {0, 0, 0, 0}; }

    // The same colour with its alpha replaced.
    [[nodiscard]] constexpr Color with_alpha(uint8_t alpha) const { return {r, g, b, alpha}; }
    // The same colour with its alpha multiplied by `factor` (clamped to 0..1).
    [[nodiscard]] Color with_opacity(double factor) const;

    bool operator==(const Color&) const = default;
};

namespace color {

// WCAG relative luminance of the colour's RGB (alpha ignored), 0 for black to 1 for white.
[[nodiscard]] double relative_luminance(Color c);

// WCAG contrast ratio between two colours' RGB, from 1 (equal) to 21 (black on white).
[[nodiscard]] double contrast_ratio(Color a, Color b);

// Per-channel linear mix in 8-bit sRGB: t = 0 gives `from`, t = 1 gives `to` (alpha mixed too).
[[nodiscard]] Color mix(Color from, Color to, double t);

// `top` composited over an opaque `bottom` (source-over), fully opaque.
[[nodiscard]] Color over(Color top, Color bottom);

// `colour` moved toward black or white (whichever the backgrounds are further from) just far
// enough to reach `minimum` contrast against every background, so a hue stays recognisable
// as text. Unchanged when it already reads; black or white when nothing less will.
[[nodiscard]] Color readable_on(Color colour, std::initializer_list<Color> backgrounds, double minimum = 4.5);

}  // namespace color

// Tone helpers for surfaces.
struct Colors {
    // A tone raised above `base`: lighter on dark tones, darker on light ones, so that a
    // card "lifted by 0.35" reads as one step above its background in either theme.
    // `amount` runs from 0 (unchanged) to 1 (the strongest lift); alpha is kept.
    [[nodiscard]] static Color lift(Color base, double amount);

    // A hairline that separates shapes drawn on `background`: translucent white on dark
    // backgrounds, translucent black on light ones.
    [[nodiscard]] static Color hairline_on(Color background);
};

}  // namespace orvu_ui

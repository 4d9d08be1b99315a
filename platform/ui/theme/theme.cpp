/*
 * Builds the fixed light and dark themes once each and returns copies of them. It also derives
 * colours from a theme: readable text for a given background, and a per-user colour chosen by
 * hashing the user's id into one of the eight workspace colours. user_text_color then moves that
 * colour until it reads on the surfaces where user names appear.
 */
#include "orvu_ui/theme.hpp"

namespace orvu_ui {

namespace {

// A calm slate-and-indigo scheme: neutral greys with a faint blue cast, one saturated accent,
// and status colours that stay legible as small text on the surfaces they sit on.

Theme make_dark() {
    Theme t;
    t.kind = ThemeKind::Dark;
    Palette& c = t.colors;
    c.accent = Color::rgb(0x5B63D3);
    c.accent_text = Color::rgb(0x969EFF);
    c.live = Color::rgb(0x3DD68C);
    c.danger = Color::rgb(0xF2555A);
    c.audio_only = Color::rgb(0xE5A84B);
    c.text = Color::rgb(0xE9ECF2);
    c.text_secondary = Color::rgb(0x9AA2B1);
    c.panel = Color::rgb(0x1F232B);
    c.tile = Color::rgb(0x272C36);
    c.surface = Color::rgb(0x17191F);
    c.surface_raised = Color::rgb(0x262A33);
    c.rail = Color::rgb(0x0F1115);
    c.sidebar = Color::rgb(0x1B1E25);
    c.scrim = Color::rgba(0x05060AB3);
    c.badge = Color::rgb(0xD9343B);
    c.focus = Color::rgb(0x8E97FF);
    c.hairline_base = Color::rgb(0xFFFFFF);
    c.window_background = Color::rgb(0x0E1014);
    c.window_background_tint = Color::rgba(0x5B63D314);
    c.video_tone = Color::rgb(0x1C2029);
    c.tile_tone = Color::rgb(0x2E3442);
    c.tooltip = Color::rgb(0x33384A);
    c.tooltip_text = Color::rgb(0xF3F5F9);
    c.shadow = Color::rgba(0x00000080);
    t.workspace_palette = {c.accent,
                           Color::rgb(0x16899A),   // teal
                           Color::rgb(0x2E8B57),   // green
                           Color::rgb(0xB7791F),   // amber
                           Color::rgb(0xCF5532),   // vermilion
                           Color::rgb(0xC2407F),   // rose
                           Color::rgb(0x8552C9),   // violet
                           Color::rgb(0x3F77C6)};  // blue
    // Motion used for standard transitions; the same in both themes.
    t.standard_motion = {Easing::EaseOutCubic, std::chrono::milliseconds(220)};
    return t;
}

Theme make_light() {
    Theme t;
    t.kind = ThemeKind::Light;
    Palette& c = t.colors;
    c.accent = Color::rgb(0x4E56C8);
    c.accent_text = Color::rgb(0x4750C4);
    c.live = Color::rgb(0x137A49);
    c.danger = Color::rgb(0xD1343A);
    c.audio_only = Color::rgb(0xB26B12);
    c.text = Color::rgb(0x1B1E25);
    c.text_secondary = Color::rgb(0x555D6B);
    c.panel = Color::rgb(0xFFFFFF);
    c.tile = Color::rgb(0x2A2F3A);
    c.surface = Color::rgb(0xFFFFFF);
    c.surface_raised = Color::rgb(0xFFFFFF);
    c.rail = Color::rgb(0xE9EBF0);
    c.sidebar = Color::rgb(0xF5F6F8);
    c.scrim = Color::rgba(0x10131A73);
    c.badge = Color::rgb(0xD1343A);
    c.focus = Color::rgb(0x4E56C8);
    c.hairline_base = Color::rgb(0x000000);
    c.window_background = Color::rgb(0xF3F4F7);
    c.window_background_tint = Color::rgba(0x4E56C80F);
    c.video_tone = Color::rgb(0x2A2F3A);
    c.tile_tone = Color::rgb(0xE6E9F0);
    c.tooltip = Color::rgb(0x23262E);
    c.tooltip_text = Color::rgb(0xF3F5F9);
    c.shadow = Color::rgba(0x1014203D);
    t.workspace_palette = {c.accent,
                           Color::rgb(0x13808F),   // teal
                           Color::rgb(0x2A7F4F),   // green
                           Color::rgb(0xA86A12),   // amber
                           Color::rgb(0xC24E2C),   // vermilion
                           Color::rgb(0xB83B77),   // rose
                           Color::rgb(0x7B4BC0),   // violet
                           Color::rgb(0x3A6EB8)};  // blue
    t.standard_motion = {Easing::EaseOutCubic, std::chrono::milliseconds(220)};
    return t;
}

}  // namespace

Theme Theme::light() {
    // Built on the first call only; each call returns a copy.
    static const Theme theme = make_light();
    return theme;
}

Theme Theme::dark() {
    static const Theme theme = make_dark();
    return theme;
}

Color Theme::on_surface(Color background) const {
    // Keeps the theme's text colour when it reaches 4.5:1 against the background; otherwise
    // whichever of white or black gives more contrast is used.
    if (color::contrast_ratio(colors.text, background) >= 4.5) return colors.text;
    return color::contrast_ratio(Color::white(), background) >=
                   color::contrast_ratio(Color::black(), background)
               ? Color::white()
               : Color::black();
}

namespace presence {

uint32_t color_index_for(std::string_view bytes) {
    // Each byte is xored into the hash, which is then multiplied by a fixed constant; the same
    // bytes always give the same index.
    uint64_t hash = 0xcbf29ce484222325ULL;
    for (unsigned char byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    // Keeping the low three bits gives an index from 0 to 7.
    return static_cast<uint32_t>(hash & 7);
}

Color user_color(const Theme& theme, uint32_t color_index) {
    return theme.workspace_color(color_index);
}

Color user_color(const Theme& theme, std::string_view user_id) {
    return theme.workspace_color(color_index_for(user_id));
}

Color user_text_color(const Theme& theme, uint32_t color_index) {
    const auto& c = theme.colors;
    // Checked against plain surface, sidebar and panel and against lifted surface and sidebar,
    // with readable_on's default minimum.
    return color::readable_on(
        user_color(theme, color_index),
        {c.surface, c.sidebar, c.panel, Colors::lift(c.surface, 0.55), Colors::lift(c.sidebar, 0.55)});
}

Color user_text_color(const Theme& theme, std::string_view user_id) {
    return user_text_color(theme, color_index_for(user_id));
}

}  // namespace presence

namespace launch {

Theme shot_theme(const ShotRequest& request) {
    return Theme::of_kind(request.theme);
}

}  // namespace launch

}  // namespace orvu_ui

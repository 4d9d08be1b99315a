#pragma once

// Themes: a palette of colour tokens named by role, spacing tokens and motion. A second
// theme is a second palette; drawing code reads tokens and never spells colours itself.

#include <array>
#include <cstdint>
#include <string_view>

#include "orvu_ui/color.hpp"
#include "orvu_ui/launch.hpp"
#include "orvu_ui/motion.hpp"

namespace orvu_ui {

struct Palette {
    Color accent;  // selected and active states, primary buttons, unread pills
    // The accent as text and links on the content surfaces (mentions, "2 replies"): lighter
    // than the accent in the dark theme, where the fill that carries white labels is too
    // dark to read as text.
    Color accent_text;
    Color live;                    // talking rings and "live" indicators
    Color danger;                  // destructive buttons, muted markers, delete swipes
    Color audio_only;              // audio-only markers and the drawn monitor of a screen share
    Color text;                    // primary text
    Color text_secondary;          // captions, timestamps, subtitles
    Color panel;                   // floating panels: popups, the call bar, the floating call card
    Color tile;                    // call participant tiles
    Color surface;                 // the content area; cards are lifts of it (Colors::lift)
    Color surface_raised;          // round buttons on the rail, raised controls
    Color rail;                    // the workspace rail at the far left
    Color sidebar;                 // the channel sidebar and the details pane
    Color scrim;                   // dimming under drawers and sheets (translucent)
    Color badge;                   // the inbox count badge and active call toggles
    Color focus;                   // keyboard focus rings
    Color hairline_base;           // base of hairlines; callers choose the alpha
    Color window_background;       // the call overlay's first, opaque background fill
    Color window_background_tint;  // the call overlay's second, translucent fill over it
    Color video_tone;              // video cards before a frame is shown
    Color tile_tone;               // icon tiles in file cards
    Color tooltip;                 // tooltip bubbles
    Color tooltip_text;
    Color shadow;  // drop shadows (translucent black)
};

// Spacing tokens in logical pixels.
struct Spacing {
    double spacing = 8;        // S: between related controls
    double small_gap = 4;      // G: between a title and its subtitle
    double panel_inset = 12;   // P: inside a panel's edge
    double outer_margin = 16;  // M: from a window's edge
};

struct Theme {
    ThemeKind kind = ThemeKind::Dark;
    Palette colors;
    Spacing space;
    Motion standard_motion;
    bool reduced_motion = false;  // motion collapses to instant changes when set
    // Workspace tiles by colour index (modulo 8); the first entry is the accent colour.
    std::array<Color, 8> workspace_palette;

    [[nodiscard]] static Theme light();
    [[nodiscard]] static Theme dark();
    [[nodiscard]] static Theme of_kind(ThemeKind kind) { return kind == ThemeKind::Light ? light() : dark(); }

    // The text colour to use on `background`: the theme's text colour when it reaches a
    // contrast of 4.5 there, else white or black, whichever contrasts more.
    [[nodiscard]] Color on_surface(Color background) const;

    // The workspace palette entry for a colour index (taken modulo 8).
    [[nodiscard]] Color workspace_color(uint32_t color_index) const {
        return workspace_palette[color_index % 8];
    }
};

namespace presence {

// The colour of a person's avatar: the workspace palette entry of the person's colour index.
[[nodiscard]] Color user_color(const Theme& theme, uint32_t color_index);

// The colour of a user known only by id: its colour index is the low three bits of the
// FNV-1a 64-bit hash of the id's bytes, the same rule the application uses for people.
[[nodiscard]] Color user_color(const Theme& theme, std::string_view user_id);

// FNV-1a 64-bit hash of the bytes, low three bits.
[[nodiscard]] uint32_t color_index_for(std::string_view bytes);

// A person's colour for their name written as small text on the theme's content surfaces
// (surface, sidebar and the cards and highlights lifted from them): the avatar colour moved
// just far enough toward the text colour to keep 4.5:1.
[[nodiscard]] Color user_text_color(const Theme& theme, uint32_t color_index);
[[nodiscard]] Color user_text_color(const Theme& theme, std::string_view user_id);

}  // namespace presence

namespace launch {

// The theme a screenshot request asks for (its theme option; dark unless light is asked).
[[nodiscard]] Theme shot_theme(const ShotRequest& request);

}  // namespace launch

}  // namespace orvu_ui

/*
 * Checks the colour maths and theme tokens the UI draws with. These cover WCAG relative luminance
 * and contrast, `mix` and `over` compositing, and the `lift`, `hairline_on` and `readable_on`
 * helpers. They also cover AA contrast for every text role on every surface in both themes,
 * including composited highlights. Further tests pin the FNV-1a rule that maps user ids to palette
 * colours, `format::bytes` rounding, and how presence picks a peer's colour.
 */
#include <gtest/gtest.h>

#include "orvu_ui/color.hpp"
#include "orvu_ui/format.hpp"
#include "orvu_ui/presence.hpp"
#include "orvu_ui/theme.hpp"

namespace {

using orvu_ui::Color;
using orvu_ui::Theme;

TEST(ColorMaths, LuminanceAndContrastFollowWcag) {
    const struct {
        const char* name;
        Color a;
        Color b;
        double luminance_a;
        double contrast;
    } cases[] = {
        {"white_on_black", Color::white(), Color::black(), 1.0, 21.0},
        {"same_colour", Color::rgb(0x336699), Color::rgb(0x336699), 0.1251, 1.0},
        // #777 on white is the classic just-failing AA grey.
        {"grey_777_on_white", Color::rgb(0x777777), Color::white(), 0.1845, 4.478},
        // Values below the sRGB knee use the linear segment (c / 12.92).
        {"near_black_linear_segment", Color::rgb(0x0A0A0A), Color::black(), 0.003035, 1.0607},
        {"pure_green", Color::rgb(0x00FF00), Color::black(), 0.7152, 15.304},
        {"alpha_is_ignored", Color::rgba(0xFFFFFF00), Color::black(), 1.0, 21.0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The luminance tolerance is 5e-4 and the ratio tolerance 5e-3, loose enough for rounded
        // expected values such as 4.478.
        EXPECT_NEAR(orvu_ui::color::relative_luminance(c.a), c.luminance_a, 5e-4);
        EXPECT_NEAR(orvu_ui::color::contrast_ratio(c.a, c.b), c.contrast, 5e-3);
        // Swapping the arguments must not change the ratio, so the order of foreground and
        // background never matters to callers.
        EXPECT_NEAR(orvu_ui::color::contrast_ratio(c.b, c.a), c.contrast, 5e-3) << "symmetric";
    }
}

TEST(ColorMaths, MixAndOverWorkPerChannel) {
    // Halfway from 0 to 255 is 127.5, which rounds to 128.
    EXPECT_EQ(orvu_ui::color::mix(Color::black(), Color::white(), 0.5), (Color{128, 128, 128, 255}));
    EXPECT_EQ(orvu_ui::color::mix(Color::rgb(0x102030), Color::rgb(0x506070), 0), Color::rgb(0x102030));
    // A factor past 1 clamps to the second colour; 0 gives the first unchanged.
    EXPECT_EQ(orvu_ui::color::mix(Color::rgb(0x102030), Color::rgb(0x506070), 2), Color::rgb(0x506070));
    // Black at alpha 150 over white leaves 255 × (1 − 150/255) = 105 = 0x69 in each channel.
    EXPECT_EQ(orvu_ui::color::over(Color::black().with_alpha(150), Color::rgb(0xFFFFFF)),
              Color::rgb(0x696969));
    // 0.5 × 255 = 127.5, which rounds to 128.
    EXPECT_EQ(Color::rgb(0xFF0000).with_opacity(0.5).a, 128);
}

// A lift must move away from the theme's surface in both themes, whichever direction that is.
TEST(ColorMaths, LiftRaisesTonesAwayFromTheirBackground) {
    for (const Theme& theme : {Theme::dark(), Theme::light()}) {
        SCOPED_TRACE(theme.kind == orvu_ui::ThemeKind::Dark ? "dark" : "light");
        Color base = theme.colors.surface;
        Color small = orvu_ui::Colors::lift(base, 0.35);
        Color large = orvu_ui::Colors::lift(base, 0.72);
        EXPECT_EQ(orvu_ui::Colors::lift(base, 0), base);
        // A stronger lift is further from the base, and both are visibly different.
        EXPECT_GT(orvu_ui::color::contrast_ratio(large, base), orvu_ui::color::contrast_ratio(small, base));
        EXPECT_GT(orvu_ui::color::contrast_ratio(small, base), 1.03);
        // Still a tone of the same theme: text stays readable on the lifted card.
        EXPECT_GE(orvu_ui::color::contrast_ratio(theme.colors.text, large), 4.5);
    }
    // `lift` changes only the colour channels; an input alpha of 0x80 survives a full lift.
    EXPECT_EQ(orvu_ui::Colors::lift(Color::rgba(0x20202080), 1).a, 0x80) << "alpha kept";
}

// A hairline takes the opposite lightness to its background, with alpha strictly between 0 and
// 0x80.
TEST(ColorMaths, HairlineContrastsWithItsBackground) {
    Color on_dark = orvu_ui::Colors::hairline_on(Color::rgb(0x111111));
    Color on_light = orvu_ui::Colors::hairline_on(Color::rgb(0xF5F5F5));
    EXPECT_GT(orvu_ui::color::relative_luminance(on_dark), 0.5);
    EXPECT_LT(orvu_ui::color::relative_luminance(on_light), 0.5);
    EXPECT_GT(on_dark.a, 0);
    EXPECT_LT(on_dark.a, 0x80) << "a hairline is faint";
}

// Main text must reach 7:1 on the three main panes; every other pairing needs 4.5:1.
TEST(ThemeTokens, TextPassesAaOnTheSurfacesItIsDrawnOn) {
    for (const Theme& theme : {Theme::dark(), Theme::light()}) {
        const auto& c = theme.colors;
        const struct {
            const char* name;
            Color fg;
            Color bg;
            double minimum;
        } pairs[] = {
            {"text_on_surface", c.text, c.surface, 7.0},
            {"text_on_sidebar", c.text, c.sidebar, 7.0},
            {"text_on_panel", c.text, c.panel, 7.0},
            {"secondary_on_surface", c.text_secondary, c.surface, 4.5},
            {"secondary_on_sidebar", c.text_secondary, c.sidebar, 4.5},
            {"secondary_on_rail", c.text_secondary, c.rail, 4.5},
            {"secondary_on_raised", c.text_secondary, c.surface_raised, 4.5},
            {"white_on_accent", Color::white(), c.accent, 4.5},
            {"accent_text_on_surface", c.accent_text, c.surface, 4.5},
            {"accent_text_on_sidebar", c.accent_text, c.sidebar, 4.5},
            {"accent_text_on_its_pill", c.accent_text,
             orvu_ui::color::over(c.accent.with_alpha(0x2e), c.surface), 4.5},
            {"white_on_badge", Color::white(), c.badge, 4.5},
            {"tooltip_text", c.tooltip_text, c.tooltip, 4.5},
            {"white_on_tile", Color::white(), c.tile, 4.5},
            {"danger_on_surface", c.danger, c.surface, 4.5},
        };
        for (const auto& p : pairs) {
            SCOPED_TRACE(std::string(theme.kind == orvu_ui::ThemeKind::Dark ? "dark/" : "light/") + p.name);
            EXPECT_GE(orvu_ui::color::contrast_ratio(p.fg, p.bg), p.minimum);
        }
        // The first workspace tile colour is the accent itself.
        EXPECT_EQ(theme.workspace_palette[0], c.accent);
        for (Color tile : theme.workspace_palette)
            EXPECT_GE(orvu_ui::color::contrast_ratio(Color::white(), tile), 3.0)
                << "large white glyphs on tiles";
    }
}

// Every text role on every surface the interface draws it on, both themes: 4.5:1 for body
// text, 3:1 for large text (18 px and up, or bold 14 px and up). The surfaces include the
// cards, highlights and tints made from the tokens, as drawn.
TEST(ThemeTokens, EveryTextRoleMeetsAaOnEverySurfaceItIsDrawnOn) {
    using orvu_ui::Colors;
    using orvu_ui::color::over;
    // The surfaces list includes derived colours (lifts, opacity tints over a pane, a 10% accent
    // mix) because text is drawn on them as composited.
    for (const Theme& theme : {Theme::dark(), Theme::light()}) {
        const auto& c = theme.colors;
        const struct {
            const char* name;
            Color colour;
        } surfaces[] = {
            {"surface", c.surface},
            {"sidebar", c.sidebar},
            {"rail", c.rail},
            {"panel", c.panel},
            {"raised", c.surface_raised},
            {"card", Colors::lift(c.surface, 0.35)},
            {"strong_card", Colors::lift(c.surface, 0.72)},
            {"revealed_row", Colors::lift(c.surface, 0.45)},
            {"chosen_member", Colors::lift(c.surface, 0.55)},
            {"editor", Colors::lift(c.surface, 0.2)},
            {"identity_bar", Colors::lift(c.sidebar, 0.12)},
            {"selected_row", over(c.accent.with_opacity(0.18), c.sidebar)},
            {"inbox_row", over(c.accent.with_opacity(0.16), c.sidebar)},
            {"members_on", over(c.accent.with_opacity(0.22), c.surface)},
            {"online_chip", over(c.live.with_opacity(0.14), c.sidebar)},
            {"locked_card", orvu_ui::color::mix(c.surface, c.accent, 0.10)},
            {"mention", over(c.accent.with_opacity(0.18), c.surface)},
        };
        // Selects named surfaces for a role. The size check fails the test if a name is misspelt
        // and silently matches nothing.
        auto on = [&](std::initializer_list<const char*> names) {
            std::vector<std::pair<std::string, Color>> out;
            for (const char* n : names)
                for (const auto& s : surfaces)
                    if (std::string_view(s.name) == n) out.push_back({n, s.colour});
            EXPECT_EQ(out.size(), names.size());
            return out;
        };
        // Body text and secondary text are checked against every listed surface.
        std::vector<std::pair<std::string, Color>> everywhere;
        for (const auto& s : surfaces) everywhere.push_back({s.name, s.colour});
        const struct {
            std::string role;
            Color colour;
            std::vector<std::pair<std::string, Color>> drawn_on;
            double minimum;
        } roles[] = {
            {"text", c.text, everywhere, 4.5},
            {"secondary", c.text_secondary, everywhere, 4.5},
            {"accent_text", c.accent_text, on({"surface", "sidebar", "panel", "mention"}), 4.5},
            {"in_voice", c.live, on({"sidebar", "identity_bar", "surface", "chosen_member"}), 4.5},
            {"danger", c.danger, on({"surface", "sidebar", "panel", "card", "editor"}), 4.5},
            {"tooltip_text", c.tooltip_text, {{"tooltip", c.tooltip}}, 4.5},
            {"white_on_accent", Color::white(), {{"accent", c.accent}}, 4.5},
            {"white_on_badge", Color::white(), {{"badge", c.badge}}, 4.5},
            {"white_on_tile", Color::white(), {{"tile", c.tile}}, 4.5},
        };
        for (const auto& role : roles)
            for (const auto& [surface, background] : role.drawn_on) {
                SCOPED_TRACE(std::string(theme.kind == orvu_ui::ThemeKind::Dark ? "dark/" : "light/") +
                             role.role + " on " + surface);
                EXPECT_GE(orvu_ui::color::contrast_ratio(role.colour, background), role.minimum);
            }
        // People's names in their own colour, on the panes and highlights they appear on.
        for (uint32_t i = 0; i < 8; ++i)
            for (const auto& [surface, background] : on({"surface", "sidebar", "panel", "chosen_member"})) {
                SCOPED_TRACE(std::string(theme.kind == orvu_ui::ThemeKind::Dark ? "dark/" : "light/") +
                             "person " + std::to_string(i) + " on " + surface);
                Color name = orvu_ui::presence::user_text_color(theme, i);
                EXPECT_GE(orvu_ui::color::contrast_ratio(name, background), 4.5);
                // Still the person's hue: closer to the avatar colour than to plain text.
                Color avatar = orvu_ui::presence::user_color(theme, i);
                // The name colour must sit closer to the avatar colour than plain text does,
                // measured as lower contrast against the avatar.
                EXPECT_LT(orvu_ui::color::contrast_ratio(name, avatar),
                          orvu_ui::color::contrast_ratio(c.text, avatar));
            }
        // Large white glyphs on workspace tiles and avatars: 3:1.
        for (Color tile : theme.workspace_palette)
            EXPECT_GE(orvu_ui::color::contrast_ratio(Color::white(), tile), 3.0);
    }
}

// `readable_on` returns its input when it already reads, lightens on dark backgrounds and darkens
// on light ones. It falls back to pure black or white when no tint reaches the target. With no
// backgrounds it returns its input unchanged.
TEST(ColorMaths, ReadableOnMovesOnlyAsFarAsNeeded) {
    Color dark_bg = Color::rgb(0x17191F), light_bg = Color::rgb(0xFFFFFF);
    Color already = Color::rgb(0xE9ECF2);
    EXPECT_EQ(orvu_ui::color::readable_on(already, {dark_bg}), already);
    Color dim = Color::rgb(0x5B63D3);
    Color lifted = orvu_ui::color::readable_on(dim, {dark_bg});
    EXPECT_GE(orvu_ui::color::contrast_ratio(lifted, dark_bg), 4.5);
    EXPECT_GT(orvu_ui::color::relative_luminance(lifted), orvu_ui::color::relative_luminance(dim));
    Color pale = Color::rgb(0xA0E0B0);
    Color pressed = orvu_ui::color::readable_on(pale, {light_bg});
    EXPECT_GE(orvu_ui::color::contrast_ratio(pressed, light_bg), 4.5);
    EXPECT_LT(orvu_ui::color::relative_luminance(pressed), orvu_ui::color::relative_luminance(pale));
    // Nothing short of the extreme reads on a mid grey at 7:1: the extreme is the answer.
    Color grey = Color::rgb(0x777777);
    // The third argument raises the target ratio to 7.
    Color extreme = orvu_ui::color::readable_on(Color::rgb(0x808080), {grey}, 7);
    EXPECT_TRUE(extreme == Color::black() || extreme == Color::white());
    EXPECT_EQ(orvu_ui::color::readable_on(dim, {}), dim);
}

// `on_surface` gives the theme's own text colour where it reads, otherwise black or white,
// whichever suits the background.
TEST(ThemeTokens, OnSurfacePicksAReadableTextColour) {
    Theme dark = Theme::dark();
    EXPECT_EQ(dark.on_surface(dark.colors.surface), dark.colors.text);
    EXPECT_EQ(dark.on_surface(Color::rgb(0xF0F0F0)), Color::black()) << "dark theme text on a light chip";
    Theme light = Theme::light();
    EXPECT_EQ(light.on_surface(light.colors.surface), light.colors.text);
    EXPECT_EQ(light.on_surface(Color::rgb(0x202020)), Color::white());
}

TEST(ThemeTokens, UserColourFollowsTheColourIndexRule) {
    Theme theme = Theme::dark();
    // FNV-1a 64 of "u_me" is 0x...; its low three bits pick the palette entry.
    uint64_t hash = 0xcbf29ce484222325ULL;
    // Each byte is XORed in and then multiplied by the FNV prime, starting from the offset basis;
    // only the low three bits are used, giving indices 0–7.
    for (char ch : std::string("u_me")) hash = (hash ^ static_cast<unsigned char>(ch)) * 0x100000001b3ULL;
    EXPECT_EQ(orvu_ui::presence::color_index_for("u_me"), hash & 7);
    EXPECT_EQ(orvu_ui::presence::user_color(theme, "u_me"), theme.workspace_palette[hash & 7]);
    // A numeric index of 9 picks palette entry 1.
    EXPECT_EQ(orvu_ui::presence::user_color(theme, 9u), theme.workspace_palette[1]);
    // An empty id hashes to the offset basis itself.
    EXPECT_EQ(orvu_ui::presence::color_index_for(""), 0xcbf29ce484222325ULL & 7);
}

// `shot_theme` returns the full theme named by the request, not just its kind.
TEST(ThemeTokens, ShotThemeFollowsTheRequest) {
    orvu_ui::ShotRequest request;
    request.theme = orvu_ui::ThemeKind::Light;
    EXPECT_EQ(orvu_ui::launch::shot_theme(request).kind, orvu_ui::ThemeKind::Light);
    request.theme = orvu_ui::ThemeKind::Dark;
    EXPECT_EQ(orvu_ui::launch::shot_theme(request).colors.surface, Theme::dark().colors.surface);
}

// Sizes use 1024 steps. One decimal is shown below ten units and whole units from ten up, so 10189
// B = 9.95 KB rounds to 10 and shows as "10 KB". 1048575 B = 1023.999 KB rounds to 1024 and rolls
// over to "1.0 MB". UINT64_MAX is just under 16 EB and shows as "16 EB".
TEST(FormatBytes, WritesSizesForPeople) {
    const struct {
        const char* name;
        uint64_t in;
        const char* want;
    } cases[] = {
        {"zero", 0, "0 B"},
        {"below_a_kilobyte", 1023, "1023 B"},
        {"one_kilobyte", 1024, "1.0 KB"},
        {"one_and_a_half", 1536, "1.5 KB"},
        {"rounds_to_ten_uses_whole_units", 10189, "10 KB"},
        {"just_below_ten", 10188, "9.9 KB"},
        {"demo_picture", 84992, "83 KB"},
        {"demo_shot", 132480, "129 KB"},
        {"just_below_a_megabyte_rolls_over", 1048575, "1.0 MB"},
        {"megabytes", 2516582, "2.4 MB"},
        {"gigabytes", 1181116006, "1.1 GB"},
        {"largest", UINT64_MAX, "16 EB"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(orvu_ui::format::bytes(c.in), c.want);
    }
}

// A peer's stored colour index (5) picks that palette entry directly. A peer without one, or an
// unknown id, gets the colour hashed from its id.
TEST(Presence, PeersKeepTheirOwnColourElseTheirIdsColour) {
    Theme theme = Theme::light();
    orvu_ui::PresenceCtx presence;
    presence.actor_id = "u_local";
    presence.set_peer("u_a", {"Ada", 5});
    presence.set_peer("u_b", {"Bo", std::nullopt});
    EXPECT_EQ(presence.color_for("u_a", theme), theme.workspace_palette[5]);
    EXPECT_EQ(presence.color_for("u_b", theme), orvu_ui::presence::user_color(theme, "u_b"));
    EXPECT_EQ(presence.color_for("u_unknown", theme), orvu_ui::presence::user_color(theme, "u_unknown"));
    presence.remove_peer("u_a");
    EXPECT_EQ(presence.peers().size(), 1u);
}

}  // namespace

// The call surfaces: which presentation shows, the expanded overlay, and the pieces the
// overlay and the floating card share (tiles, chips, the camera-off card, buttons).

#include <algorithm>
#include <cmath>

#include "apps/chat/app/call_layout.hpp"
#include "apps/chat/app/chat_app.hpp"
#include "apps/chat/app/chat_catalog.hpp"
#include "apps/chat/app/paint_frame.hpp"
#include "apps/chat/app/view_rules.hpp"

namespace chat {

using orvu_ui::Color;
using orvu_ui::FontWeight;
using orvu_ui::Point;
using orvu_ui::Rect;

namespace {

// The index order is shared by overlay_control_bar's add calls and metrics.button_widths. Indexes
// 0/1 are mute/unmute, 2/3 deafen/undeafen, 4 audio-only, 5 collapse and 6 leave. Reordering must
// update both places.
constexpr const char* control_keys[] = {"chat-call-mute",     "chat-call-unmute",     "chat-call-deafen",
                                        "chat-call-undeafen", "chat-call-audio-only", "chat-call-collapse",
                                        "chat-call-leave"};

// Danger takes precedence over active.
orvu_ui::ButtonStyle style_of(const BarButton& b) {
    if (b.danger) return orvu_ui::ButtonStyle::Danger;
    if (b.active) return orvu_ui::ButtonStyle::Active;
    return orvu_ui::ButtonStyle::Default;
}

}  // namespace

// A channel with no roster yields a function-static empty vector, so the returned reference stays
// valid after the call.
const std::vector<orvu::chat::VoiceParticipant>& ChatApp::call_participants() const {
    static const std::vector<orvu::chat::VoiceParticipant> none;
    auto it = m_snapshot.voice_rosters.find(m_view.call.channel);
    return it == m_snapshot.voice_rosters.end() ? none : it->second;
}

// This falls back to "Call" when the call's channel is not found.
std::string ChatApp::call_title() const {
    const auto* c = find_channel(m_view.call.channel);
    return c ? c->name : std::string("Call");
}

// Hover is matched by command. A disabled button registers no hit region, so its clicks fall
// through to whatever lies underneath.
void ChatApp::paint_call_button(PaintFrame& f, const BarButton& b) {
    orvu_ui::ButtonState state;
    state.hovered = m_view.hovered_control == b.command;
    state.enabled = b.enabled;
    orvu_ui::Button::paint(f.p, f.theme, b.rect, b.label, style_of(b), state, 9, 13);
    if (b.enabled) f.hit(b.rect, HitTarget::of(b.command));
}

// Places the chip at the tile's bottom-left, S in from the edges. It is at least 22 tall and text
// width + 2(S + 2) wide; for example, S = 8 with 60 px of text gives 80.
void ChatApp::paint_name_chip(PaintFrame& f, Rect r, std::string_view name, bool muted) {
    const double S = f.theme.space.spacing, G = f.theme.space.small_gap;
    std::string text = std::string(muted ? "🔇" : "🎤") + "  " + std::string(name);
    double h = std::max(orvu_ui::text_metrics::line_height_px(12, f.s) + 2 * G, 22.0);
    double w = f.width_of(text, 12) + 2 * (S + 2);
    Rect chip{r.x0 + S, r.y1 - S - h, r.x0 + S + w, r.y1 - S};
    // Never wider than the tile it labels.
    chip.x1 = std::min(chip.x1, std::max(r.x1 - S, chip.x0));
    f.p.fill_rounded_rect(chip, 8, Color::black().with_alpha(150));
    // The fill is black at alpha 150 over the tile, so the same mix is rebuilt opaque here. That
    // lets readable_chip_text judge contrast against the colour that actually shows.
    Color background = orvu_ui::color::mix(f.c.tile, Color::black(), 150.0 / 255.0);
    background.a = 255;
    Color color = readable_chip_text(muted ? f.c.danger : f.c.text, background, f.c.text);
    f.label_mid(text, chip.x0 + S + 2, (chip.y0 + chip.y1) / 2, 12, color, chip.x1 - chip.x0 - S - 2);
}

// Vertically centres an avatar, gap and text stack between r.y0 + S and the chip's top, never
// starting above r.y0 + S. For example, y0 = 0, y1 = 200, S = 8, chip 22, radius 40, text 16: 8 +
// (162 - 8 - 104)/2 = 33. The chip height formula must match paint_name_chip.
double ChatApp::stack_top(const PaintFrame& f, Rect r, double radius, double text_h) const {
    const double S = f.theme.space.spacing, G = f.theme.space.small_gap;
    double chip_h = std::max(orvu_ui::text_metrics::line_height_px(12, f.s) + 2 * G, 22.0);
    double top = r.y0 + S + ((r.y1 - S - chip_h - S) - (r.y0 + S) - (2 * radius + S + text_h)) / 2;
    return std::max(top, r.y0 + S);
}

// Paints the local user's camera-off card. It uses the local person's initials and colour, or "Y"
// and colour 0 when that person is not found.
void ChatApp::paint_camera_off(PaintFrame& f, Rect r, double corner) {
    f.p.fill_rounded_rect(r, corner, f.c.tile);
    const auto* me = find_person(m_identity.id);
    std::string initials = me ? me->initials : "Y";
    uint64_t color_idx = me ? me->color_idx : 0;
    // Lengths are logical: the painter applies the scale, so the avatar's bounds do not.
    double radius = std::clamp(0.2 * r.height(), 22.0, 52.0);
    double th = f.line(12);
    double top = stack_top(f, r, radius, th);
    f.push_clip(r, corner);
    orvu_ui::Avatar::draw_at(f.p, f.theme, {r.center().x, top + radius}, radius, initials,
                             orvu_ui::presence::user_color(f.theme, uint32_t(color_idx)));
    std::string text = "Camera off";
    double tw = f.width_of(text, 12);
    f.label(text, r.center().x - tw / 2, top + 2 * radius + f.theme.space.spacing, 12, f.c.text_secondary,
            r.width());
    f.pop_clip();
}

// Paints a remote participant's tile. A tile whose person is unknown gets no avatar and a chip
// with an empty name. The live ring, the sharing badge and the final faint outline are drawn in
// that order, each over what came before.
void ChatApp::paint_participant_tile(PaintFrame& f, Rect r, const CallRosterRow& row) {
    f.p.fill_rounded_rect(r, 14, f.c.tile);
    const auto* person = find_person(row.user);
    // No video reaches the app yet: every remote tile shows the person instead.
    if (person) {
        // The radius is 22% of the height, kept within 16 to 46.
        double radius = std::clamp(0.22 * r.height(), 16.0, 46.0);
        double th = f.line(11.5);
        double top = stack_top(f, r, radius, th);
        f.push_clip(r, 14);
        orvu_ui::Avatar::draw_at(f.p, f.theme, {r.center().x, top + radius}, radius, person->initials,
                                 orvu_ui::presence::user_color(f.theme, uint32_t(person->color_idx)));
        std::string text = row.audio_only ? "Camera off" : "No video";
        double tw = f.width_of(text, 11.5);
        f.label(text, r.center().x - tw / 2, top + 2 * radius + f.theme.space.spacing, 11.5,
                f.c.text_secondary, r.width());
        f.pop_clip();
    }
    if (row.live) f.p.stroke_rounded_rect(r, 14, f.c.live, 2.5);
    paint_name_chip(f, r, person ? person->name : std::string(), row.muted);
    if (row.sharing) {
        // The sharing badge is a 20 px accent square in the top-right corner, holding a small
        // white monitor outline and stand.
        f.p.fill_rounded_rect({r.x1 - 24, r.y0 + 4, r.x1 - 4, r.y0 + 24}, 6, f.c.accent);
        f.p.stroke_rounded_rect({r.x1 - 20, r.y0 + 8, r.x1 - 8, r.y0 + 17}, 2, Color::white(), 1.4);
        f.p.fill_rounded_rect({r.x1 - 17, r.y0 + 17.5, r.x1 - 11, r.y0 + 19}, 1, Color::white());
    }
    f.p.stroke_rounded_rect(r, 14, f.c.hairline_base.with_alpha(0x1a), 1);
}

void ChatApp::paint_featured_tile(PaintFrame& f, Rect r, const std::string& presenter) {
    bool local = presenter == m_identity.id;
    const auto* person = find_person(presenter);
    std::string name = person ? person->name : presenter;
    // No screen frames reach the app yet: the placeholder stands in for the picture.
    f.p.fill_rounded_rect(r, 16, f.c.panel);
    // The inset is 14% of the shorter side, at most 90. A tile too small for it skips the inner
    // wash.
    double inset = std::min(0.14 * std::min(r.width(), r.height()), 90.0);
    Rect inner = r.inset(inset);
    if (!inner.is_empty()) {
        // A faint wash of the lifted live colour: the placeholder's texts stay readable on it.
        Color wash = orvu_ui::color::mix(f.c.panel, orvu_ui::Colors::lift(f.c.live, 0.35), 0.16);
        wash.a = 255;
        f.p.fill_rounded_rect(inner, 16, wash);
        f.p.stroke_rounded_rect(inner, 16, f.c.hairline_base.with_alpha(0x1a), 1);
    }
    // u sets the scale of the monitor glyph. The screen is u wide and 0.62u tall, ending at the
    // tile's centre. Below it sit a 0.12u stand and a 0.44u base. The two text lines are placed 18
    // and 40 px under the base.
    double u = std::clamp(0.2 * r.height(), 44.0, 120.0);
    Point c = r.center();
    Rect screen{c.x - u / 2, c.y - 0.62 * u, c.x + u / 2, c.y};
    f.p.fill_rounded_rect(screen, 8, f.c.audio_only);
    f.p.stroke_rounded_rect(screen, 8, f.c.accent, 2);
    f.p.fill_rounded_rect({c.x - 0.06 * u, c.y, c.x + 0.06 * u, c.y + 0.16 * u}, 2, f.c.audio_only);
    Rect base{c.x - 0.22 * u, c.y + 0.16 * u, c.x + 0.22 * u, c.y + 0.25 * u};
    f.p.fill_rounded_rect(base, 3, f.c.audio_only);
    std::string line1 = local ? "You're sharing your screen" : name + " is sharing a screen";
    std::string line2 = local ? "Everyone in the call sees your screen" : "Connecting to the shared screen…";
    f.push_clip(r, 16);
    double w1 = std::min(f.width_of(line1, 15), r.width());
    double w2 = std::min(f.width_of(line2, 12), r.width());
    f.label(line1, c.x - w1 / 2, base.y1 + 18, 15, f.c.text, r.width());
    f.label(line2, c.x - w2 / 2, base.y1 + 40, 12, f.c.text_secondary, r.width());
    // The pill names whose screen this is.
    std::string pill_text = "Live · " + (local ? std::string("Your screen") : name + "'s screen");
    // The pill fits its text plus 34, but is no wider than the tile less 24, and never under 34.
    double pw = std::min(f.width_of(pill_text, 11.5) + 34, std::max(r.width() - 24, 34.0));
    Rect pill = Rect::from_size(r.x0 + 12, r.y0 + 12, pw, 24);
    f.p.fill_rounded_rect(pill, 12, Color::black().with_alpha(150));
    f.p.fill_disc({pill.x0 + 14, (pill.y0 + pill.y1) / 2}, 4, f.c.danger);
    f.label_mid(pill_text, pill.x0 + 24, (pill.y0 + pill.y1) / 2, 11.5, Color::white(), pill.width() - 30);
    f.pop_clip();
    f.p.stroke_rounded_rect(r, 16, f.c.accent, 2);
}

// Recomputes the overlay's cached text metrics only when the text revision or the scale changes,
// or when nothing is cached yet. Button widths follow control_keys' order. A relayout is requested
// only when earlier metrics existed and differ, so the first computation does not trigger one.
void ChatApp::refresh_overlay_metrics(PaintFrame& f) {
    const auto& theme = f.theme;
    OverlayMetrics m;
    m.catalog_revision = 0;  // the catalog is built in and never changes while running
    m.text_revision = f.text.revision();
    m.scale = f.s;
    if (m_call_surfaces.metrics.text_revision == m.text_revision &&
        m_call_surfaces.metrics.scale == m.scale && !m_call_surfaces.metrics.button_widths.empty())
        return;
    // The button height is text plus spacing on each side, at least 32.
    m.button_height =
        std::max(2 * theme.space.spacing + orvu_ui::text_metrics::line_height_px(13, f.s), 32.0);
    m.title_line = orvu_ui::text_metrics::line_height_px(20, f.s);
    m.subtitle_line = orvu_ui::text_metrics::line_height_px(12, f.s);
    for (const char* key : control_keys)
        m.button_widths.push_back(f.width_of(chat_catalog().t(key), 13) + 2 * theme.space.panel_inset);
    bool changed = !m_call_surfaces.metrics.button_widths.empty() && !(m == m_call_surfaces.metrics);
    m_call_surfaces.metrics = std::move(m);
    if (changed) m_relayout_requested = true;
}

// Builds the control bar in add order. Mute, deafen and audio-only need the realtime media
// permission; collapse and leave are always enabled.
ControlBar ChatApp::overlay_control_bar(Rect window, const orvu_ui::Spacing& space) const {
    const auto& call = m_view.call;
    const auto& m = m_call_surfaces.metrics;
    bool media = m_permission.check(orvu_ui::PermissionRequest::RealtimeMedia);
    // If metrics have not been computed yet, a width of 80 stands in for any index.
    auto width = [&](size_t i) { return i < m.button_widths.size() ? m.button_widths[i] : 80.0; };
    std::vector<BarButton> buttons;
    auto add = [&](size_t key, HitTag command, bool active, bool danger, bool enabled) {
        BarButton b;
        b.label = chat_catalog().t(control_keys[key]);
        b.command = command;
        b.active = active;
        b.danger = danger;
        b.enabled = enabled;
        b.width = width(key);
        buttons.push_back(std::move(b));
    };
    // The label key flips with the state: when muted, key 1 (unmute) is shown. The same applies to
    // key 3 for deafen.
    add(call.muted ? 1 : 0, HitTag::CallMute, call.muted, false, media);
    add(call.deafened ? 3 : 2, HitTag::CallDeafen, call.deafened, false, media);
    add(4, HitTag::CallAudioOnly, call.audio_only, false, media);
    add(5, HitTag::CallExpand, false, false, true);
    add(6, HitTag::CallLeave, false, true, true);
    return layout_control_bar(std::move(buttons), window, m.button_height, space);
}

// Paints the expanded overlay. Metrics are refreshed first because the title, subtitle and bar all
// read them. The order is title, subtitle, stage tiles, the local tile, the media notice, then the
// control bar on top.
void ChatApp::draw_call_overlay(PaintFrame& f) {
    ViewState& v = m_view;
    const Rect wn = v.bounds;
    const double M = f.theme.space.outer_margin, G = f.theme.space.small_gap, S = f.theme.space.spacing;
    refresh_overlay_metrics(f);
    const auto& m = m_call_surfaces.metrics;
    // The overlay takes every click that lands on it and misses its controls.
    f.opaque(wn);
    f.p.fill_rect(wn, f.c.window_background);
    f.p.fill_rect(wn, f.c.window_background_tint);

    const auto& participants = call_participants();
    auto rows = call_roster(v.call, m_identity.id, participants);
    auto presenter = call_presenter(v.call, m_identity.id, participants);

    double title_top = wn.y0 + M;
    f.centered(call_title(), {wn.x0 + M, title_top, wn.x1 - M, title_top + m.title_line}, 20, f.c.text,
               FontWeight::Bold);
    std::string subtitle = std::to_string(rows.size());
    if (!presenter) {
        subtitle += " in the call";
    } else {
        std::string who =
            *presenter == m_identity.id
                ? std::string("You are")
                : display_name(*presenter, m_snapshot.all_people, m_identity.id, m_identity_aliases) + " is";
        subtitle += " in the call · " + who + " sharing a screen";
    }
    double sub_top = title_top + m.title_line + G;
    f.centered(subtitle, {wn.x0 + M, sub_top, wn.x1 - M, sub_top + m.subtitle_line}, 12, f.c.text_secondary);

    ControlBar bar = overlay_control_bar(wn, f.theme.space);
    // The side inset is 5% of the window width, kept within 16 to 40. For example, a width of 600
    // gives 30.
    double inset = std::clamp(0.05 * wn.width(), 16.0, 40.0);
    double top = sub_top + m.subtitle_line + S;
    // The stage ends 14 px above the bar, but is at least 1 px tall, so it never inverts in a
    // short window.
    Rect stage{wn.x0 + inset, top, wn.x1 - inset, std::max(bar.rect.y0 - 14, top + 1)};
    StageLayout layout = stage_layout(stage, rows.size(), presenter.has_value());

    Color ring = v.call.muted ? f.c.hairline_base.with_alpha(0x33) : f.c.live;
    double ring_w = v.call.muted ? 1.5 : 2.5;
    Rect self_rect;
    // tiles[0] is the local tile. Remote tiles pair tiles[i] with rows[i] for i ≥ 1, and the loop
    // stops at the shorter of the two lists.
    if (layout.featured) {
        paint_featured_tile(f, layout.featured_rect, *presenter);
        self_rect = layout.tiles.empty() ? layout.featured_rect : layout.tiles[0];
        for (size_t i = 1; i < layout.tiles.size() && i < rows.size(); ++i)
            paint_participant_tile(f, layout.tiles[i], rows[i]);
    } else {
        // With no tiles the local card fills the whole stage.
        self_rect = layout.tiles.empty() ? stage : layout.tiles[0];
        for (size_t i = 1; i < layout.tiles.size() && i < rows.size(); ++i)
            paint_participant_tile(f, layout.tiles[i], rows[i]);
    }
    // The local tile: no camera frames reach the app yet, so the camera-off card.
    paint_camera_off(f, self_rect, 14);
    if (!layout.tiles.empty())
        f.p.stroke_rounded_rect(layout.tiles[0], layout.featured ? 12 : 14, ring, ring_w);
    paint_name_chip(f, self_rect, "You (host)", v.call.muted);
    // A media failure must never be invisible, so the overlay shows it too.
    if (v.call.media_notice) {
        // The notice pill fits its text plus 24 but is no wider than the stage. It is centred 8 px
        // below the stage's top.
        double w = std::min(f.width_of(*v.call.media_notice, 12) + 24, stage.width());
        Rect pill{stage.center().x - w / 2, stage.y0 + 8, stage.center().x + w / 2, stage.y0 + 8 + 24};
        f.p.fill_rounded_rect(pill, 12, Color::black().with_alpha(170));
        f.centered(*v.call.media_notice, pill.inset(4), 12, f.c.danger);
    }

    // The bar is painted after the stage, so it covers any tile that reaches under it.
    orvu_ui::surface::shadow(f.p, f.theme, bar.rect, 16, 1);
    f.p.fill_rounded_rect(bar.rect, 16, f.c.panel);
    orvu_ui::chrome::shell::panel_border(f.p, f.theme, bar.rect, 16);
    orvu_ui::surface::edge_outline(f.p, f.theme, bar.rect, 16);
    for (const auto& b : bar.buttons) paint_call_button(f, b);
}

// The expanded overlay replaces the card entirely. Otherwise the card is drawn in the window
// unless the host has presented it as a detached or handoff surface. Until set_presented(true)
// arrives, the card draws here as well.
void ChatApp::draw_call_surfaces(PaintFrame& f) {
    const auto& call = m_view.call;
    if (!call.in_call) return;
    if (call.expanded) {
        draw_call_overlay(f);
        return;
    }
    // The card is drawn at every scale: without it a collapsed call has no controls at all.
    const auto& pl = call.placement;
    if (pl.is_presented() && (pl.is_detached() || pl.handoff_pending())) return;
    draw_call_card(f);
}

}  // namespace chat

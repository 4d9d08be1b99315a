// The call surfaces' geometry and texts.

#include "apps/chat/app/call_layout.hpp"

#include <algorithm>
#include <cmath>

namespace chat {

using orvu_ui::Color;
using orvu_ui::Rect;

std::vector<CallRosterRow> call_roster(const LocalCallState& call, std::string_view local_user,
                                       const std::vector<orvu::chat::VoiceParticipant>& roster) {
    std::vector<CallRosterRow> rows;
    rows.reserve(roster.size() + 1);
    // The local row comes first and counts as live whenever it is unmuted, since its flags come
    // from LocalCallState rather than the roster.
    rows.push_back({std::string(local_user), !call.muted, call.muted, call.audio_only, call.sharing});
    for (const auto& p : roster) {
        // The roster may also list the local user; skipping that entry keeps the local user to a
        // single row.
        if (p.user == local_user) continue;
        rows.push_back({p.user, p.talking && !p.muted, p.muted, p.audio_only, p.sharing});
    }
    return rows;
}

std::optional<std::string> call_presenter(const LocalCallState& call, std::string_view local_user,
                                          const std::vector<orvu::chat::VoiceParticipant>& roster) {
    if (call.sharing) return std::string(local_user);
    for (const auto& p : roster)
        if (p.sharing && p.user != local_user) return p.user;
    return std::nullopt;
}

StageLayout stage_layout(Rect a, size_t count, bool featured) {
    StageLayout out;
    out.featured = featured;
    // n is at least 1, so an empty call still lays out one tile and n - 1 cannot wrap below zero.
    size_t n = std::max<size_t>(count, 1);
    double W = a.width(), H = a.height();
    if (featured) {
        // The strip is 24% of the height clamped to 88..190, but never over 40% of it: H = 600
        // gives 144, while H = 200 gives 88 and then 80.
        double h = std::min(std::clamp(0.24 * H, 88.0, 190.0), 0.4 * H);
        out.featured_rect = {a.x0, a.y0, a.x1, std::max(a.y1 - h - 14, a.y0 + 1)};
        Rect strip{a.x0, out.featured_rect.y1 + 14, a.x1, a.y1};
        if (W <= 1 || strip.height() <= 1) return out;
        // Tiles share the width with gaps of 12, capped at 1.5 times the strip height: W = 800,
        // strip 144 and n = 3 give min(216, 258.7) = 216, a 672-wide row starting 64 in.
        double tw = std::max(
            std::min(1.5 * strip.height(), std::max((W - double(n - 1) * 12) / double(n), 1.0)), 1.0);
        double row = double(n) * tw + double(n - 1) * 12;
        double x = a.x0 + (W - row) / 2;
        for (size_t i = 0; i < n; ++i)
            out.tiles.push_back(Rect::from_size(x + double(i) * (tw + 12), strip.y0, tw, strip.height()));
        return out;
    }
    if (W <= 1 || H <= 1) return out;
    // The gap is 5% of the shorter side, clamped to 6..16.
    double g = std::clamp(0.05 * std::min(W, H), 6.0, 16.0);
    size_t best_c = 0;
    double best_score = -1, best_tw = 0, best_th = 0;
    // Each column count is scored by the tile width capped at 1.6 times the height, scaled down
    // when the aspect leaves 0.85..2.4. For W = 1000, H = 600 and n = 4 (g = 16), the scores are
    // about 73, 467, 323 and 111, so two columns win.
    for (size_t c = 1; c <= n; ++c) {
        size_t r = (n + c - 1) / c;
        double tw = (W - double(c - 1) * g) / double(c);
        double th = (H - double(r - 1) * g) / double(r);
        if (tw <= 0 || th <= 0) continue;
        double aspect = tw / th;
        double f = aspect > 2.4 ? 2.4 / aspect : aspect < 0.85 ? aspect / 0.85 : 1;
        double score = std::min(tw, 1.6 * th) * f;
        if (score > best_score) {
            best_score = score;
            best_c = c;
            best_tw = tw;
            best_th = th;
        }
    }
    if (best_c == 0) return out;
    for (size_t i = 0; i < n; ++i) {
        size_t row = i / best_c, col = i % best_c;
        // A short last row is centred on its own: n = 5 in 3 columns puts 2 tiles in row 1.
        size_t in_row = std::min(best_c, n - row * best_c);
        double x0 = a.x0 + (W - (double(in_row) * best_tw + double(in_row - 1) * g)) / 2;
        out.tiles.push_back(Rect::from_size(x0 + double(col) * (best_tw + g),
                                            a.y0 + double(row) * (best_th + g), best_tw, best_th));
    }
    return out;
}

ControlBar layout_control_bar(std::vector<BarButton> buttons, Rect window, double button_height,
                              const orvu_ui::Spacing& space) {
    ControlBar bar;
    const double S = space.spacing, P = space.panel_inset, M = space.outer_margin;
    // Rows may use the window less its outer margins, but never less than 120.
    double limit = std::max(window.width() - 2 * M, 120.0);
    std::vector<std::vector<size_t>> rows;
    std::vector<double> widths;
    for (size_t i = 0; i < buttons.size(); ++i) {
        double w = buttons[i].width;
        // Buttons wrap greedily: one joins the current row if it fits after the spacing, else it
        // opens a new row. A button wider than the limit still gets a row to itself.
        if (!rows.empty() && widths.back() + S + w <= limit) {
            rows.back().push_back(i);
            widths.back() += S + w;
        } else {
            rows.push_back({i});
            widths.push_back(w);
        }
    }
    double widest = widths.empty() ? 0 : *std::max_element(widths.begin(), widths.end());
    double cx = (window.x0 + window.x1) / 2;
    double height =
        2 * P + double(rows.size()) * button_height + double(rows.empty() ? 0 : rows.size() - 1) * S;
    // The bar is as wide as its widest row plus insets, centred, with its bottom 18 above the
    // window's bottom.
    bar.rect = {cx - widest / 2 - P, window.y1 - 18 - height, cx + widest / 2 + P, window.y1 - 18};
    for (size_t j = 0; j < rows.size(); ++j) {
        double y = bar.rect.y0 + P + double(j) * (button_height + S);
        double x = cx - widths[j] / 2;
        for (size_t i : rows[j]) {
            buttons[i].rect = Rect::from_size(x, y, buttons[i].width, button_height);
            x += buttons[i].width + S;
        }
    }
    bar.rows = rows.size();
    bar.buttons = std::move(buttons);
    return bar;
}

std::vector<BarButton> card_buttons(const LocalCallState& call, Rect card, double spacing) {
    struct Spec {
        const char* label;
        const char* icon;
        HitTag command;
        bool active;
        bool danger;
    };
    std::vector<Spec> specs{
        {call.muted ? "Unmute" : "Mute", call.muted ? "🔇" : "🎤", HitTag::CallMute, call.muted, false},
        {call.deafened ? "Undeafen" : "Deafen", call.deafened ? "🔕" : "🎧", HitTag::CallDeafen, call.deafened,
         false},
        {"Expand", "⤢", HitTag::CallExpand, false, false},
        {"Leave", "✕", HitTag::CallLeave, false, true},
    };
    // Index 2 is Expand, so a card narrower than 300 keeps only Mute, Deafen and Leave.
    if (card.width() < 300) specs.erase(specs.begin() + 2);
    double n = double(specs.size());
    // Buttons split the card less 12 at each side and the gaps, at least 24 wide. A 320 card with
    // spacing 8 gives 68 each, which shows labels (58 and up); narrower buttons show icons.
    double w = std::max((card.width() - 24 - (n - 1) * spacing) / n, 24.0);
    std::vector<BarButton> out;
    double x = card.x0 + 12;
    for (const auto& s : specs) {
        BarButton b;
        b.label = w >= 58 ? s.label : s.icon;
        b.command = s.command;
        b.active = s.active;
        b.danger = s.danger;
        b.width = w;
        b.rect = {x, card.y1 - 34, x + w, card.y1 - 6};
        out.push_back(std::move(b));
        x += w + spacing;
    }
    return out;
}

std::string card_roster_line(bool open, size_t rows) {
    // Media always flows directly between the participants: there is no relay to name.
    return std::string(open && rows < 13 ? "▾" : "▸") + " " + std::to_string(rows) +
           " in call · peer-to-peer";
}

orvu_ui::ChromeInsets card_chrome(double t) {
    // Only the bottom inset grows, from 116 at t = 0 to 156 at t = 1.
    return {12, 40, 12, 116 + 40 * std::clamp(t, 0.0, 1.0)};
}

Rect card_rect(Rect video, double t) {
    auto c = card_chrome(t);
    return {video.x0 - c.left, video.y0 - c.top, video.x1 + c.right, video.y1 + c.bottom};
}

Color readable_chip_text(Color color, Color background, Color plain_text) {
    using orvu_ui::color::contrast_ratio;
    color.a = 255;
    if (contrast_ratio(color, background) >= 4.5) return color;
    bool dark = orvu_ui::color::relative_luminance(background) < 0.5;
    Color best = color;
    double best_ratio = contrast_ratio(color, background);
    // Mixes toward the extreme that contrasts with the background first, in 24 steps each. The
    // first mix reaching 4.5 is returned; otherwise the best ratio seen is kept.
    for (Color extreme : {dark ? Color::white() : Color::black(), dark ? Color::black() : Color::white()}) {
        for (int k = 1; k <= 24; ++k) {
            Color m = orvu_ui::color::mix(color, extreme, k / 24.0);
            m.a = 255;
            double ratio = contrast_ratio(m, background);
            if (ratio >= 4.5) return m;
            if (ratio > best_ratio) {
                best = m;
                best_ratio = ratio;
            }
        }
    }
    plain_text.a = 255;
    // When no mix reaches 4.5, the opaque plain text is used if it beats the best mix.
    return contrast_ratio(plain_text, background) > best_ratio ? plain_text : best;
}

size_t roster_grid_columns(double card_width) {
    // Each slot is 42 wide after 28 of padding: a 200 card gives floor(172 / 42) = 4. A result
    // below 1 or not finite falls back to 1.
    double c = std::floor((card_width - 28) / 42);
    return c >= 1 && std::isfinite(c) ? size_t(c) : 1;
}

orvu_ui::Point roster_grid_slot(Rect card, Rect video, size_t i, size_t columns) {
    return {card.x0 + 29 + 42 * double(i % columns), video.y1 + 51 + 42 * double(i / columns)};
}

std::optional<unsigned> collapse_amount(std::string_view name) {
    constexpr std::string_view prefix = "floating-call-collapse-";
    if (!name.starts_with(prefix)) return std::nullopt;
    std::string_view digits = name.substr(prefix.size());
    if (digits.starts_with('+')) digits.remove_prefix(1);
    if (digits.empty()) return std::nullopt;
    unsigned value = 0;
    for (char ch : digits) {
        if (ch < '0' || ch > '9') return std::nullopt;
        value = value * 10 + unsigned(ch - '0');
        if (value > 65535) return std::nullopt;
    }
    return value;
}

}  // namespace chat

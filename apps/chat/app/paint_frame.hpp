#pragma once

// What every drawing function of the view gets: the painter, the theme, the scale, this
// paint's shell geometry, and the hit-region recorder with its clip stack.

#include <orvu_ui.hpp>

#include <string_view>
#include <vector>

#include "apps/chat/app/hit_target.hpp"
#include "apps/chat/app/layout_modes.hpp"

namespace chat {

struct PaintFrame {
    orvu_ui::PaintContext& ctx;
    orvu_ui::Painter& p;
    orvu_ui::TextRenderer& text;
    const orvu_ui::Theme& theme;
    const orvu_ui::Palette& c;
    double s;  // paint scale: device pixels per logical pixel; the painter applies it, lengths never do
    ShellGeometry g;
    std::vector<HitRegion>& regions;
    std::vector<orvu_ui::Rect> clips;

    // Records a region, cut to the current clip; empty regions are dropped, so nothing
    // scrolled out of a viewport keeps taking clicks.
    void hit(orvu_ui::Rect rect, HitTarget target) {
        if (!clips.empty()) rect = rect.intersected(clips.back());
        if (rect.is_empty()) return;
        regions.push_back({rect, std::move(target), false});
    }
    // Records the target over `area` except `hole` (a popup or pane lying on top), as up to
    // four bands, so that a click on the panel, even where it has no control, never
    // reaches the target.
    void hit_around(orvu_ui::Rect area, orvu_ui::Rect hole, const HitTarget& target) {
        hole = hole.intersected(area);
        if (hole.is_empty()) {
            hit(area, target);
            return;
        }
        hit({area.x0, area.y0, area.x1, hole.y0}, target);
        hit({area.x0, hole.y1, area.x1, area.y1}, target);
        hit({area.x0, hole.y0, hole.x0, hole.y1}, target);
        hit({hole.x1, hole.y0, area.x1, hole.y1}, target);
    }
    // A panel body that takes clicks without a target of its own.
    void opaque(orvu_ui::Rect rect) {
        if (!clips.empty()) rect = rect.intersected(clips.back());
        if (rect.is_empty()) return;
        regions.push_back({rect, HitTarget::of(HitTag::Dismiss), true});
    }
    // Clips painting and hit regions together.
    void push_clip(orvu_ui::Rect rect, double radius = 0) {
        if (!clips.empty()) rect = rect.intersected(clips.back());
        if (rect.is_empty()) rect = {rect.x0, rect.y0, rect.x0, rect.y0};
        clips.push_back(rect);
        p.push_clip(rect, radius);
    }
    void pop_clip() {
        clips.pop_back();
        p.pop_clip();
    }

    // Whole logical pixels, the same at every scale, so the layout does not move with it.
    [[nodiscard]] double line(double size_px) const { return orvu_ui::text_metrics::line_height_px(size_px); }
    [[nodiscard]] double width_of(std::string_view t, double size_px,
                                  orvu_ui::FontWeight w = orvu_ui::FontWeight::Regular) const {
        return text.measure_weighted(t, size_px, w).width;
    }
    // One line, cut with "…" to `max_width`, its box's top at y.
    void label(std::string_view t, double x, double y, double size_px, orvu_ui::Color color, double max_width,
               orvu_ui::FontWeight w = orvu_ui::FontWeight::Regular) {
        if (max_width <= 1) return;
        text.draw_truncated(p, t, {x, y}, size_px, w, max_width, color);
    }
    // One line vertically centred on `mid_y`.
    void label_mid(std::string_view t, double x, double mid_y, double size_px, orvu_ui::Color color,
                   double max_width, orvu_ui::FontWeight w = orvu_ui::FontWeight::Regular) {
        label(t, x, mid_y - line(size_px) / 2, size_px, color, max_width, w);
    }
    void centered(std::string_view t, orvu_ui::Rect box, double size_px, orvu_ui::Color color,
                  orvu_ui::FontWeight w = orvu_ui::FontWeight::Regular) {
        if (box.is_empty()) return;
        std::string cut = text.truncate(t, size_px, w, box.width());
        text.draw_text_centered(p, cut, box, size_px, w, color);
    }
};

}  // namespace chat

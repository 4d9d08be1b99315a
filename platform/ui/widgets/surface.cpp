/*
 * Shared painting helpers for panel chrome, taking their colours from the theme: hairline colours
 * and single edges, cards, inner rims, stacked drop shadows, soft outer outlines and a drag grip.
 * chrome::shell::panel_border adds a hairline border around panel-coloured rects.
 */
#include "orvu_ui/surface.hpp"

#include <algorithm>
#include <cmath>

namespace orvu_ui {

namespace surface {

Color hairline(const Theme& theme) {
    // Dark themes get a slightly stronger hairline alpha.
    return theme.colors.hairline_base.with_alpha(theme.kind == ThemeKind::Dark ? 0x22 : 0x1c);
}

void card(Painter& painter, const Theme& theme, Rect rect, double radius, double lift) {
    Color fill = Colors::lift(theme.colors.surface, lift);
    painter.fill_rounded_rect(rect, radius, fill);
    painter.stroke_rounded_rect(rect, radius, Colors::hairline_on(fill).with_opacity(0.8), 1);
}

void edge_on(Painter& painter, const Theme& theme, Rect rect, Edge edge) {
    Color c = hairline(theme);
    switch (edge) {
        case Edge::Left:
            painter.hairline_v(rect.x0, rect.y0, rect.y1, c);
            break;
        case Edge::Right:
            // Right and bottom edges sit one device pixel inside the rect, so with a scale of 2
            // the line is drawn 0.5 logical units in.
            painter.hairline_v(rect.x1 - 1 / painter.scale(), rect.y0, rect.y1, c);
            break;
        case Edge::Top:
            painter.hairline_h(rect.x0, rect.x1, rect.y0, c);
            break;
        case Edge::Bottom:
            painter.hairline_h(rect.x0, rect.x1, rect.y1 - 1 / painter.scale(), c);
            break;
    }
}

void edge_outline(Painter& painter, const Theme& theme, Rect rect, double radius) {
    // A light rim inside the border: a touch of white on dark panels, which catches the
    // eye like a lit edge; on light panels a faint white keeps the edge clean on tints.
    Color rim = Color::white().with_alpha(theme.kind == ThemeKind::Dark ? 0x0e : 0x66);
    // Insetting by 1 and shrinking the radius by 1 keeps the rim concentric with the border; the
    // radius is floored at 0.
    painter.stroke_rounded_rect(rect.inset(1), std::max(radius - 1, 0.0), rim, 1);
}

void separator(Painter& painter, const Theme& theme, double x0, double x1, double y) {
    painter.hairline_h(x0, x1, y, hairline(theme));
}

void shadow(Painter& painter, const Theme& theme, Rect rect, double radius, double elevation) {
    // Stacked translucent shapes approximate a blurred shadow at a fraction of the cost.
    constexpr int layers = 6;
    // At elevation 2 the shadow spreads 10 units and drops between 2.5 and 5.
    double spread = 5 * elevation;
    double drop = 2.5 * elevation;
    Color base = theme.colors.shadow;
    // Layers are painted outermost first. At elevation 2, the outermost (t = 1) is grown by 10,
    // dropped 5 and at opacity 0.022. The innermost (t = 1/6) is grown about 1.7, dropped 2.5 and
    // at about 0.053, so the shadow darkens toward its centre.
    for (int i = layers; i >= 1; --i) {
        double t = static_cast<double>(i) / layers;
        Rect r = rect.grown(spread * t).translated(0, drop * (0.4 + 0.6 * t));
        painter.fill_rounded_rect(r, radius + spread * t, base.with_opacity(0.22 / layers * (1.6 - t)));
    }
}

void soft_outline(Painter& painter, const Theme& theme, Rect rect, double radius) {
    Color c =
        theme.kind == ThemeKind::Dark ? Color::black().with_alpha(0x66) : Color::black().with_alpha(0x14);
    // The stroke sits one unit outside the rect, with the radius grown to match, and is stronger
    // on dark themes.
    painter.stroke_rounded_rect(rect.grown(1), radius + 1, c, 1);
}

void floating_drag_grip(Painter& painter, const Theme& theme, Rect band) {
    Point c = band.center();
    // The grip is a 36 by 4 pill centred in the band.
    Rect grip{c.x - 18, c.y - 2, c.x + 18, c.y + 2};
    painter.fill_rounded_rect(grip, 2, theme.colors.text_secondary.with_opacity(0.45));
}

}  // namespace surface

namespace chrome::shell {

void panel_border(Painter& painter, const Theme& theme, Rect rect, double radius) {
    painter.stroke_rounded_rect(rect, radius, Colors::hairline_on(theme.colors.panel), 1);
}

}  // namespace chrome::shell

}  // namespace orvu_ui

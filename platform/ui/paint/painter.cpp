/*
 * Draws onto a Canvas through a cairo context scaled by the device scale, so callers work in
 * logical units. Box shapes are moved onto device pixel edges by snap_to_pixels and outlined by
 * rounded_rect_path. Clips, opacity groups and transforms form one stack recorded in Impl::layers.
 * Each pop must match the innermost kind; a mismatched pop is counted instead of applied and later
 * reported by status. The destructor unwinds whatever is still pushed before releasing the
 * context.
 */
#include <algorithm>
#include <cmath>
#include <string>

#include "orvu_ui/text.hpp"
#include "paint/painter_impl.hpp"

namespace orvu_ui {

void rounded_rect_path(cairo_t* cr, Rect r, double radius) {
    double w = r.width();
    double h = r.height();
    radius = std::clamp(radius, 0.0, std::min(w, h) / 2);
    if (radius <= 0.01) {
        cairo_rectangle(cr, r.x0, r.y0, w, h);
        return;
    }
    constexpr double quarter = M_PI / 2;
    cairo_new_sub_path(cr);
    cairo_arc(cr, r.x1 - radius, r.y0 + radius, radius, -quarter, 0);
    cairo_arc(cr, r.x1 - radius, r.y1 - radius, radius, 0, quarter);
    cairo_arc(cr, r.x0 + radius, r.y1 - radius, radius, quarter, 2 * quarter);
    cairo_arc(cr, r.x0 + radius, r.y0 + radius, radius, 2 * quarter, 3 * quarter);
    cairo_close_path(cr);
}

// Edges are rounded in device space, with the far edge kept at least one device pixel past the
// near one. At scale 1.5, x from 3.1 to 3.3 maps to 4.65 and 4.95, snaps to 5 and 6, and comes
// back as 3.333 to 4.0. The min/max at the end restores the order a mirroring transform may
// reverse.
Rect snap_to_pixels(cairo_t* cr, Rect r) {
    cairo_matrix_t m;
    cairo_get_matrix(cr, &m);
    if (m.xy != 0 || m.yx != 0 || r.is_empty()) return r;
    double x0 = r.x0, y0 = r.y0, x1 = r.x1, y1 = r.y1;
    cairo_user_to_device(cr, &x0, &y0);
    cairo_user_to_device(cr, &x1, &y1);
    auto snap = [](double& a, double& b) {
        if (a > b) std::swap(a, b);  // a mirroring transform
        a = std::round(a);
        b = std::max(std::round(b), a + 1);
    };
    snap(x0, x1);
    snap(y0, y1);
    cairo_device_to_user(cr, &x0, &y0);
    cairo_device_to_user(cr, &x1, &y1);
    return {std::min(x0, x1), std::min(y0, y1), std::max(x0, x1), std::max(y0, y1)};
}

Painter::Painter(Canvas& canvas, double scale) : Painter(canvas, scale, TextRenderer::shared()) {}

// A scale of zero or less is treated as 1. The logical size is the pixel size over the scale:
// 2560×1600 at scale 2 gives 1280×800.
Painter::Painter(Canvas& canvas, double scale, TextRenderer& text) : m_impl(std::make_unique<Impl>()) {
    m_impl->scale = scale > 0 ? scale : 1;
    m_impl->cr = cairo_create(canvas.impl().surface);
    m_impl->text = &text;
    m_impl->logical_size = {canvas.width_px() / m_impl->scale, canvas.height_px() / m_impl->scale};
    cairo_scale(m_impl->cr, m_impl->scale, m_impl->scale);
    cairo_set_antialias(m_impl->cr, CAIRO_ANTIALIAS_GOOD);
}

// Pops the remaining layers innermost first, so that open opacity groups are composited and saved
// states restored before the context goes. These pops always match the back of the stack, so they
// add nothing to unmatched_pops.
Painter::~Painter() {
    while (!m_impl->layers.empty()) {
        switch (m_impl->layers.back()) {
            case Impl::Layer::Clip:
                pop_clip();
                break;
            case Impl::Layer::Opacity:
                pop_opacity();
                break;
            case Impl::Layer::Transform:
                pop_transform();
                break;
        }
    }
    cairo_destroy(m_impl->cr);
}

double Painter::scale() const {
    return m_impl->scale;
}
Size Painter::logical_size() const {
    return m_impl->logical_size;
}
TextRenderer& Painter::text() const {
    return *m_impl->text;
}

// The SOURCE operator replaces pixels, alpha included, instead of blending over them. The
// save/restore keeps that operator and source from leaking into later drawing. An active clip
// still limits what is cleared.
void Painter::clear(Color color) {
    cairo_t* cr = m_impl->cr;
    cairo_save(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    set_source(cr, color);
    cairo_paint(cr);
    cairo_restore(cr);
}

void Painter::fill_rect(Rect rect, Color color) {
    fill_rounded_rect(rect, 0, color);
}

void Painter::fill_rounded_rect(Rect rect, double radius, Color color) {
    // Fully transparent colours and empty boxes draw nothing and leave the current path untouched.
    if (rect.is_empty() || color.a == 0) return;
    cairo_t* cr = m_impl->cr;
    cairo_new_path(cr);
    rounded_rect_path(cr, snap_to_pixels(cr, rect), radius);
    set_source(cr, color);
    cairo_fill(cr);
}

void Painter::stroke_rect(Rect rect, Color color, double width) {
    stroke_rounded_rect(rect, 0, color, width);
}

void Painter::stroke_rounded_rect(Rect rect, double radius, Color color, double width) {
    if (rect.is_empty() || color.a == 0 || width <= 0) return;
    cairo_t* cr = m_impl->cr;
    // Fill the band between the outline and the outline inset by the width: the stroke stays
    // inside the shape and both edges follow the same rounded geometry.
    rect = snap_to_pixels(cr, rect);
    cairo_new_path(cr);
    rounded_rect_path(cr, rect, radius);
    // The inner edge is snapped too, so the stroke is a whole number of device pixels.
    Rect inner = rect.inset(width);
    // When the width is at least half the shorter side the inset is empty, only the outer path
    // remains, and the whole box is filled solid. The inner corners use the radius less the width,
    // so the band stays even around the curves.
    if (!inner.is_empty()) inner = snap_to_pixels(cr, inner);
    if (!inner.is_empty()) rounded_rect_path(cr, inner, std::max(radius - width, 0.0));
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
    set_source(cr, color);
    cairo_fill(cr);
    // Puts back the nonzero winding rule, which is cairo's default and what the other fills rely
    // on.
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
}

void Painter::fill_vertical_gradient(Rect rect, double radius, Color top, Color bottom) {
    if (rect.is_empty()) return;
    cairo_t* cr = m_impl->cr;
    rect = snap_to_pixels(cr, rect);
    // The gradient runs along the snapped box's top and bottom in user space. Unlike the solid
    // fills there is no early return for transparent colours.
    cairo_pattern_t* pattern = cairo_pattern_create_linear(0, rect.y0, 0, rect.y1);
    cairo_pattern_add_color_stop_rgba(pattern, 0, top.r / 255.0, top.g / 255.0, top.b / 255.0, top.a / 255.0);
    cairo_pattern_add_color_stop_rgba(pattern, 1, bottom.r / 255.0, bottom.g / 255.0, bottom.b / 255.0,
                                      bottom.a / 255.0);
    cairo_new_path(cr);
    rounded_rect_path(cr, rect, radius);
    cairo_set_source(cr, pattern);
    cairo_fill(cr);
    cairo_pattern_destroy(pattern);
}

void Painter::fill_disc(Point center, double radius, Color color) {
    if (radius <= 0 || color.a == 0) return;
    cairo_t* cr = m_impl->cr;
    cairo_new_path(cr);
    cairo_arc(cr, center.x, center.y, radius, 0, 2 * M_PI);
    set_source(cr, color);
    cairo_fill(cr);
}

// The path sits half a width inside the radius, so the stroke's outer edge lies on the radius.
// With radius 10 and width 2 the path is at 9, and the ring covers 8 to 10.
void Painter::stroke_ring(Point center, double radius, Color color, double width) {
    if (radius <= 0 || width <= 0 || color.a == 0) return;
    cairo_t* cr = m_impl->cr;
    cairo_new_path(cr);
    cairo_arc(cr, center.x, center.y, std::max(radius - width / 2, 0.0), 0, 2 * M_PI);
    cairo_set_line_width(cr, width);
    set_source(cr, color);
    cairo_stroke(cr);
}

void Painter::line(Point from, Point to, Color color, double width) {
    if (width <= 0 || color.a == 0) return;
    cairo_t* cr = m_impl->cr;
    cairo_new_path(cr);
    cairo_move_to(cr, from.x, from.y);
    cairo_line_to(cr, to.x, to.y);
    cairo_set_line_width(cr, width);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    set_source(cr, color);
    cairo_stroke(cr);
    // Restores cairo's default butt cap so later strokes are not given round ends.
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_BUTT);
}

namespace {

// Snaps a logical coordinate to the start of the device pixel that holds it, through the
// current transform, and answers the logical size of one device pixel.
void snapped_pixel(cairo_t* cr, double& x, double& y, double& px_w, double& px_h) {
    // The returned pixel size is absolute, so a mirroring transform still gives positive widths.
    // At scale 2, y = 3.3 maps to device 6.6, floors to 6 and returns 3.0, with a pixel height of
    // 0.5.
    double dx = x, dy = y;
    cairo_user_to_device(cr, &dx, &dy);
    dx = std::floor(dx);
    dy = std::floor(dy);
    double ux = 1, uy = 1;
    cairo_device_to_user_distance(cr, &ux, &uy);
    cairo_device_to_user(cr, &dx, &dy);
    x = dx;
    y = dy;
    px_w = std::abs(ux);
    px_h = std::abs(uy);
}

}  // namespace

// Only the y coordinate is snapped; x0 to x1 stay as given. The line is exactly one device pixel
// tall whatever the scale.
void Painter::hairline_h(double x0, double x1, double y, Color color) {
    if (x1 <= x0 || color.a == 0) return;
    cairo_t* cr = m_impl->cr;
    double sx = x0, sy = y, pw = 1, ph = 1;
    snapped_pixel(cr, sx, sy, pw, ph);
    cairo_new_path(cr);
    cairo_rectangle(cr, x0, sy, x1 - x0, ph);
    set_source(cr, color);
    cairo_fill(cr);
}

// Mirrors hairline_h: x snaps to the start of a device pixel and the width is one device pixel,
// while y0 to y1 stay as given.
void Painter::hairline_v(double x, double y0, double y1, Color color) {
    if (y1 <= y0 || color.a == 0) return;
    cairo_t* cr = m_impl->cr;
    double sx = x, sy = y0, pw = 1, ph = 1;
    snapped_pixel(cr, sx, sy, pw, ph);
    cairo_new_path(cr);
    cairo_rectangle(cr, sx, y0, pw, y1 - y0);
    set_source(cr, color);
    cairo_fill(cr);
}

void Painter::fill_polygon(const Point* points, size_t count, Color color) {
    // Fewer than three points cannot enclose an area, so nothing is drawn. Self-intersecting
    // outlines fill by the current winding rule.
    if (count < 3 || color.a == 0) return;
    cairo_t* cr = m_impl->cr;
    cairo_new_path(cr);
    cairo_move_to(cr, points[0].x, points[0].y);
    for (size_t i = 1; i < count; ++i) cairo_line_to(cr, points[i].x, points[i].y);
    cairo_close_path(cr);
    set_source(cr, color);
    cairo_fill(cr);
}

// The save comes before the clip so that pop_clip's restore removes it. The new clip intersects
// whatever clip is already active. An empty rect installs a zero-size clip that hides all drawing
// until the matching pop.
void Painter::push_clip(Rect rect, double radius) {
    cairo_t* cr = m_impl->cr;
    cairo_save(cr);
    cairo_new_path(cr);
    if (rect.is_empty())
        cairo_rectangle(cr, 0, 0, 0, 0);
    else
        rounded_rect_path(cr, snap_to_pixels(cr, rect), radius);
    cairo_clip(cr);
    m_impl->layers.push_back(Impl::Layer::Clip);
}

// A mismatched pop is counted and otherwise ignored, leaving the layer stack and cairo's saved
// states as they were.
void Painter::pop_clip() {
    if (m_impl->layers.empty() || m_impl->layers.back() != Impl::Layer::Clip) {
        ++m_impl->unmatched_pops;
        return;
    }
    m_impl->layers.pop_back();
    cairo_restore(m_impl->cr);
}

// Later drawing goes into an offscreen group. The clamped opacity waits on a separate stack, which
// holds one entry per Opacity layer.
void Painter::push_opacity(double opacity) {
    cairo_push_group(m_impl->cr);
    m_impl->opacities.push_back(std::clamp(opacity, 0.0, 1.0));
    m_impl->layers.push_back(Impl::Layer::Opacity);
}

void Painter::pop_opacity() {
    if (m_impl->layers.empty() || m_impl->layers.back() != Impl::Layer::Opacity) {
        ++m_impl->unmatched_pops;
        return;
    }
    m_impl->layers.pop_back();
    double opacity = m_impl->opacities.back();
    m_impl->opacities.pop_back();
    // Composites the finished group onto the surface beneath it, scaled by the stored opacity.
    cairo_pop_group_to_source(m_impl->cr);
    cairo_paint_with_alpha(m_impl->cr, opacity);
}

void Painter::push_transform(const Transform& t) {
    cairo_t* cr = m_impl->cr;
    cairo_save(cr);
    cairo_matrix_t m;
    // cairo_matrix_init takes xx, yx, xy, yy, x0, y0. cairo_transform multiplies the new matrix
    // into the current one, so nested transforms compose. Once rotation or skew is in effect,
    // snap_to_pixels leaves boxes unsnapped.
    cairo_matrix_init(&m, t.xx, t.yx, t.xy, t.yy, t.x0, t.y0);
    cairo_transform(cr, &m);
    m_impl->layers.push_back(Impl::Layer::Transform);
}

void Painter::pop_transform() {
    if (m_impl->layers.empty() || m_impl->layers.back() != Impl::Layer::Transform) {
        ++m_impl->unmatched_pops;
        return;
    }
    m_impl->layers.pop_back();
    cairo_restore(m_impl->cr);
}

// Errors held by the cairo context are reported first, then those of its target surface, then any
// count of mismatched pops.
orvu::Result<void> Painter::status() const {
    cairo_status_t status = cairo_status(m_impl->cr);
    if (status == CAIRO_STATUS_SUCCESS) status = cairo_surface_status(cairo_get_target(m_impl->cr));
    if (status != CAIRO_STATUS_SUCCESS)
        return orvu::Error::from(std::string("drawing failed: ") + cairo_status_to_string(status));
    if (m_impl->unmatched_pops > 0)
        return orvu::Error::from("drawing failed: " + std::to_string(m_impl->unmatched_pops) +
                                 " pop(s) did not match the innermost clip, opacity or transform");
    return {};
}

}  // namespace orvu_ui

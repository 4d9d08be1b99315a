/*
 * Holds premultiplied ARGB pixels in an Image and draws them through cairo, either stretched to a
 * rectangle or scaled to cover it. Each draw asks the image's cache for a source level: level 0
 * wraps the pixel buffer itself and the later levels are halved copies made on demand. A picture
 * drawn much smaller than its size is therefore filtered from a copy near that size. Both drawing
 * entry points pass through draw_surface, which clips to a rounded, pixel-snapped rectangle before
 * painting.
 */
#include <cairo.h>

#include <algorithm>
#include <cmath>
#include <mutex>
#include <vector>

#include "image/image_impl.hpp"
#include "paint/painter_impl.hpp"

namespace orvu_ui {

namespace {

cairo_surface_t* wrap_pixels(const uint32_t* pixels, uint32_t width, uint32_t height) {
    // cairo only reads through this surface; the Image keeps the pixels alive and unchanged.
    return cairo_image_surface_create_for_data(
        reinterpret_cast<unsigned char*>(const_cast<uint32_t*>(pixels)), CAIRO_FORMAT_ARGB32,
        static_cast<int>(width), static_cast<int>(height), static_cast<int>(width * 4));
}

// A copy of `source` at half its size (at least 1×1), box-filtered by cairo.
cairo_surface_t* halve(cairo_surface_t* source) {
    int w = cairo_image_surface_get_width(source);
    int h = cairo_image_surface_get_height(source);
    // Each side halves by integer division but never drops below 1, so a 5×1 surface becomes 2×1.
    int hw = std::max(w / 2, 1), hh = std::max(h / 2, 1);
    cairo_surface_t* half = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, hw, hh);
    cairo_t* cr = cairo_create(half);
    // The scale maps the whole source exactly onto the new size, and the SOURCE operator replaces
    // the new surface's pixels instead of blending over them.
    cairo_scale(cr, static_cast<double>(hw) / w, static_cast<double>(hh) / h);
    cairo_set_source_surface(cr, source, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_destroy(cr);
    return half;
}

}  // namespace

// Level 0 only wraps memory the Image owns, so destroying it frees cairo's wrapper and not the
// pixels.
Image::Cache::~Cache() {
    for (cairo_surface_t* s : levels)
        if (s) cairo_surface_destroy(s);
}

cairo_surface_t* Image::Cache::level_for(const Image& image, double device_scale) {
    std::lock_guard lock(mutex);
    if (levels.empty()) levels.push_back(wrap_pixels(image.pixels().data(), image.width(), image.height()));
    // Each level halves the picture; use the smallest one still at least as large as the
    // drawn size, so a big photo drawn small is filtered from a sensible source.
    size_t want = 0;
    double s = device_scale;
    // Counts halvings until the scale reaches 0.5. For 0.2 it goes 0.4, then 0.8, so level 2 is
    // chosen: a quarter size, still at least the drawn 0.2. Any scale of 0.5 or more picks level
    // 0, and the count stops at 12.
    while (s < 0.5 && want < 12) {
        s *= 2;
        ++want;
    }
    while (levels.size() <= want) {
        cairo_surface_t* last = levels.back();
        if (cairo_image_surface_get_width(last) <= 1 && cairo_image_surface_get_height(last) <= 1) break;
        levels.push_back(halve(last));
    }
    // If building stopped at 1×1 the wanted index can be past the end, so the smallest built level
    // is used.
    return levels[std::min(want, levels.size() - 1)];
}

Image::Image(uint32_t width, uint32_t height, std::vector<uint32_t> pixels)
    : m_width(width), m_height(height), m_pixels(std::move(pixels)), m_cache(std::make_unique<Cache>()) {}

Image::~Image() = default;

orvu::Result<std::shared_ptr<const Image>> Image::from_premultiplied_argb(uint32_t width, uint32_t height,
                                                                          std::vector<uint32_t> pixels) {
    // The 64-bit product cannot wrap before it is compared with the limit.
    if (width == 0 || height == 0) return orvu::Error::from("image has no pixels");
    if (width > max_image_side || height > max_image_side ||
        static_cast<uint64_t>(width) * height > max_image_pixels)
        return orvu::Error::from("image of " + std::to_string(width) + "×" + std::to_string(height) +
                                 " pixels is too large");
    if (pixels.size() != static_cast<size_t>(width) * height)
        return orvu::Error::from("image pixel count does not match its size");
    return std::shared_ptr<const Image>(new Image(width, height, std::move(pixels)));
}

static void draw_surface(Painter& painter, const Image& image, Rect dest, double radius, double draw_w,
                         double draw_h, Point origin) {
    if (dest.is_empty()) return;
    cairo_t* cr = painter.impl().cr;
    // Taking the larger axis scale keeps the chosen level from being too small along either axis.
    double device_scale = std::max(draw_w / image.width(), draw_h / image.height()) * painter.scale();
    cairo_surface_t* level = image.cache().level_for(image, device_scale);
    double lw = cairo_image_surface_get_width(level), lh = cairo_image_surface_get_height(level);
    cairo_save(cr);
    cairo_new_path(cr);
    rounded_rect_path(cr, snap_to_pixels(cr, dest), radius);
    cairo_clip(cr);
    cairo_translate(cr, origin.x, origin.y);
    // Scaling by the level's own size makes a halved level draw as large as level 0 would.
    cairo_scale(cr, draw_w / lw, draw_h / lh);
    cairo_set_source_surface(cr, level, 0, 0);
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_GOOD);
    // PAD repeats the edge pixels outward, so filtering at the borders does not blend with
    // transparency.
    cairo_pattern_set_extend(cairo_get_source(cr), CAIRO_EXTEND_PAD);
    cairo_paint(cr);
    cairo_restore(cr);
}

void Painter::draw_image(const Image& image, Rect dest, double radius) {
    draw_surface(*this, image, dest, radius, dest.width(), dest.height(), {dest.x0, dest.y0});
}

void paint_image_cover(Painter& painter, const Image& image, Rect rect, double radius) {
    if (rect.is_empty()) return;
    // The larger ratio covers the rect on both axes, and the picture is centred with the overflow
    // clipped. A 200×100 picture in a 100×100 rect gets scale 1 and origin x0 - 50.
    double scale = std::max(rect.width() / image.width(), rect.height() / image.height());
    double w = image.width() * scale, h = image.height() * scale;
    Point origin{rect.x0 + (rect.width() - w) / 2, rect.y0 + (rect.height() - h) / 2};
    draw_surface(painter, image, rect, radius, w, h, origin);
}

}  // namespace orvu_ui

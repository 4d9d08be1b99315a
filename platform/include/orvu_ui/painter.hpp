#pragma once

// Painting: a Canvas is an ARGB32 image of device pixels (premultiplied alpha, native byte
// order, the layout an SDL ARGB8888 texture takes with a plain copy); a Painter draws on it
// in logical pixels, scaled by the paint scale. The window and the screenshot frame paint
// through the same Painter, so a screenshot shows exactly what the window shows.

#include <cstdint>
#include <filesystem>
#include <memory>

#include "base/result.hpp"
#include "orvu_ui/color.hpp"
#include "orvu_ui/geometry.hpp"

namespace orvu_ui {

class Image;
class TextRenderer;

class Canvas {
  public:
    // A cleared (transparent) canvas of the given size in device pixels; fails for a zero
    // or oversized request (either side above 16384).
    [[nodiscard]] static orvu::Result<Canvas> create(uint32_t width_px, uint32_t height_px);
    Canvas(Canvas&&) noexcept;
    Canvas& operator=(Canvas&&) noexcept;
    ~Canvas();

    [[nodiscard]] uint32_t width_px() const;
    [[nodiscard]] uint32_t height_px() const;
    [[nodiscard]] uint32_t stride_bytes() const;
    // Premultiplied ARGB32 rows; valid until the canvas is destroyed. Call flush() first
    // when a Painter has drawn since the last read.
    [[nodiscard]] const uint8_t* pixels() const;
    void flush();
    // Rows to write into directly (after flush()); call mark_dirty() when done.
    [[nodiscard]] uint8_t* mutable_pixels();
    void mark_dirty();

    // The straight-alpha colour of one device pixel (for tests and pickers).
    [[nodiscard]] Color pixel_at(uint32_t x, uint32_t y) const;

    [[nodiscard]] orvu::Result<void> write_png(const std::filesystem::path& path) const;

    struct Impl;
    [[nodiscard]] Impl& impl() { return *m_impl; }

  private:
    explicit Canvas(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> m_impl;
};

// An affine transform of logical coordinates: x' = xx·x + xy·y + x0, y' = yx·x + yy·y + y0.
struct Transform {
    double xx = 1, yx = 0, xy = 0, yy = 1, x0 = 0, y0 = 0;

    [[nodiscard]] static Transform translate(double dx, double dy) { return {1, 0, 0, 1, dx, dy}; }
    // Scales by `factor` about `center`.
    [[nodiscard]] static Transform scale_about(Point center, double factor) {
        return {factor, 0, 0, factor, center.x * (1 - factor), center.y * (1 - factor)};
    }
    bool operator==(const Transform&) const = default;
};

// Draws on a canvas. Lengths are logical pixels; strokes lie inside the shape they outline
// (like a CSS border), so a 1-wide outline of a whole-pixel rectangle is one crisp pixel.
// Clips, opacity layers and transforms nest and must be popped in reverse order; the
// destructor pops whatever is left. One painter per canvas at a time, on one thread.
class Painter {
  public:
    Painter(Canvas& canvas, double scale);
    Painter(Canvas& canvas, double scale, TextRenderer& text);
    Painter(const Painter&) = delete;
    Painter& operator=(const Painter&) = delete;
    ~Painter();

    [[nodiscard]] double scale() const;
    // The canvas size in logical pixels.
    [[nodiscard]] Size logical_size() const;
    [[nodiscard]] TextRenderer& text() const;

    void clear(Color color);
    void fill_rect(Rect rect, Color color);
    void fill_rounded_rect(Rect rect, double radius, Color color);
    void stroke_rect(Rect rect, Color color, double width);
    void stroke_rounded_rect(Rect rect, double radius, Color color, double width);
    // A vertical gradient from `top` at rect.y0 to `bottom` at rect.y1.
    void fill_vertical_gradient(Rect rect, double radius, Color top, Color bottom);
    void fill_disc(Point center, double radius, Color color);
    // A ring whose outer edge is at `radius`.
    void stroke_ring(Point center, double radius, Color color, double width);
    void line(Point from, Point to, Color color, double width);
    // A one-device-pixel horizontal or vertical line, snapped to the pixel grid.
    void hairline_h(double x0, double x1, double y, Color color);
    void hairline_v(double x, double y0, double y1, Color color);
    // A closed polygon (triangles, chevrons), filled.
    void fill_polygon(const Point* points, size_t count, Color color);

    void push_clip(Rect rect, double radius = 0);
    void pop_clip();
    // Everything drawn until the matching pop is composited at once with this opacity.
    void push_opacity(double opacity);
    void pop_opacity();
    void push_transform(const Transform& transform);
    void pop_transform();

    // The image stretched to `dest`, corners rounded by `radius`.
    void draw_image(const Image& image, Rect dest, double radius = 0);

    // Whether everything drawn so far reached the canvas. Fails once the drawing state is
    // broken: a transform that cannot be inverted (a scale of 0, a NaN) or an out-of-memory
    // in the graphics library stop every later operation, and a pop that does not match the
    // innermost push leaves clips and layers other than the drawing code meant.
    [[nodiscard]] orvu::Result<void> status() const;

    struct Impl;
    [[nodiscard]] Impl& impl() { return *m_impl; }

  private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace orvu_ui

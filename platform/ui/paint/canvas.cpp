/*
 * A pixel buffer backed by a cairo ARGB32 image surface held in Canvas::Impl, whose destructor
 * releases it. create validates the size and builds the surface; the accessors expose its
 * dimensions, row stride and raw memory. Code that writes pixels directly pairs mutable_pixels
 * with mark_dirty, and readers of pixels flush first so pending cairo drawing reaches memory.
 * pixel_at and write_png flush on their own.
 */
#include "paint/painter_impl.hpp"

namespace orvu_ui {

Canvas::Canvas(std::unique_ptr<Impl> impl) : m_impl(std::move(impl)) {}
Canvas::Canvas(Canvas&&) noexcept = default;
Canvas& Canvas::operator=(Canvas&&) noexcept = default;
Canvas::~Canvas() = default;

orvu::Result<Canvas> Canvas::create(uint32_t width_px, uint32_t height_px) {
    // The same 16384 limit applies as for screenshot sides, and it keeps both sides within the int
    // range that cairo takes.
    if (width_px == 0 || height_px == 0 || width_px > 16384 || height_px > 16384)
        return orvu::Error::from("canvas size " + std::to_string(width_px) + "×" + std::to_string(height_px) +
                                 " is out of range");
    auto impl = std::make_unique<Impl>();
    impl->surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(width_px),
                                               static_cast<int>(height_px));
    // On failure impl still owns the error surface, and its destructor releases it when impl goes
    // out of scope.
    if (cairo_surface_status(impl->surface) != CAIRO_STATUS_SUCCESS)
        return orvu::Error::from(std::string("cannot create a canvas: ") +
                                 cairo_status_to_string(cairo_surface_status(impl->surface)));
    return Canvas(std::move(impl));
}

uint32_t Canvas::width_px() const {
    return static_cast<uint32_t>(cairo_image_surface_get_width(m_impl->surface));
}
uint32_t Canvas::height_px() const {
    return static_cast<uint32_t>(cairo_image_surface_get_height(m_impl->surface));
}
uint32_t Canvas::stride_bytes() const {
    return static_cast<uint32_t>(cairo_image_surface_get_stride(m_impl->surface));
}
const uint8_t* Canvas::pixels() const {
    return cairo_image_surface_get_data(m_impl->surface);
}
void Canvas::flush() {
    cairo_surface_flush(m_impl->surface);
}
uint8_t* Canvas::mutable_pixels() {
    return cairo_image_surface_get_data(m_impl->surface);
}
void Canvas::mark_dirty() {
    cairo_surface_mark_dirty(m_impl->surface);
}

// Coordinates outside the canvas give transparent instead of reading out of bounds. Pixels are
// native-endian 32-bit words with alpha in the top byte and premultiplied colour, so each channel
// is divided by alpha with rounding. For 0x80400000, a is 128 and red is 64, giving
// (64*255+64)/128 = 128.
Color Canvas::pixel_at(uint32_t x, uint32_t y) const {
    if (x >= width_px() || y >= height_px()) return Color::transparent();
    cairo_surface_flush(m_impl->surface);
    const auto* row = reinterpret_cast<const uint32_t*>(pixels() + static_cast<size_t>(y) * stride_bytes());
    uint32_t p = row[x];
    uint8_t a = uint8_t(p >> 24);
    if (a == 0) return Color::transparent();
    auto un = [a](uint32_t c) { return uint8_t((c * 255 + a / 2) / a); };
    return {un((p >> 16) & 0xff), un((p >> 8) & 0xff), un(p & 0xff), a};
}

// Flushes first so drawing still pending in cairo is in the file. The error names the path and
// cairo's status text.
orvu::Result<void> Canvas::write_png(const std::filesystem::path& path) const {
    cairo_surface_flush(m_impl->surface);
    cairo_status_t status = cairo_surface_write_to_png(m_impl->surface, path.c_str());
    if (status != CAIRO_STATUS_SUCCESS)
        return orvu::Error::from("cannot write " + path.string() + ": " + cairo_status_to_string(status));
    return {};
}

}  // namespace orvu_ui

/*
 * Wraps an offscreen canvas so a widget tree can be synced, laid out and painted once at a fixed
 * logical size and scale, then saved as a PNG. `create` sizes the canvas in physical pixels but
 * keeps the frame's size in logical units. `layout` builds and applies layout over that logical
 * rect before painting. `draw` clears to the window background and paints the widget;
 * `draw_floating_surfaces` paints over whatever the canvas already holds, so it must follow
 * `draw`.
 */
#include "orvu_ui/shot_frame.hpp"

#include <cmath>

#include "orvu_ui/text.hpp"

namespace orvu_ui {

orvu::Result<ShotFrame> ShotFrame::create(uint32_t width, uint32_t height, const Theme& theme, double scale) {
    // Written as `!(scale > 0)` so a NaN scale is refused along with zero and negatives.
    if (!(scale > 0) || scale > 8)
        return orvu::Error::from("paint scale " + std::to_string(scale) + " is out of range");
    // Fractional pixel counts round up, e.g. 101 at 1.5 gives 151.5 and so 152. The tiny epsilon
    // keeps a product that lands a hair above a whole number from gaining an extra pixel.
    auto pixels = [scale](uint32_t logical) {
        return static_cast<uint32_t>(std::ceil(logical * scale - 1e-9));
    };
    Canvas canvas = TRY(Canvas::create(pixels(width), pixels(height)));
    return ShotFrame(std::move(canvas), Size{double(width), double(height)}, theme, scale);
}

void ShotFrame::sync(Widget& widget) {
    SyncContext context{now()};
    widget.sync(context);
}

orvu::Result<void> ShotFrame::layout(Widget& widget) {
    TRY(widget.build_layout(LayoutContext{m_size, m_scale}));
    widget.apply_layout(Rect{0, 0, m_size.width, m_size.height});
    return {};
}

orvu::Result<void> ShotFrame::paint(Widget& widget, bool floating) {
    TextRenderer& text = TextRenderer::shared();
    Painter painter(m_canvas, m_scale, text);
    // The floating pass skips the clear so overlays land on the frame already painted; a later
    // `draw` would wipe them.
    if (!floating) painter.clear(m_theme.colors.window_background);
    PaintContext context{painter, text, m_theme, m_scale, now()};
    if (floating)
        widget.draw_floating_surfaces(context);
    else
        widget.draw(context);
    return painter.status();
}

orvu::Result<void> ShotFrame::draw(Widget& widget) {
    return paint(widget, false);
}
orvu::Result<void> ShotFrame::draw_floating_surfaces(Widget& widget) {
    return paint(widget, true);
}

orvu::Result<void> ShotFrame::write_png(const std::filesystem::path& path) const {
    return m_canvas.write_png(path);
}

}  // namespace orvu_ui

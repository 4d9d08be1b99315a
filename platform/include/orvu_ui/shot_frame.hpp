#pragma once

// One offscreen frame of a widget, painted by the same Painter the window uses and
// written as PNG: the screenshot mode and the gallery draw through it.

#include <filesystem>
#include <optional>

#include "base/result.hpp"
#include "orvu_ui/painter.hpp"
#include "orvu_ui/theme.hpp"
#include "orvu_ui/widget.hpp"

namespace orvu_ui {

class ShotFrame {
  public:
    // A frame of width × height logical pixels at `scale` device pixels per logical pixel.
    // Fails when the size is zero or the canvas would be too large.
    [[nodiscard]] static orvu::Result<ShotFrame> create(uint32_t width, uint32_t height, const Theme& theme,
                                                        double scale = 1.0);

    void sync(Widget& widget);
    // build_layout with the frame's size, then apply_layout with the whole frame.
    [[nodiscard]] orvu::Result<void> layout(Widget& widget);
    // Clears the frame to the theme's window background and draws the widget. Fails when
    // the drawing did not reach the canvas whole (Painter::status); the frame then holds a
    // broken picture that must not be written.
    [[nodiscard]] orvu::Result<void> draw(Widget& widget);
    // Composites the widget's floating surfaces over the frame; fails like draw().
    [[nodiscard]] orvu::Result<void> draw_floating_surfaces(Widget& widget);
    [[nodiscard]] orvu::Result<void> write_png(const std::filesystem::path& path) const;

    // The clock handed to the widget; the real clock unless pinned (for repeatable frames).
    void pin_clock(Instant now) { m_pinned = now; }
    [[nodiscard]] Instant now() const { return m_pinned.value_or(Clock::now()); }

    [[nodiscard]] const Theme& theme() const { return m_theme; }
    [[nodiscard]] double scale() const { return m_scale; }
    [[nodiscard]] Size size() const { return m_size; }
    [[nodiscard]] Canvas& canvas() { return m_canvas; }

  private:
    ShotFrame(Canvas canvas, Size size, const Theme& theme, double scale)
        : m_canvas(std::move(canvas)), m_size(size), m_theme(theme), m_scale(scale) {}
    [[nodiscard]] orvu::Result<void> paint(Widget& widget, bool floating);

    Canvas m_canvas;
    Size m_size;
    Theme m_theme;
    double m_scale;
    std::optional<Instant> m_pinned;
};

}  // namespace orvu_ui

#pragma once

// The cairo side of Canvas and Painter, shared by the toolkit's own drawing code (text,
// images); never seen by applications.

#include <cairo.h>

#include <vector>

#include "orvu_ui/painter.hpp"

namespace orvu_ui {

struct Canvas::Impl {
    cairo_surface_t* surface = nullptr;
    ~Impl() {
        if (surface) cairo_surface_destroy(surface);
    }
};

struct Painter::Impl {
    enum class Layer { Clip, Opacity, Transform };
    cairo_t* cr = nullptr;
    double scale = 1;
    Size logical_size;
    TextRenderer* text = nullptr;
    std::vector<Layer> layers;
    std::vector<double> opacities;
    size_t unmatched_pops = 0;  // pops whose kind was not the innermost layer's
};

inline void set_source(cairo_t* cr, Color c) {
    cairo_set_source_rgba(cr, c.r / 255.0, c.g / 255.0, c.b / 255.0, c.a / 255.0);
}

// The rectangle with its edges moved to the nearest device pixel boundaries (at least one
// device pixel wide and high when it was not empty), so that fills and outlines of boxes have
// crisp edges wherever layout put them. Left unchanged under a rotating or skewing transform.
Rect snap_to_pixels(cairo_t* cr, Rect rect);

// Adds a rounded rectangle path; the radius is clamped to half the shorter side.
void rounded_rect_path(cairo_t* cr, Rect rect, double radius);

}  // namespace orvu_ui

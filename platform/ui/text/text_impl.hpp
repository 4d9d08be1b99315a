#pragma once

// Toolkit-internal access to shaped text, shared by the text renderer and rich layouts.

#include <pango/pangocairo.h>

#include <memory>
#include <string>

#include "orvu_ui/text.hpp"

namespace orvu_ui {

struct ShapedText {
    PangoLayout* layout = nullptr;
    Size size;
    double baseline = 0;
    ShapedText() = default;
    ShapedText(const ShapedText&) = delete;
    ShapedText& operator=(const ShapedText&) = delete;
    ~ShapedText();
    void unref();
};

struct RichTextLayout::Impl {
    ShapedText shaped;
    struct Highlight {
        size_t start;
        size_t end;
        Color color;
    };
    std::vector<Highlight> highlights;
};

// The text as valid UTF-8: invalid sequences become U+FFFD.
std::string valid_utf8(std::string_view text);
PangoContext* text_context(TextRenderer& renderer);
PangoLayout* new_plain_layout(TextRenderer& renderer, std::string_view text, double size_px,
                              double wrap_width);
std::shared_ptr<const RichTextLayout::Impl>* rich_cache_slot(TextRenderer& renderer, const std::string& key);
// Where a layout whose box starts at `top_left` is drawn: its first baseline snapped to the
// device pixel grid.
Point snapped_text_origin(Painter& painter, Point top_left, double baseline);
// Draws a layout with its first baseline snapped to the device pixel grid.
void show_layout(Painter& painter, PangoLayout* layout, Point top_left, double baseline, Color color);

}  // namespace orvu_ui

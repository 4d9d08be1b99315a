/*
 * Shapes text whose byte ranges carry their own colour, weight, underline and background, and
 * draws it. shape() first asks the renderer for a slot in its rich-layout cache, keyed by the
 * text, the size and wrap width in 1/64 px and every field of every span. A filled slot is reused
 * as it is. Otherwise each span becomes pango attributes over whole UTF-8 characters, backgrounds
 * are kept aside as highlights, and the new layout is stored in the slot. draw_rich paints the
 * highlights line by line as rounded rectangles, then the glyphs on top, both from the same
 * pixel-snapped origin.
 */
#include <algorithm>
#include <cmath>

#include "paint/painter_impl.hpp"
#include "text/text_impl.hpp"

namespace orvu_ui {

namespace {

// Widens an 8-bit channel to pango's 16-bit range: 0 stays 0 and 255 becomes 65535, since 255 ×
// 257 = 65535.
guint16 channel16(uint8_t c) {
    return static_cast<guint16>(c * 257);
}

// Moves a byte offset back to the start of the UTF-8 sequence holding it.
size_t char_start(const std::string& s, size_t offset) {
    offset = std::min(offset, s.size());
    // An offset past the end is clamped to the size, and 0 and the end are boundaries already;
    // otherwise continuation bytes (10xxxxxx) are stepped over backwards.
    while (offset > 0 && offset < s.size() && (static_cast<unsigned char>(s[offset]) & 0xC0) == 0x80)
        --offset;
    return offset;
}

// Moves a byte offset forward to the end of the UTF-8 sequence holding it.
size_t char_end(const std::string& s, size_t offset) {
    // Stepping forward over continuation bytes makes an end that falls inside a character cover
    // the whole character, so a span never cuts a sequence.
    offset = std::min(offset, s.size());
    while (offset < s.size() && (static_cast<unsigned char>(s[offset]) & 0xC0) == 0x80) ++offset;
    return offset;
}

// The key is the text, a NUL, then the raw bytes of the quantised size and wrap and of each span's
// fields; the presence flags keep an unset colour apart from an explicit transparent one.
std::string cache_key(std::string_view text, std::span<const RichSpan> spans, double size_px,
                      double wrap_width) {
    std::string key(text);
    key.push_back('\0');
    auto add = [&key](const void* p, size_t n) { key.append(static_cast<const char*>(p), n); };
    // Quantising to 1/64 px lets near-equal sizes share a key: 13.001 and 13.004 both give 832.
    int64_t size = std::llround(size_px * 64), wrap = std::llround(wrap_width * 64);
    add(&size, sizeof size);
    add(&wrap, sizeof wrap);
    for (const RichSpan& s : spans) {
        add(&s.start, sizeof s.start);
        add(&s.end, sizeof s.end);
        Color c = s.color.value_or(Color::transparent()), b = s.background.value_or(Color::transparent());
        uint8_t flags[] = {uint8_t(s.color.has_value()), uint8_t(s.background.has_value()), uint8_t(s.weight),
                           uint8_t(s.underline)};
        add(&c, sizeof c);
        add(&b, sizeof b);
        add(flags, sizeof flags);
    }
    return key;
}

}  // namespace

RichTextLayout RichTextLayout::shape(TextRenderer& renderer, std::string_view text,
                                     std::span<const RichSpan> spans, double size_px, double wrap_width) {
    // The returned pointer is an element of the renderer's map; nothing before the store at the
    // end of this function touches the rich cache.
    std::shared_ptr<const Impl>* slot =
        rich_cache_slot(renderer, cache_key(text, spans, size_px, wrap_width));
    if (*slot) return RichTextLayout(*slot);

    auto impl = std::make_shared<Impl>();
    std::string valid = valid_utf8(text);
    // Span offsets are applied to the repaired text, so where invalid bytes were replaced they can
    // land on different characters.
    PangoLayout* layout = new_plain_layout(renderer, valid, size_px, wrap_width);
    PangoAttrList* attrs = pango_attr_list_new();
    for (const RichSpan& span : spans) {
        size_t start = char_start(valid, span.start);
        // A span end past the text is clamped to its size; a span that is empty after snapping is
        // skipped.
        size_t end = char_end(valid, std::min(span.end, valid.size()));
        if (start >= end) continue;
        auto add = [&](PangoAttribute* attr) {
            attr->start_index = static_cast<guint>(start);
            attr->end_index = static_cast<guint>(end);
            pango_attr_list_insert(attrs, attr);
        };
        if (span.color) {
            add(pango_attr_foreground_new(channel16(span.color->r), channel16(span.color->g),
                                          channel16(span.color->b)));
            // Alpha is added only when the colour is not fully opaque.
            if (span.color->a != 255) add(pango_attr_foreground_alpha_new(channel16(span.color->a)));
        }
        if (span.weight != FontWeight::Regular) {
            static constexpr PangoWeight weights[] = {PANGO_WEIGHT_NORMAL, PANGO_WEIGHT_MEDIUM,
                                                      PANGO_WEIGHT_SEMIBOLD, PANGO_WEIGHT_BOLD};
            // Indexing assumes the enum's values follow the table's order; the clamp keeps any
            // other value inside the table.
            add(pango_attr_weight_new(weights[std::clamp(static_cast<int>(span.weight), 0, 3)]));
        }
        if (span.underline) add(pango_attr_underline_new(PANGO_UNDERLINE_SINGLE));
        // Backgrounds are not pango attributes: draw_rich paints them itself as rounded
        // rectangles.
        if (span.background) impl->highlights.push_back({start, end, *span.background});
    }
    pango_layout_set_attributes(layout, attrs);
    // The layout keeps its own reference to the list, so this one is released.
    pango_attr_list_unref(attrs);
    impl->shaped.layout = layout;
    PangoRectangle logical;
    pango_layout_get_extents(layout, nullptr, &logical);
    impl->shaped.size = {static_cast<double>(logical.width) / PANGO_SCALE,
                         static_cast<double>(logical.height) / PANGO_SCALE};
    impl->shaped.baseline = static_cast<double>(pango_layout_get_baseline(layout)) / PANGO_SCALE;
    *slot = impl;
    return RichTextLayout(std::move(impl));
}

double RichTextLayout::height() const {
    return m_impl->shaped.size.height;
}
double RichTextLayout::width() const {
    return m_impl->shaped.size.width;
}

void TextRenderer::draw_rich(Painter& painter, const RichTextLayout& rich, Point top_left, Color color) {
    const RichTextLayout::Impl& impl = rich.impl();
    PangoLayout* layout = impl.shaped.layout;
    Point origin = snapped_text_origin(painter, top_left, impl.shaped.baseline);
    if (!impl.highlights.empty()) {
        // Highlights are rounded pills behind each line's part of the span, a little wider
        // than the glyphs so the text does not touch their edges.
        PangoLayoutIter* iter = pango_layout_get_iter(layout);
        // The iterator starts on the first line, so the do-while visits every line, the first
        // included.
        do {
            PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
            int y0 = 0, y1 = 0;
            pango_layout_iter_get_line_yrange(iter, &y0, &y1);
            for (const auto& h : impl.highlights) {
                int* ranges = nullptr;
                int n = 0;
                // Gets the highlight's x extents within this line in pango units; ranges is a flat
                // array of n start/end pairs allocated by pango and freed after the loop.
                pango_layout_line_get_x_ranges(line, static_cast<int>(h.start), static_cast<int>(h.end),
                                               &ranges, &n);
                for (int i = 0; i < n; ++i) {
                    double x0 = origin.x + ranges[2 * i] / double(PANGO_SCALE) - 2;
                    double x1 = origin.x + ranges[2 * i + 1] / double(PANGO_SCALE) + 2;
                    double ty0 = origin.y + y0 / double(PANGO_SCALE);
                    double ty1 = origin.y + y1 / double(PANGO_SCALE);
                    // Each range is padded by 2 px per side, so only ranges wider than 0.5 px are
                    // filled, with a corner radius of 5.
                    if (x1 - x0 > 4.5) painter.fill_rounded_rect({x0, ty0, x1, ty1}, 5, h.color);
                }
                g_free(ranges);
            }
        } while (pango_layout_iter_next_line(iter));
        pango_layout_iter_free(iter);
    }
    cairo_t* cr = painter.impl().cr;
    cairo_move_to(cr, origin.x, origin.y);
    set_source(cr, color);
    // Glyphs go after the highlights so they sit on top; new_path then drops the current point
    // left by move_to.
    pango_cairo_show_layout(cr, layout);
    cairo_new_path(cr);
}

}  // namespace orvu_ui

#include "apps/chat/app/input_field.hpp"

#include <algorithm>

namespace chat {

namespace {

// Moves back to the start of a UTF-8 sequence.
size_t snap_to_char(std::string_view text, size_t offset) {
    offset = std::min(offset, text.size());
    while (offset > 0 && offset < text.size() && (static_cast<unsigned char>(text[offset]) & 0xC0) == 0x80)
        --offset;
    return offset;
}

}  // namespace

void InputField::set_text(std::string_view text, bool keep_caret) {
    m_text.assign(text);
    m_caret = keep_caret ? snap_to_char(m_text, m_caret) : m_text.size();
}

void InputField::insert_at_caret(std::string_view text) {
    m_caret = snap_to_char(m_text, m_caret);
    m_text.insert(m_caret, text);
    m_caret += text.size();
    m_dirty = true;
}

void InputField::set_caret(size_t offset) {
    m_caret = snap_to_char(m_text, offset);
}

double InputField::measure_height(orvu_ui::TextRenderer& text, double width) const {
    double line = orvu_ui::text_metrics::line_height_px(m_font_size);
    if (m_text.empty()) return line;
    double h =
        text.measure_wrapped(m_text, m_font_size, orvu_ui::FontWeight::Regular, std::max(width, 1.0)).height;
    // A trailing line break opens a line the layout does not count.
    if (m_text.back() == '\n') h += line;
    return std::max(h, line);
}

void InputField::draw(orvu_ui::PaintContext& ctx) const {
    const auto& c = ctx.theme.colors;
    double width = std::max(m_rect.width(), 1.0);
    if (m_text.empty()) {
        ctx.text.draw_truncated(ctx.painter, m_placeholder, {m_rect.x0, m_rect.y0}, m_font_size,
                                orvu_ui::FontWeight::Regular, width, c.text_secondary);
    } else {
        ctx.text.draw_wrapped(ctx.painter, m_text, {m_rect.x0, m_rect.y0}, m_font_size,
                              orvu_ui::FontWeight::Regular, width, c.text);
    }
    if (!m_focused) return;
    // The caret after the text before it: the last line's end of the wrapped prefix.
    std::string_view before(m_text.data(), std::min(m_caret, m_text.size()));
    double line = orvu_ui::text_metrics::line_height_px(m_font_size);
    double x = m_rect.x0, y = m_rect.y0;
    if (!before.empty()) {
        size_t line_start = before.rfind('\n');
        std::string_view last_line =
            line_start == std::string_view::npos ? before : before.substr(line_start + 1);
        double prefix_h =
            ctx.text.measure_wrapped(before, m_font_size, orvu_ui::FontWeight::Regular, width).height;
        if (before.back() == '\n') prefix_h += line;
        y = m_rect.y0 + std::max(prefix_h - line, 0.0);
        double lw = ctx.text.measure(last_line, m_font_size).width;
        // A wrapped last line: place the caret by the remainder of the line width.
        while (lw > width) lw -= width;
        x = m_rect.x0 + std::min(lw, width);
        if (before.back() == '\n') x = m_rect.x0;
    }
    ctx.painter.fill_rect({x, y + 1, x + 1.5, y + line - 1}, c.accent_text);
}

}  // namespace chat

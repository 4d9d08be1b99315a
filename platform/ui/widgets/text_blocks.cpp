#include "widgets/text_blocks.hpp"

#include <algorithm>

#include "orvu_ui/painter.hpp"
#include "orvu_ui/text.hpp"
#include "paint/painter_impl.hpp"
#include "text/text_impl.hpp"

namespace orvu_ui {

namespace {

// A block is split once it has more lines than this, into blocks of `block_lines`: small
// enough that re-shaping one is cheap, large enough that a long text has few of them.
constexpr int most_block_lines = 12;
constexpr int block_lines = 8;

}  // namespace

TextBlocks::~TextBlocks() {
    release(m_blocks, 0, m_blocks.size());
}

void TextBlocks::release(std::vector<Block>& blocks, size_t from, size_t to) {
    for (size_t i = from; i < to; ++i)
        if (blocks[i].layout) g_object_unref(blocks[i].layout);
}

void TextBlocks::clear() {
    release(m_blocks, 0, m_blocks.size());
    m_blocks.clear();
    m_text.clear();
    m_renderer = nullptr;
}

// The layout of text[start, end). A block that ends with a line break (the next block starts
// the following paragraph) is laid out without it: pango would show an empty line after it.
PangoLayout* TextBlocks::make_layout(size_t start, size_t end, const std::string& text) {
    size_t shown_end = end;
    if (end < text.size() && end > start && text[end - 1] == '\n') --shown_end;
    ++m_layouts_made;
    m_bytes_shaped += shown_end - start;
    return new_plain_layout(*m_renderer, std::string_view(text).substr(start, shown_end - start), m_font_size,
                            m_width);
}

// Blocks for text[start, end), where `start` is a line start and `end` is the end of the
// text or a line start.
std::vector<TextBlocks::Block> TextBlocks::lay_out(const std::string& text, size_t start, size_t end) {
    std::vector<Block> out;
    PangoLayout* whole = make_layout(start, end, text);
    int lines = pango_layout_get_line_count(whole);
    if (lines <= most_block_lines) {
        out.push_back(Block{start, end, whole, 0, 0, lines});
    } else {
        std::vector<size_t> cuts;
        for (int line = block_lines; line < lines - block_lines / 2; line += block_lines)
            cuts.push_back(start +
                           static_cast<size_t>(pango_layout_get_line_readonly(whole, line)->start_index));
        g_object_unref(whole);
        size_t from = start;
        cuts.push_back(end);
        for (size_t cut : cuts) {
            PangoLayout* layout = make_layout(from, cut, text);
            out.push_back(Block{from, cut, layout, 0, 0, pango_layout_get_line_count(layout)});
            from = cut;
        }
    }
    for (auto& block : out) {
        int w = 0, h = 0;
        pango_layout_get_size(block.layout, &w, &h);
        block.height = h;
    }
    return out;
}

void TextBlocks::restack() {
    int top = 0;
    for (auto& block : m_blocks) {
        block.top = top;
        top += block.height;
    }
}

size_t TextBlocks::block_of(size_t offset) const {
    auto it = std::upper_bound(m_blocks.begin(), m_blocks.end(), offset,
                               [](size_t o, const Block& b) { return o < b.start; });
    return it == m_blocks.begin() ? 0 : static_cast<size_t>(it - m_blocks.begin()) - 1;
}

std::pair<size_t, int> TextBlocks::block_of_line(int line) const {
    for (size_t i = 0; i < m_blocks.size(); ++i) {
        if (line < m_blocks[i].lines) return {i, line};
        line -= m_blocks[i].lines;
    }
    return {m_blocks.size() - 1, m_blocks.back().lines - 1};
}

size_t TextBlocks::first_line_end(const Block& block) const {
    const PangoLayoutLine* line = pango_layout_get_line_readonly(block.layout, 0);
    return block.start + static_cast<size_t>(line->start_index + line->length);
}

void TextBlocks::update(TextRenderer& renderer, const std::string& text, double font_size, double width) {
    if (m_renderer != &renderer || m_font_size != font_size || m_width != width || m_blocks.empty()) {
        release(m_blocks, 0, m_blocks.size());
        m_renderer = &renderer;
        m_font_size = font_size;
        m_width = width;
        m_text = text;
        m_blocks = lay_out(text, 0, text.size());
        restack();
        return;
    }
    if (text == m_text) return;

    // What changed: everything between the common prefix and the common suffix.
    size_t old_len = m_text.size(), new_len = text.size();
    size_t prefix = 0, most = std::min(old_len, new_len);
    while (prefix < most && m_text[prefix] == text[prefix]) ++prefix;
    size_t suffix = 0;
    while (suffix < most - prefix && m_text[old_len - 1 - suffix] == text[new_len - 1 - suffix]) ++suffix;
    auto delta = static_cast<ptrdiff_t>(new_len) - static_cast<ptrdiff_t>(old_len);
    size_t old_change_end = old_len - suffix;

    // Shaping starts at the block the change lands in, or the one before when the change
    // touches the block's first word (a shorter one may fit on the line above; a longer one
    // was already there, so the rest of the line stays).
    size_t first = block_of(prefix);
    if (first > 0) {
        size_t word_end = m_text.find_first_of(" \t\n", m_blocks[first].start);
        if (word_end == std::string::npos || prefix <= word_end) --first;
    }
    size_t restart = m_blocks[first].start;

    // It ends at the first later block boundary that is still a line start: there the old
    // blocks, shifted, are right again. A boundary after a line break always is; another one
    // is when the lines laid out through the first line after it break there.
    size_t next = block_of(old_change_end) + 1;
    size_t from = restart;
    size_t stop = new_len;
    for (; next < m_blocks.size(); ++next) {
        size_t boundary = static_cast<size_t>(static_cast<ptrdiff_t>(m_blocks[next].start) + delta);
        if (text[boundary - 1] == '\n') {
            stop = boundary;
            break;
        }
        size_t until = std::min(
            static_cast<size_t>(static_cast<ptrdiff_t>(first_line_end(m_blocks[next])) + delta), new_len);
        PangoLayout* window = make_layout(from, until, text);
        bool breaks_there = false;
        size_t last_start = from;
        for (GSList* l = pango_layout_get_lines_readonly(window); l; l = l->next) {
            size_t start = from + static_cast<size_t>(static_cast<PangoLayoutLine*>(l->data)->start_index);
            if (start == boundary) breaks_there = true;
            if (start <= boundary) last_start = start;
        }
        g_object_unref(window);
        if (breaks_there) {
            stop = boundary;
            break;
        }
        // The lines before the last one that began before the boundary are settled; the next
        // window starts there.
        from = last_start;
    }
    std::vector<Block> fresh = lay_out(text, restart, stop);
    release(m_blocks, first, next);
    m_blocks.erase(m_blocks.begin() + static_cast<ptrdiff_t>(first),
                   m_blocks.begin() + static_cast<ptrdiff_t>(std::min(next, m_blocks.size())));
    for (size_t i = first; i < m_blocks.size(); ++i) {
        m_blocks[i].start = static_cast<size_t>(static_cast<ptrdiff_t>(m_blocks[i].start) + delta);
        m_blocks[i].end = static_cast<size_t>(static_cast<ptrdiff_t>(m_blocks[i].end) + delta);
    }
    m_blocks.insert(m_blocks.begin() + static_cast<ptrdiff_t>(first), std::make_move_iterator(fresh.begin()),
                    std::make_move_iterator(fresh.end()));
    m_text = text;
    restack();
}

double TextBlocks::height() const {
    if (m_blocks.empty()) return 0;
    return static_cast<double>(m_blocks.back().top + m_blocks.back().height) / PANGO_SCALE;
}

int TextBlocks::line_count() const {
    int n = 0;
    for (const auto& block : m_blocks) n += block.lines;
    return n;
}

double TextBlocks::baseline() const {
    if (m_blocks.empty()) return 0;
    return static_cast<double>(pango_layout_get_baseline(m_blocks.front().layout)) / PANGO_SCALE;
}

std::pair<size_t, int> TextBlocks::index_at(Point local) const {
    if (m_blocks.empty()) return {0, 0};
    int y = static_cast<int>(local.y * PANGO_SCALE);
    size_t i = 0;
    while (i + 1 < m_blocks.size() && y >= m_blocks[i].top + m_blocks[i].height) ++i;
    const Block& b = m_blocks[i];
    int index = 0, trailing = 0;
    pango_layout_xy_to_index(b.layout, static_cast<int>(local.x * PANGO_SCALE), y - b.top, &index, &trailing);
    return {b.start + static_cast<size_t>(index), trailing};
}

std::pair<int, int> TextBlocks::line_and_x(size_t offset) const {
    if (m_blocks.empty()) return {0, 0};
    size_t i = block_of(offset);
    int before = 0;
    for (size_t k = 0; k < i; ++k) before += m_blocks[k].lines;
    int line = 0, x = 0;
    pango_layout_index_to_line_x(m_blocks[i].layout, static_cast<int>(offset - m_blocks[i].start), false,
                                 &line, &x);
    return {before + line, x};
}

std::pair<size_t, int> TextBlocks::index_on_line(int line, int x) const {
    if (m_blocks.empty()) return {0, 0};
    auto [i, local] = block_of_line(line);
    PangoLayoutLine* l = pango_layout_get_line_readonly(m_blocks[i].layout, local);
    int index = 0, trailing = 0;
    pango_layout_line_x_to_index(l, x, &index, &trailing);
    return {m_blocks[i].start + static_cast<size_t>(index), trailing};
}

std::pair<size_t, size_t> TextBlocks::line_range(int line) const {
    if (m_blocks.empty()) return {0, 0};
    auto [i, local] = block_of_line(line);
    const PangoLayoutLine* l = pango_layout_get_line_readonly(m_blocks[i].layout, local);
    size_t start = m_blocks[i].start + static_cast<size_t>(l->start_index);
    return {start, start + static_cast<size_t>(l->length)};
}

Rect TextBlocks::cursor(size_t offset) const {
    if (m_blocks.empty()) return {};
    const Block& b = m_blocks[block_of(offset)];
    PangoRectangle strong;
    pango_layout_get_cursor_pos(b.layout, static_cast<int>(offset - b.start), &strong, nullptr);
    double x = static_cast<double>(strong.x) / PANGO_SCALE;
    double y = static_cast<double>(strong.y + b.top) / PANGO_SCALE;
    return Rect{x, y, x + 1.5, y + static_cast<double>(strong.height) / PANGO_SCALE};
}

void TextBlocks::draw(Painter& painter, Point origin, Color color, size_t selection_start,
                      size_t selection_end, Color selection) const {
    cairo_t* cr = painter.impl().cr;
    double cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
    for (const auto& b : m_blocks) {
        double block_top = origin.y + static_cast<double>(b.top) / PANGO_SCALE;
        if (block_top > cy1 || block_top + static_cast<double>(b.height) / PANGO_SCALE < cy0) continue;
        Point top_left{origin.x, block_top};
        double baseline = static_cast<double>(pango_layout_get_baseline(b.layout)) / PANGO_SCALE;
        Point at = snapped_text_origin(painter, top_left, baseline);
        PangoLayoutIter* iter = pango_layout_get_iter(b.layout);
        do {
            int y0 = 0, y1 = 0;
            pango_layout_iter_get_line_yrange(iter, &y0, &y1);
            double top = block_top + static_cast<double>(y0) / PANGO_SCALE;
            double bottom = block_top + static_cast<double>(y1) / PANGO_SCALE;
            if (bottom < cy0 || top > cy1) continue;
            PangoLayoutLine* line = pango_layout_iter_get_line_readonly(iter);
            size_t line_start = b.start + static_cast<size_t>(line->start_index);
            size_t line_end = line_start + static_cast<size_t>(line->length);
            // The selection behind the line, where it meets the line (a selected line break
            // shows as the rest of its line).
            if (selection_start < selection_end && selection_start <= line_end &&
                selection_end >= line_start) {
                int* ranges = nullptr;
                int count = 0;
                pango_layout_line_get_x_ranges(
                    line, static_cast<int>(std::max(selection_start, b.start) - b.start),
                    static_cast<int>(std::min(selection_end, b.end) - b.start), &ranges, &count);
                for (int r = 0; r < count; ++r)
                    painter.fill_rect(Rect{origin.x + double(ranges[2 * r]) / PANGO_SCALE, top,
                                           origin.x + double(ranges[2 * r + 1]) / PANGO_SCALE, bottom},
                                      selection);
                g_free(ranges);
            }
            PangoRectangle logical;
            pango_layout_iter_get_line_extents(iter, nullptr, &logical);
            double line_baseline = static_cast<double>(pango_layout_iter_get_baseline(iter)) / PANGO_SCALE;
            set_source(cr, color);
            cairo_move_to(cr, at.x + static_cast<double>(logical.x) / PANGO_SCALE, at.y + line_baseline);
            pango_cairo_show_layout_line(cr, line);
        } while (pango_layout_iter_next_line(iter));
        pango_layout_iter_free(iter);
    }
    cairo_new_path(cr);
}

}  // namespace orvu_ui

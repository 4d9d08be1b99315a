#pragma once

// The wrapped layout of a text field's text, kept as a column of blocks of a few lines each,
// every block its own pango layout. Wrapping is greedy, so the lines from any line start on
// depend only on the text from there on: after an edit only the block it lands in (and the
// one before, whose last line may take back a word) is shaped again, up to the first block
// boundary that is still a line start. Typing into a long draft then costs a few lines of
// shaping per key instead of the whole paragraph.

#include <pango/pangocairo.h>

#include <string>
#include <utility>
#include <vector>

#include "orvu_ui/color.hpp"
#include "orvu_ui/geometry.hpp"

namespace orvu_ui {

class Painter;
class TextRenderer;

class TextBlocks {
  public:
    TextBlocks() = default;
    TextBlocks(const TextBlocks&) = delete;
    TextBlocks& operator=(const TextBlocks&) = delete;
    ~TextBlocks();

    // Brings the layout up to `text` wrapped at `width` logical pixels (negative: no wrap),
    // shaping again only what the change from the previous text needs.
    void update(TextRenderer& renderer, const std::string& text, double font_size, double width);
    // Forgets everything (the next update lays out the whole text).
    void clear();

    [[nodiscard]] const std::string& text() const { return m_text; }
    // Logical height of all lines, in pixels.
    [[nodiscard]] double height() const;
    [[nodiscard]] int line_count() const;
    // The first line's baseline, in pixels from the top.
    [[nodiscard]] double baseline() const;

    // The byte offset under a point relative to the text's top-left, with pango's trailing
    // count (how many characters after the offset the point is past).
    [[nodiscard]] std::pair<size_t, int> index_at(Point local) const;
    // The line (counted over all blocks) and the x, in pango units, of an offset.
    [[nodiscard]] std::pair<int, int> line_and_x(size_t offset) const;
    // The offset on a line at an x in pango units, with pango's trailing count.
    [[nodiscard]] std::pair<size_t, int> index_on_line(int line, int x) const;
    // Start and end offsets of a line (its text without the paragraph's line break).
    [[nodiscard]] std::pair<size_t, size_t> line_range(int line) const;
    // The caret at an offset, in pixels relative to the text's top-left.
    [[nodiscard]] Rect cursor(size_t offset) const;

    // Draws the lines inside the painter's clip, and a selection [start, end) behind them.
    void draw(Painter& painter, Point origin, Color color, size_t selection_start, size_t selection_end,
              Color selection) const;

    // How many pango layouts were made since this object was created (tests and benchmarks
    // see how much an edit re-shaped).
    [[nodiscard]] size_t layouts_made() const { return m_layouts_made; }
    [[nodiscard]] size_t bytes_shaped() const { return m_bytes_shaped; }
    [[nodiscard]] size_t block_count() const { return m_blocks.size(); }

  private:
    struct Block {
        size_t start = 0;  // byte range of the text this block owns
        size_t end = 0;
        PangoLayout* layout = nullptr;
        int top = 0;  // pango units from the first line's top
        int height = 0;
        int lines = 0;
    };

    PangoLayout* make_layout(size_t start, size_t end, const std::string& text);
    std::vector<Block> lay_out(const std::string& text, size_t start, size_t end);
    void restack();
    [[nodiscard]] size_t block_of(size_t offset) const;
    [[nodiscard]] std::pair<size_t, int> block_of_line(int line) const;
    [[nodiscard]] size_t first_line_end(const Block& block) const;
    static void release(std::vector<Block>& blocks, size_t from, size_t to);

    TextRenderer* m_renderer = nullptr;
    double m_font_size = 0;
    double m_width = 0;
    std::string m_text;
    std::vector<Block> m_blocks;
    size_t m_layouts_made = 0;
    size_t m_bytes_shaped = 0;
};

}  // namespace orvu_ui

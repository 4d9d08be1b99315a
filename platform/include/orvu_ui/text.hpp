#pragma once

// Text: measuring and drawing shaped text (pango with HarfBuzz and fontconfig; the UI face
// is Inter, colour emoji come from Noto Color Emoji). Sizes are logical pixels of the em
// box; measured sizes are logical pixels and do not depend on the paint scale.

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "orvu_ui/color.hpp"
#include "orvu_ui/geometry.hpp"

namespace orvu_ui {

class Painter;
class RichTextLayout;

// Weights by number, as the interface names them: 0 regular (400), 1 medium (500),
// 2 semibold (600), 3 bold (700).
enum class FontWeight : int { Regular = 0, Medium = 1, Semibold = 2, Bold = 3 };

enum class TextAlign { Start, Center, End };

// Shapes, measures and draws text. Shaped layouts are cached by (text, size, weight, wrap
// width), so measuring and drawing the same run again costs a lookup. One renderer belongs
// to one thread (the UI thread uses shared()).
class TextRenderer {
  public:
    TextRenderer();
    TextRenderer(const TextRenderer&) = delete;
    TextRenderer& operator=(const TextRenderer&) = delete;
    ~TextRenderer();

    // The UI thread's renderer.
    [[nodiscard]] static TextRenderer& shared();

    // Width and height of one line (line breaks in the text start new lines).
    [[nodiscard]] Size measure(std::string_view text, double size_px);
    [[nodiscard]] Size measure_weighted(std::string_view text, double size_px, FontWeight weight);
    // The size of the text wrapped at word (or, for long words, character) boundaries to
    // `wrap_width`; the height is what a paragraph of that text needs.
    [[nodiscard]] Size measure_wrapped(std::string_view text, double size_px, FontWeight weight,
                                       double wrap_width);

    // Draws with the top-left corner of the first line's box at `top_left`.
    void draw_text(Painter& painter, std::string_view text, Point top_left, double size_px, Color color);
    void draw_text_weighted(Painter& painter, std::string_view text, Point top_left, double size_px,
                            FontWeight weight, Color color);
    void draw_wrapped(Painter& painter, std::string_view text, Point top_left, double size_px,
                      FontWeight weight, double wrap_width, Color color, TextAlign align = TextAlign::Start);
    // One line centred in `box` both ways.
    void draw_text_centered(Painter& painter, std::string_view text, Rect box, double size_px,
                            FontWeight weight, Color color);
    // Draws a shaped rich layout; text outside styled spans takes `color`.
    void draw_rich(Painter& painter, const RichTextLayout& layout, Point top_left, Color color);

    // The longest start of the text, cut at a grapheme boundary, that fits `max_width` with
    // "…" appended (trailing spaces before the "…" dropped); the text itself when it fits;
    // empty when not even "…" fits.
    [[nodiscard]] std::string truncate(std::string_view text, double size_px, FontWeight weight,
                                       double max_width);
    // truncate() then draw.
    void draw_truncated(Painter& painter, std::string_view text, Point top_left, double size_px,
                        FontWeight weight, double max_width, Color color);

    // Distance from the top of a line's box to its baseline.
    [[nodiscard]] double baseline(double size_px, FontWeight weight = FontWeight::Regular);

    // Loads a font file for this process (a font an application ships). Measured sizes
    // may change, so revision() moves on.
    orvu::Result<void> add_font_file(const std::string& path);

    // Changes whenever measured sizes may have changed (fonts added, cache dropped), so a
    // caller that caches measurements can key them by it.
    [[nodiscard]] uint64_t revision() const;
    [[nodiscard]] size_t cached_layouts() const;
    void clear_cache();

    struct Impl;
    [[nodiscard]] Impl& impl() { return *m_impl; }

  private:
    std::string truncate_uncached(std::string_view text, double size_px, FontWeight weight, double max_width);
    std::unique_ptr<Impl> m_impl;
};

// A styled run inside a rich text, by byte offsets into the text ([start, end)).
struct RichSpan {
    size_t start = 0;
    size_t end = 0;
    std::optional<Color> color;       // text colour; the draw colour when absent
    std::optional<Color> background;  // a rounded highlight behind the run (mentions)
    FontWeight weight = FontWeight::Regular;
    bool underline = false;
};

// A paragraph with styled spans, shaped and wrapped once, measured and drawn many times.
class RichTextLayout {
  public:
    // Spans that overlap or run past the text are clipped; offsets inside a UTF-8
    // sequence are widened to whole characters.
    [[nodiscard]] static RichTextLayout shape(TextRenderer& renderer, std::string_view text,
                                              std::span<const RichSpan> spans, double size_px,
                                              double wrap_width);
    [[nodiscard]] double height() const;
    [[nodiscard]] double width() const;

    struct Impl;
    [[nodiscard]] const Impl& impl() const { return *m_impl; }

  private:
    explicit RichTextLayout(std::shared_ptr<const Impl> impl) : m_impl(std::move(impl)) {}
    std::shared_ptr<const Impl> m_impl;  // shared with the renderer's cache
};

namespace text_metrics {

// The height of one line of text at `size_px` (regular weight, the UI face) in logical
// pixels, rounded up to whole device pixels at `scale`.
[[nodiscard]] double line_height_px(double size_px, double scale = 1.0);

}  // namespace text_metrics

}  // namespace orvu_ui

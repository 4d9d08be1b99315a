// The text field. Sections: boundaries (graphemes and words, from pango's log attributes),
// editing, keyboard, pointer, layout and drawing.

#include "orvu_ui/text_input.hpp"

#include <pango/pangocairo.h>

#include <algorithm>
#include <vector>

#include "orvu_ui/clipboard.hpp"
#include "orvu_ui/painter.hpp"
#include "orvu_ui/text.hpp"
#include "orvu_ui/theme.hpp"
#include "paint/painter_impl.hpp"
#include "text/text_impl.hpp"
#include "widgets/text_blocks.hpp"

namespace orvu_ui {

namespace {

// Holds one reference to a layout.
struct LayoutRef {
    PangoLayout* layout = nullptr;
    explicit LayoutRef(PangoLayout* l) : layout(l) {}
    LayoutRef(const LayoutRef&) = delete;
    LayoutRef& operator=(const LayoutRef&) = delete;
    // The two copy operations are deleted so that one reference is never released twice; each
    // LayoutRef drops exactly the reference it was given.
    ~LayoutRef() {
        if (layout) g_object_unref(layout);
    }
};

// Defined further down in this file, in the second anonymous namespace; shared_layout needs it
// before that point.
void show_on_one_line(PangoLayout* layout);

// Control characters other than line breaks and tabs never enter the text.
std::string without_controls(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        // The byte is widened as unsigned so that bytes of multi-byte UTF-8 sequences (0x80 and
        // up) are kept and not read as negative controls.
        auto u = static_cast<unsigned char>(c);
        // C0 controls are dropped unless they are a newline or tab, and DEL (0x7f) is dropped
        // below, so "a\rb" becomes "ab".
        if (u < 0x20 && c != '\n' && c != '\t') continue;
        if (u == 0x7f) continue;
        out += c;
    }
    return out;
}

}  // namespace

// --- State ---

struct TextInput::Impl {
    double font_size;
    std::string text;
    std::string placeholder;
    // Input-method text still being composed; it is never part of `text` and only shows while
    // drawing.
    std::string composition;
    // Caret and anchor are byte offsets into `text`, kept on grapheme stops; the selection is the
    // span between them, in either order.
    size_t caret = 0;
    size_t anchor = 0;
    bool focused = false;
    // Set by every replace and read and cleared by take_dirty; set_text does not set it.
    bool dirty = false;
    // Set by a plain Enter and read and cleared by take_submit.
    bool submit = false;
    bool dragging = false;
    // In logical pixels, unlike the pango units that line_and_x returns.
    std::optional<double> preferred_x;  // kept while moving up and down
    // The field's area in logical pixels; pointer positions are divided by the event scale before
    // they are compared with it.
    Rect rect;

    // Offsets where the caret may stand, and word starts and ends, for `text`.
    std::vector<size_t> stops;
    // Both vectors are filled in text order, so they stay sorted for the binary searches below.
    std::vector<size_t> word_starts;
    std::vector<size_t> word_ends;
    bool boundaries_stale = true;

    // The text's layout, shared by measuring, hit-testing and drawing; an edit re-shapes only
    // the lines around it (laying out a long draft is the costly part of a frame).
    mutable TextBlocks blocks;

    // The placeholder's one-line layout, made again only when it or the width changes.
    struct CachedLayout {
        const TextRenderer* renderer = nullptr;
        std::string content;
        double width = 0;
        bool one_line = false;
        PangoLayout* layout = nullptr;
    };
    // Mutable so that the const measuring and drawing paths can fill the cache.
    mutable CachedLayout cached;

    explicit Impl(double size) : font_size(size) {}
    Impl(const Impl&) = delete;
    Impl& operator=(const Impl&) = delete;
    // Releases only the cache's own reference; LayoutRefs handed out by shared_layout hold their
    // own.
    ~Impl() {
        if (cached.layout) g_object_unref(cached.layout);
    }

    // --- Boundaries ---

    void refresh_boundaries() {
        if (!boundaries_stale) return;
        boundaries_stale = false;
        stops.clear();
        word_starts.clear();
        word_ends.clear();
        std::string valid = valid_utf8(text);
        if (valid != text) text = valid;  // only reachable through set_text with bad bytes
        // g_utf8_strlen and g_utf8_next_char are only used after the text was made valid above.
        glong chars = g_utf8_strlen(text.data(), static_cast<gssize>(text.size()));
        // Pango writes one attribute per character plus one for the end position, hence chars + 1.
        std::vector<PangoLogAttr> attrs(static_cast<size_t>(chars) + 1);
        pango_get_log_attrs(text.data(), static_cast<int>(text.size()), -1, pango_language_get_default(),
                            attrs.data(), static_cast<int>(attrs.size()));
        const char* p = text.data();
        for (size_t i = 0; i <= static_cast<size_t>(chars); ++i) {
            size_t offset = static_cast<size_t>(p - text.data());
            // The first and last offsets are always stops, whatever pango flags there, so snap,
            // next_stop and previous_stop can always reach 0 and text.size(); for "ab" the walk
            // visits offsets 0, 1 and 2.
            if (attrs[i].is_cursor_position || i == 0 || i == static_cast<size_t>(chars))
                stops.push_back(offset);
            if (attrs[i].is_word_start) word_starts.push_back(offset);
            if (attrs[i].is_word_end) word_ends.push_back(offset);
            // p is not advanced past the last character, so it never runs off the text.
            if (i < static_cast<size_t>(chars)) p = g_utf8_next_char(p);
        }
    }

    // Rounds down to the last stop at or before the offset, after clamping it to the text's
    // length; with stops {0, 1, 3} (a two-byte character at 1), snap(2) gives 1.
    size_t snap(size_t offset) {
        refresh_boundaries();
        offset = std::min(offset, text.size());
        auto it = std::upper_bound(stops.begin(), stops.end(), offset);
        return it == stops.begin() ? 0 : *(it - 1);
    }
    // The first stop strictly after the offset, or text.size() past the last one.
    size_t next_stop(size_t offset) {
        refresh_boundaries();
        auto it = std::upper_bound(stops.begin(), stops.end(), offset);
        return it == stops.end() ? text.size() : *it;
    }
    // The last stop strictly before the offset, or 0 at the start.
    size_t previous_stop(size_t offset) {
        refresh_boundaries();
        auto it = std::lower_bound(stops.begin(), stops.end(), offset);
        return it == stops.begin() ? 0 : *(it - 1);
    }
    size_t next_word_end(size_t offset) {
        refresh_boundaries();
        auto it = std::upper_bound(word_ends.begin(), word_ends.end(), offset);
        return it == word_ends.end() ? text.size() : *it;
    }
    // Strictly before: in "foo bar" (word starts 0 and 4) the caret at 5 goes to 4, and the caret
    // at 4 goes to 0, so Ctrl+Backspace there erases "foo ".
    size_t previous_word_start(size_t offset) {
        refresh_boundaries();
        auto it = std::lower_bound(word_starts.begin(), word_starts.end(), offset);
        return it == word_starts.begin() ? 0 : *(it - 1);
    }
    // The word around `offset` (or the run of non-word text there).
    std::pair<size_t, size_t> word_at(size_t offset) {
        refresh_boundaries();
        // The start is the last word start at or before the offset, and the end is the first word
        // end after that start.
        size_t start = 0;
        for (size_t s : word_starts)
            if (s <= offset) start = s;
        size_t end = text.size();
        for (size_t e : word_ends)
            if (e > start) {
                end = e;
                break;
            }
        // An offset past the word's end lies between words; for "foo  bar" at offset 4 the start
        // is 0 and the end 3, so it returns the stops around it, [3, 5), the two spaces.
        if (offset > end) return {previous_stop(offset), next_stop(offset)};
        return {start, end};
    }

    // --- Editing ---

    size_t selection_start() const { return std::min(caret, anchor); }
    size_t selection_end() const { return std::max(caret, anchor); }

    void replace(size_t start, size_t end, std::string_view with) {
        // Expects start <= end, which every caller gets from min and max.
        text.replace(start, end - start, with);
        caret = anchor = start + with.size();
        // The boundaries are marked stale before the snap below, so the snap works on the new
        // text's stops and not on the old ones.
        boundaries_stale = true;
        caret = anchor = snap(caret);
        dirty = true;
        // After an edit, the next vertical move starts again from the caret's own x.
        preferred_x.reset();
    }
    void insert(std::string_view raw) {
        std::string clean = without_controls(valid_utf8(raw));
        // Nothing is inserted and nothing is marked dirty when the cleaned text is empty and there
        // is no selection; an empty paste over a selection still deletes it.
        if (clean.empty() && selection_start() == selection_end()) return;
        replace(selection_start(), selection_end(), clean);
    }
    void move_to(size_t offset, bool extend) {
        caret = snap(offset);
        // With extend, the anchor stays put and the selection grows or shrinks toward the new
        // caret.
        if (!extend) anchor = caret;
    }
    void erase_or(size_t other_end) {
        // A selection is always erased first, whatever the key's direction.
        if (selection_start() != selection_end()) {
            replace(selection_start(), selection_end(), "");
            return;
        }
        size_t a = std::min(caret, other_end), b = std::max(caret, other_end);
        // When other_end equals the caret, as with Backspace at offset 0, nothing changes and
        // nothing is marked dirty.
        if (a != b) replace(a, b, "");
    }
    std::string selected_text() const {
        return text.substr(selection_start(), selection_end() - selection_start());
    }

    // --- Layout ---

    double wrap_width() const { return rect.width() > 1 ? rect.width() : -1; }
    LayoutRef shared_layout(TextRenderer& renderer, const std::string& content, double width,
                            bool one_line) const {
        CachedLayout& c = cached;
        // The layout is rebuilt only when the renderer, width, one-line mode or content differs
        // from the cached one.
        if (!c.layout || c.renderer != &renderer || c.width != width || c.one_line != one_line ||
            c.content != content) {
            if (c.layout) g_object_unref(c.layout);
            c.layout = new_plain_layout(renderer, content, font_size, width);
            if (one_line) show_on_one_line(c.layout);
            c.renderer = &renderer;
            c.content = content;
            c.width = width;
            c.one_line = one_line;
        }
        // Each call adds a reference for the returned LayoutRef, so a caller's layout stays valid
        // even if a later call replaces the cached one.
        g_object_ref(c.layout);
        return LayoutRef(c.layout);
    }
    // The text's blocks at the field's width, brought up to date.
    const TextBlocks& laid_out(TextRenderer& renderer, double width) const {
        // update re-shapes only what changed since the previous call, so calling this on every
        // query costs little when nothing changed.
        blocks.update(renderer, text, font_size, width);
        return blocks;
    }
    const TextBlocks& laid_out() const { return laid_out(TextRenderer::shared(), wrap_width()); }
    // Caret offset for a point in logical pixels relative to the text's top-left.
    size_t offset_at(Point local) {
        auto [index, trailing] = laid_out().index_at(local);
        size_t offset = index;
        // Pango's trailing count is in characters; each one becomes a step to the next stop, so a
        // click on the right half of "b" in "ab" (index 1, trailing 1) gives offset 2.
        for (int i = 0; i < trailing && offset < text.size(); ++i) offset = next_stop(offset);
        return snap(offset);
    }
    // The offset on the line `delta` lines away from the caret, at the preferred x; nullopt
    // when there is no such line.
    std::optional<size_t> vertical(int delta) {
        const TextBlocks& layout = laid_out();
        auto [line, x] = layout.line_and_x(caret);
        int target = line + delta;
        if (target < 0 || target >= layout.line_count()) return std::nullopt;
        // The x is taken from the caret only on the first vertical move; after that it is kept, so
        // moving down through a 40 px line from x 120 lands at that line's end, and the next move
        // down aims at 120 again.
        double want_x = preferred_x.value_or(static_cast<double>(x) / PANGO_SCALE);
        preferred_x = want_x;
        auto [index, trailing] = layout.index_on_line(target, static_cast<int>(want_x * PANGO_SCALE));
        size_t offset = index;
        for (int i = 0; i < trailing && offset < text.size(); ++i) offset = next_stop(offset);
        return snap(offset);
    }
    // Start and end of the visual line holding `offset`.
    std::pair<size_t, size_t> line_bounds(size_t offset) {
        const TextBlocks& layout = laid_out();
        auto [start, end] = layout.line_range(layout.line_and_x(offset).first);
        // A wrapped line ends before its trailing break or space, where the caret belongs.
        while (end > start && (text[end - 1] == '\n')) --end;
        return {snap(start), snap(end)};
    }

    // --- Keyboard ---

    bool key(const KeyEvent& key) {
        // Returns whether the field used the key; releases are never used.
        if (!key.pressed) return false;
        bool shift = key.modifiers.shift;
        bool control = key.modifiers.control;
        switch (key.key) {
            case Key::Enter:
                // Shift+Enter inserts a line break, while plain Enter only raises the submit flag.
                if (shift)
                    insert("\n");
                else
                    submit = true;
                return true;
            case Key::Backspace:
                erase_or(control ? previous_word_start(caret) : previous_stop(caret));
                return true;
            case Key::Delete:
                erase_or(control ? next_word_end(caret) : next_stop(caret));
                return true;
            case Key::ArrowLeft:
                preferred_x.reset();
                // Without Shift or Control, a selection collapses to its left end instead of
                // moving the caret.
                if (!shift && selection_start() != selection_end() && !control)
                    move_to(selection_start(), false);
                else
                    move_to(control ? previous_word_start(caret) : previous_stop(caret), shift);
                return true;
            case Key::ArrowRight:
                preferred_x.reset();
                if (!shift && selection_start() != selection_end() && !control)
                    move_to(selection_end(), false);
                else
                    move_to(control ? next_word_end(caret) : next_stop(caret), shift);
                return true;
            case Key::ArrowUp:
            // These keys do not reset preferred_x, so a run of them keeps one column.
            case Key::ArrowDown: {
                int delta = key.key == Key::ArrowUp ? -1 : 1;
                if (auto offset = vertical(delta)) {
                    caret = *offset;
                    if (!shift) anchor = caret;
                } else {
                    // Past the first or last line, the caret jumps to the text's start or end.
                    move_to(delta < 0 ? 0 : text.size(), shift);
                }
                return true;
            }
            case Key::Home:
                preferred_x.reset();
                move_to(control ? 0 : line_bounds(caret).first, shift);
                return true;
            case Key::End:
                preferred_x.reset();
                move_to(control ? text.size() : line_bounds(caret).second, shift);
                return true;
            case Key::Character:
                // Plain characters come as TextInputEvents, so leaving them unhandled here keeps
                // them from being counted twice.
                if (!control) return false;  // the character arrives as text input
                if (key.character == "a") {
                    anchor = 0;
                    caret = text.size();
                    return true;
                }
                // Copy and cut do nothing without a selection; cut removes the text only after it
                // is on the clipboard.
                if (key.character == "c" || key.character == "x") {
                    if (selection_start() != selection_end()) {
                        clipboard::set_text(selected_text());
                        if (key.character == "x") replace(selection_start(), selection_end(), "");
                    }
                    return true;
                }
                if (key.character == "v") {
                    insert(clipboard::text());
                    return true;
                }
                return false;
            default:
                return false;
        }
    }

    // --- Pointer ---

    bool pointer(const PointerEvent& event, double scale) {
        // Event positions come in device pixels; dividing by the scale turns them into the logical
        // pixels of rect.
        Point at{event.x / scale, event.y / scale};
        Point local{at.x - rect.x0, at.y - rect.y0};
        switch (event.kind) {
            case PointerEvent::Kind::Press: {
                if (event.button != PointerButton::Primary || !rect.contains(at)) return false;
                size_t offset = offset_at(local);
                preferred_x.reset();
                // Three or more clicks select everything and two select the word under the
                // pointer; only a single click starts a drag, and Shift extends from the old
                // anchor.
                if (event.clicks >= 3) {
                    anchor = 0;
                    caret = text.size();
                } else if (event.clicks == 2) {
                    auto [start, end] = word_at(offset);
                    anchor = start;
                    caret = end;
                } else {
                    move_to(offset, event.modifiers.shift);
                    dragging = true;
                }
                return true;
            }
            case PointerEvent::Kind::Move:
                if (!dragging) return false;
                // Only the caret follows the pointer, so the anchor stays where the press was and
                // the drag selects the span between them.
                caret = offset_at(local);
                return true;
            case PointerEvent::Kind::Release:
            case PointerEvent::Kind::Leave:
                if (!dragging) return false;
                dragging = false;
                return true;
        }
        return false;
    }
};

// --- Public operations ---

TextInput::TextInput(double font_size_px) : m_impl(std::make_unique<Impl>(font_size_px)) {}
TextInput::TextInput(TextInput&&) noexcept = default;
TextInput& TextInput::operator=(TextInput&&) noexcept = default;
TextInput::~TextInput() = default;

const std::string& TextInput::text() const {
    return m_impl->text;
}

void TextInput::set_text(std::string_view text, bool keep_caret) {
    Impl& s = *m_impl;
    // Like insert, this drops invalid bytes and controls, but it does not mark the field dirty.
    s.text = without_controls(valid_utf8(text));
    s.boundaries_stale = true;
    s.composition.clear();
    s.preferred_x.reset();
    // With keep_caret, the old caret is clamped and snapped into the new text, and the selection
    // collapses onto it; otherwise the caret goes to the end.
    s.caret = s.anchor = keep_caret ? s.snap(s.caret) : s.text.size();
}

void TextInput::insert_at_caret(std::string_view text) {
    m_impl->insert(text);
}

void TextInput::clear() {
    set_text("");
}

size_t TextInput::caret() const {
    return m_impl->caret;
}
size_t TextInput::selection_start() const {
    return m_impl->selection_start();
}
size_t TextInput::selection_end() const {
    return m_impl->selection_end();
}
// The offset is snapped to a stop, and any selection collapses.
void TextInput::set_caret(size_t offset) {
    m_impl->move_to(offset, false);
}
void TextInput::select_all() {
    m_impl->anchor = 0;
    // text.size() is always a stop, so no snap is needed.
    m_impl->caret = m_impl->text.size();
}

const std::string& TextInput::placeholder() const {
    return m_impl->placeholder;
}
void TextInput::set_placeholder(std::string text) {
    m_impl->placeholder = std::move(text);
}
double TextInput::font_size() const {
    return m_impl->font_size;
}

bool TextInput::is_focused() const {
    return m_impl->focused;
}
void TextInput::set_focused(bool focused) {
    m_impl->focused = focused;
    // Losing focus drops any composition and ends a drag, but keeps the selection.
    if (!focused) {
        m_impl->composition.clear();
        m_impl->dragging = false;
    }
}

bool TextInput::take_dirty() {
    // Returns true once per run of edits and then false until the next edit.
    return std::exchange(m_impl->dirty, false);
}
bool TextInput::take_submit() {
    return std::exchange(m_impl->submit, false);
}

const std::string& TextInput::composition() const {
    return m_impl->composition;
}

bool TextInput::handle_event(const Event& event, const EventContext& context) {
    Impl& s = *m_impl;
    // An unfocused field ignores every event, pointer presses included, so its owner must focus it
    // before clicks reach it.
    if (!s.focused) return false;
    if (const auto* key = std::get_if<KeyEvent>(&event)) return s.key(*key);
    if (const auto* text = std::get_if<TextInputEvent>(&event)) {
        // Committed text replaces the composition: the preedit is dropped and the text is inserted
        // at the caret.
        s.composition.clear();
        s.insert(text->text);
        return true;
    }
    if (const auto* composition = std::get_if<CompositionEvent>(&event)) {
        s.composition = without_controls(valid_utf8(composition->text));
        return true;
    }
    if (const auto* pointer = std::get_if<PointerEvent>(&event))
        return s.pointer(*pointer, context.scale > 0 ? context.scale : 1);
    return false;
}

void TextInput::set_rect(Rect rect) {
    m_impl->rect = rect;
}
Rect TextInput::rect() const {
    return m_impl->rect;
}

namespace {

// Draws the lines of a layout that meet the painter's clip: a long draft in a short field
// has most of its lines outside, and drawing them all is most of a frame.
void show_visible_lines(Painter& painter, PangoLayout* layout, Point top_left, double baseline, Color color) {
    cairo_t* cr = painter.impl().cr;
    double cx0 = 0, cy0 = 0, cx1 = 0, cy1 = 0;
    cairo_clip_extents(cr, &cx0, &cy0, &cx1, &cy1);
    // A layout of one line goes through the painter's usual text path.
    if (pango_layout_get_line_count(layout) <= 1) {
        show_layout(painter, layout, top_left, baseline, color);
        return;
    }
    Point at = snapped_text_origin(painter, top_left, baseline);
    set_source(cr, color);
    PangoLayoutIter* iter = pango_layout_get_iter(layout);
    do {
        int y0 = 0, y1 = 0;
        pango_layout_iter_get_line_yrange(iter, &y0, &y1);
        double top = top_left.y + static_cast<double>(y0) / PANGO_SCALE;
        double bottom = top_left.y + static_cast<double>(y1) / PANGO_SCALE;
        // In a do-while, continue jumps to the condition, so the iterator still moves on to the
        // next line.
        if (bottom < cy0 || top > cy1) continue;
        PangoRectangle logical;
        pango_layout_iter_get_line_extents(iter, nullptr, &logical);
        double line_baseline = static_cast<double>(pango_layout_iter_get_baseline(iter)) / PANGO_SCALE;
        cairo_move_to(cr, at.x + static_cast<double>(logical.x) / PANGO_SCALE, at.y + line_baseline);
        pango_cairo_show_layout_line(cr, pango_layout_iter_get_line_readonly(iter));
    } while (pango_layout_iter_next_line(iter));
    pango_layout_iter_free(iter);
    // Clears the path left by the cairo_move_to calls so that the painter's next drawing does not
    // start from it.
    cairo_new_path(cr);
}

// A placeholder is a hint: one line, cut with "…" at the input's width rather than wrapped,
// so that an empty input never grows for it.
void show_on_one_line(PangoLayout* layout) {
    pango_layout_set_ellipsize(layout, PANGO_ELLIPSIZE_END);
    // A height of -1 keeps each paragraph to one line; the ellipsis applies only when a wrap width
    // is set.
    pango_layout_set_height(layout, -1);
}

}  // namespace

double TextInput::measure_height(TextRenderer& renderer, double width) const {
    const Impl& s = *m_impl;
    // A text ending in a line break shows an empty last line the caret can stand on.
    if (!s.text.empty()) return s.laid_out(renderer, width > 1 ? width : -1).height();
    // With no placeholder, a single space still gives the empty field one line's height.
    LayoutRef layout = s.shared_layout(renderer, s.placeholder.empty() ? std::string(" ") : s.placeholder,
                                       width > 1 ? width : -1, true);
    int w = 0, h = 0;
    pango_layout_get_size(layout.layout, &w, &h);
    return static_cast<double>(h) / PANGO_SCALE;
}

Rect TextInput::caret_rect() const {
    const Impl& s = *m_impl;
    // An empty text's caret stands where its first character would.
    return s.laid_out().cursor(s.text.empty() ? 0 : s.caret);
}

size_t TextInput::layouts_made() const {
    return m_impl->blocks.layouts_made();
}

TextInputStyle TextInput::style_for(const Theme& theme) {
    TextInputStyle style;
    style.text = theme.colors.text;
    style.placeholder = theme.colors.text_secondary;
    style.caret = theme.colors.accent_text;
    style.selection = theme.colors.accent.with_alpha(90);
    style.composition = theme.colors.accent_text;
    return style;
}

// --- Drawing ---

void TextInput::draw(PaintContext& context, const TextInputStyle& style) const {
    const Impl& s = *m_impl;
    if (s.rect.is_empty()) return;
    Painter& painter = context.painter;
    Point origin{s.rect.x0, s.rect.y0};
    double width = s.rect.width() > 1 ? s.rect.width() : -1;
    // The clip reaches 2 pixels past the field, so a caret at either edge is drawn in full.
    painter.push_clip(s.rect.grown(2));

    if (!s.text.empty() && s.composition.empty()) {
        // The common case: the text's own blocks, drawn where they meet the clip.
        const TextBlocks& layout = s.laid_out(context.text, width);
        bool selected = s.focused && s.selection_start() != s.selection_end();
        // Without a focused, non-empty selection, an empty range [0, 0) is passed and no selection
        // is drawn.
        layout.draw(painter, origin, style.text, selected ? s.selection_start() : 0,
                    selected ? s.selection_end() : 0, style.selection);
        if (s.focused) {
            Rect caret = layout.cursor(s.caret);
            painter.fill_rect(
                Rect{origin.x + caret.x0, origin.y + caret.y0, origin.x + caret.x1, origin.y + caret.y1},
                style.caret);
        }
        painter.pop_clip();
        return;
    }

    // The placeholder (one line) or the text with a composition spliced in at the caret; the
    // composition gets a layout of its own, underlined, while it lasts.
    std::string shown = s.text;
    size_t composition_start = s.caret;
    // The composition goes into a copy at the caret; composition_start is its byte offset in that
    // copy.
    if (!s.composition.empty()) shown.insert(s.caret, s.composition);
    bool show_placeholder = shown.empty();
    LayoutRef layout = show_placeholder
                           ? s.shared_layout(context.text, s.placeholder, width, true)
                           : LayoutRef(new_plain_layout(context.text, shown, s.font_size, width));
    if (!show_placeholder) {
        PangoAttrList* attrs = pango_attr_list_new();
        PangoAttribute* underline = pango_attr_underline_new(PANGO_UNDERLINE_SINGLE);
        underline->start_index = static_cast<guint>(composition_start);
        underline->end_index = static_cast<guint>(composition_start + s.composition.size());
        pango_attr_list_insert(attrs, underline);
        pango_layout_set_attributes(layout.layout, attrs);
        // The layout holds its own reference to the list, so dropping this one leaves the
        // underline in place.
        pango_attr_list_unref(attrs);
    }
    double baseline = static_cast<double>(pango_layout_get_baseline(layout.layout)) / PANGO_SCALE;
    show_visible_lines(painter, layout.layout, origin, baseline,
                       show_placeholder ? style.placeholder : style.text);
    // Caret: after the composition while composing.
    if (s.focused) {
        // While composing, the caret stands after the composition, at byte s.caret plus the
        // composition's length in the shown string.
        size_t caret_index = show_placeholder ? 0 : s.caret + s.composition.size();
        PangoRectangle strong;
        pango_layout_get_cursor_pos(layout.layout, static_cast<int>(caret_index), &strong, nullptr);
        double x = origin.x + static_cast<double>(strong.x) / PANGO_SCALE;
        double y = origin.y + static_cast<double>(strong.y) / PANGO_SCALE;
        double h = static_cast<double>(strong.height) / PANGO_SCALE;
        // A caret 1.5 logical pixels wide, as tall as pango's strong cursor.
        painter.fill_rect(Rect{x, y, x + 1.5, y + h}, style.caret);
    }
    painter.pop_clip();
}

}  // namespace orvu_ui

#pragma once

// The one text field behind every input of an application: UTF-8 text with a caret and a
// selection that move by grapheme cluster, word and line; Shift-selection; mouse selection
// with drag and double-click word selection; Control+A/C/X/V; Enter raises the submit flag
// and Shift+Enter inserts a line break; input-method composition shown in place; a
// placeholder; wrapping to its width.
//
// Offsets are UTF-8 byte offsets into text(), always on grapheme boundaries.

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

#include "orvu_ui/color.hpp"
#include "orvu_ui/event.hpp"
#include "orvu_ui/geometry.hpp"
#include "orvu_ui/widget.hpp"

namespace orvu_ui {

class TextRenderer;

struct TextInputStyle {
    Color text;
    Color placeholder;
    Color caret;
    Color selection;            // behind selected text
    Color composition;          // underline of input-method text
    double line_spacing = 1.0;  // multiple of the font's line height
};

class TextInput {
  public:
    // An empty, unfocused input whose text is `font_size_px` logical pixels high.
    explicit TextInput(double font_size_px);
    TextInput(TextInput&&) noexcept;
    TextInput& operator=(TextInput&&) noexcept;
    ~TextInput();

    [[nodiscard]] const std::string& text() const;
    // Replaces the text; the caret goes to the end (or is clamped when `keep_caret`), the
    // selection and any composition are dropped. Does not mark the input dirty.
    void set_text(std::string_view text, bool keep_caret = false);
    // Replaces the selection (or inserts at the caret) and marks the input dirty.
    void insert_at_caret(std::string_view text);
    void clear();

    [[nodiscard]] size_t caret() const;
    // The selected range [start, end); start == end when nothing is selected.
    [[nodiscard]] size_t selection_start() const;
    [[nodiscard]] size_t selection_end() const;
    [[nodiscard]] bool has_selection() const { return selection_start() != selection_end(); }
    // Moves the caret (snapped to a grapheme boundary) and drops the selection.
    void set_caret(size_t offset);
    void select_all();

    [[nodiscard]] const std::string& placeholder() const;
    void set_placeholder(std::string text);
    [[nodiscard]] double font_size() const;

    [[nodiscard]] bool is_focused() const;
    void set_focused(bool focused);

    // True once after every change of the text by the user (typing, paste, cut, delete).
    [[nodiscard]] bool take_dirty();
    // True once after Enter (without Shift) was pressed while focused.
    [[nodiscard]] bool take_submit();

    // Input-method text being composed (shown at the caret, not part of text()).
    [[nodiscard]] const std::string& composition() const;

    // Handles an event when focused; pointer presses inside rect() also place the caret
    // (a double click selects a word) and drags extend the selection. Answers whether the
    // event was used.
    bool handle_event(const Event& event, const EventContext& context);

    // The rectangle the text is laid out in, in logical pixels.
    void set_rect(Rect rect);
    [[nodiscard]] Rect rect() const;
    // Where the caret stands, relative to the text's top-left corner when laid out at the
    // width of rect(): a field shorter than its text scrolls by it to keep the caret in view.
    [[nodiscard]] Rect caret_rect() const;
    // The height the text needs when wrapped to `width` (at least one line).
    [[nodiscard]] double measure_height(TextRenderer& text, double width) const;

    // Draws text (or the placeholder), selection, composition and, when focused, the caret.
    void draw(PaintContext& context, const TextInputStyle& style) const;
    // How many text layouts the field has made so far: an edit re-shapes only the lines near
    // it, which tests and benchmarks check by this count.
    [[nodiscard]] size_t layouts_made() const;

    // The style a theme gives inputs.
    [[nodiscard]] static TextInputStyle style_for(const Theme& theme);

    struct Impl;

  private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace orvu_ui

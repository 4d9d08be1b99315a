#pragma once

// The text fields of the view (composers, the message editor, the rename field). They keep
// the subset of the toolkit text input's interface the view uses, so that moving them onto
// orvu_ui::TextInput is a change of this one type.
//
// FIXME: replace with orvu_ui::TextInput once its implementation is in the toolkit.

#include <orvu_ui.hpp>

#include <string>
#include <string_view>

namespace chat {

class InputField {
  public:
    explicit InputField(double font_size_px) : m_font_size(font_size_px) {}

    [[nodiscard]] const std::string& text() const { return m_text; }
    // Replaces the text; the caret goes to the end, or is clamped when `keep_caret`.
    void set_text(std::string_view text, bool keep_caret = false);
    void insert_at_caret(std::string_view text);
    void clear() { set_text({}); }

    [[nodiscard]] size_t caret() const { return m_caret; }
    void set_caret(size_t offset);

    [[nodiscard]] const std::string& placeholder() const { return m_placeholder; }
    void set_placeholder(std::string text) { m_placeholder = std::move(text); }
    [[nodiscard]] double font_size() const { return m_font_size; }

    [[nodiscard]] bool is_focused() const { return m_focused; }
    void set_focused(bool focused) { m_focused = focused; }

    [[nodiscard]] bool take_dirty() { return std::exchange(m_dirty, false); }

    void set_rect(orvu_ui::Rect rect) { m_rect = rect; }
    [[nodiscard]] orvu_ui::Rect rect() const { return m_rect; }
    // The height the text needs wrapped to `width`, at least one line.
    [[nodiscard]] double measure_height(orvu_ui::TextRenderer& text, double width) const;

    // Text or placeholder wrapped to the rectangle, and the caret while focused.
    void draw(orvu_ui::PaintContext& context) const;

  private:
    double m_font_size;
    std::string m_text;
    std::string m_placeholder;
    size_t m_caret = 0;
    bool m_focused = false;
    bool m_dirty = false;
    orvu_ui::Rect m_rect;
};

}  // namespace chat

#pragma once

// The banner about the workspace file (damaged and moved aside, unreadable, read-only, a
// save that failed): painted by the window in a strip along its top edge, above the
// application (which is laid out below it, never covered), until the user dismisses it. Its text wraps in
// full, so the file's path is always visible, and "Copy path" puts that path on the clipboard.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "orvu_ui/geometry.hpp"
#include "orvu_ui/persist.hpp"
#include "orvu_ui/text.hpp"
#include "orvu_ui/theme.hpp"

namespace orvu_ui {

class StorageBanner {
  public:
    // Where the parts of the banner go for a window `width` logical pixels wide.
    struct Layout {
        Rect box;
        Rect text;
        Rect copy_button;
        Rect dismiss_button;
    };

    // Takes up the store's notice; a new one shows even after an earlier one was dismissed.
    void update(const persist::Store& store);
    [[nodiscard]] bool visible() const { return m_text.has_value(); }
    [[nodiscard]] const std::string& text() const { return *m_text; }

    [[nodiscard]] Layout layout(TextRenderer& text, double width) const;
    // The height of the strip the banner takes from the top of the window (0 when hidden):
    // the application is laid out and drawn below it.
    [[nodiscard]] double strip_height(TextRenderer& text, double width) const;
    void draw(Painter& painter, TextRenderer& text, const Theme& theme, double width) const;

    // A pointer event at `at` (logical pixels). Returns true when the banner took it: a
    // press on a button acts on it, a press elsewhere on the banner is swallowed so the
    // application below never sees it.
    bool on_press(Point at, TextRenderer& text, double width, persist::Store& store);
    void on_move(Point at, TextRenderer& text, double width);

    static constexpr double text_px = 13;
    static constexpr double button_height = 28;

  private:
    std::optional<std::string> m_text;
    std::filesystem::path m_path;
    uint64_t m_revision = 0;
    bool m_hover_copy = false;
    bool m_hover_dismiss = false;
};

}  // namespace orvu_ui

#pragma once

// The three layout modes and the two sliding panes. Pure geometry over the widget's
// rectangle, so it is tested without a window.

#include <orvu_ui.hpp>

#include <optional>

namespace chat {

inline constexpr double narrow_below = 760;   // logical pixels
inline constexpr double medium_below = 1040;  // logical pixels
inline constexpr double nav_pane_width = 316;
inline constexpr double details_pane_width = 360;
inline constexpr double header_height = 60;

// One sliding pane: the navigation pane (open by default) or the details pane.
struct Pane {
    std::optional<orvu_ui::Instant> last_tick;
    double progress = 0;  // 0 closed, 1 open
    bool default_open = false;
    std::optional<bool> user_override;  // set by the toggle buttons
    std::optional<bool> last_compact;   // the compact flag seen last; none before the first paint

    [[nodiscard]] static Pane navigation() { return Pane{std::nullopt, 1, true, std::nullopt, std::nullopt}; }
    [[nodiscard]] static Pane details() { return Pane{std::nullopt, 0, false, std::nullopt, std::nullopt}; }

    // The override when set, else open by default outside the compact mode.
    [[nodiscard]] bool effectively_open() const;
    // Tells the pane its compact flag: the first one snaps progress to the effective state,
    // a change drops the user override.
    void set_compact(bool compact);
    // Moves progress toward the effective state; answers whether it moved (still animating).
    bool step(orvu_ui::Instant now);
    // 1 − (1 − p)³ of the clamped progress.
    [[nodiscard]] double eased() const;
    // Jumps to open or closed with an override, as the screenshot staging does.
    void force(bool open);
};

struct LayoutMode {
    bool narrow = false;
    bool medium = false;
};

// The mode for a logical width; nullopt below one pixel (the flags stay as they were).
[[nodiscard]] std::optional<LayoutMode> layout_mode_for_width(double logical_width);

// Regions of the window for one paint, logical pixels.
struct ShellGeometry {
    orvu_ui::Rect bounds;
    orvu_ui::Rect nav;  // navigation pane (may lie partly outside bounds while sliding)
    bool nav_visible = false;
    double main_left = 0;  // main column
    double main_right = 0;
    orvu_ui::Rect header;
    double title_left = 0;  // where the header title starts
    bool show_menu_button = false;
    orvu_ui::Rect details;  // details pane
    bool details_visible = false;
    bool details_covers = false;  // medium or narrow: the pane lies over the content
};

[[nodiscard]] ShellGeometry shell_geometry(orvu_ui::Rect bounds, LayoutMode mode, const Pane& nav,
                                           const Pane& details, bool thread_open);

}  // namespace chat

#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "orvu_ui/geometry.hpp"
#include "orvu_ui/motion.hpp"

namespace orvu_ui {

class Painter;
struct Theme;

// What the pointer rests on: a text and the rectangle it explains.
struct Tooltip {
    std::string text;
    Rect anchor;
    bool operator==(const Tooltip&) const = default;
};

// Shows hover tooltips after the pointer has rested on a region for the show delay. Once
// one has shown, moving to a neighbour (or back within the warm window) shows the next at
// once, as desktop toolkits do.
class TooltipHost {
  public:
    explicit TooltipHost(std::chrono::milliseconds show_delay = std::chrono::milliseconds(600),
                         std::chrono::milliseconds warm_window = std::chrono::milliseconds(400));

    // The tooltip under the pointer now (none when over nothing that has one). Answers
    // true when the visible tooltip or the pending one changed.
    bool on_pointer(std::optional<Tooltip> tooltip, Instant now);
    // Advances time; answers true when a pending tooltip became visible (repaint).
    bool tick(Instant now);

    // A tooltip is waiting for its delay.
    [[nodiscard]] bool has_pending() const { return m_pending.has_value(); }
    // When the waiting tooltip shows (tick() then answers true); nullopt when none waits.
    [[nodiscard]] std::optional<Instant> shows_at() const {
        if (!m_pending) return std::nullopt;
        return m_pending_since + m_show_delay;
    }
    [[nodiscard]] const std::optional<Tooltip>& visible() const { return m_visible; }

    // Draws the visible tooltip under its anchor (above when there is no room below),
    // kept inside `bounds`.
    void draw_hover_tooltip(Painter& painter, const Theme& theme, Rect bounds) const;

  private:
    std::chrono::milliseconds m_show_delay;
    std::chrono::milliseconds m_warm_window;
    std::optional<Tooltip> m_pending;
    Instant m_pending_since{};
    std::optional<Tooltip> m_visible;
    std::optional<Instant> m_hidden_at;  // when the last visible tooltip went away
};

}  // namespace orvu_ui

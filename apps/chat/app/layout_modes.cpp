/*
 * Animates the navigation and details panes and turns the window rectangle into the shell's
 * regions for one paint. Each paint should call set_compact with the current flag and then step
 * with the frame time, whose result says whether another frame is needed. shell_geometry then
 * reads effectively_open, progress and eased from both panes. Docked panes push the main column in
 * the wide mode, while in the compact modes the panes slide over it.
 */
#include "apps/chat/app/layout_modes.hpp"

#include <algorithm>
#include <chrono>
#include <cmath>

namespace chat {

// A toggle's override wins; before any compact flag arrives the pane counts as non-compact, so the
// navigation pane reads open and the details pane closed.
bool Pane::effectively_open() const {
    if (user_override) return *user_override;
    return !last_compact.value_or(false) && default_open;
}

void Pane::set_compact(bool compact) {
    // The first flag snaps progress so the first paint shows the pane at rest; later calls act
    // only on a change.
    if (!last_compact) {
        last_compact = compact;
        progress = effectively_open() ? 1 : 0;
        return;
    }
    if (*last_compact != compact) {
        last_compact = compact;
        // Dropping the override restores the new mode's default, so a nav pane closed in the wide
        // mode reopens after a trip through the compact mode.
        user_override.reset();
    }
}

bool Pane::step(orvu_ui::Instant now) {
    double dt = 0;
    // The first step has no previous tick and moves nothing; the 0.1 s cap stops a stalled frame
    // from making the pane jump.
    if (last_tick) dt = std::chrono::duration<double>(now - *last_tick).count();
    last_tick = now;
    dt = std::clamp(dt, 0.0, 0.1);
    double target = effectively_open() ? 1 : 0;
    // Frame-rate independent approach at rate 14/s: at 60 fps (dt ≈ 0.0167) each step closes 1 −
    // e^(−0.233) ≈ 21% of the gap.
    progress += (1 - std::exp(-14 * dt)) * (target - progress);
    // Snapping exactly lets progress equal 0 or 1 and ends the animation.
    if (std::abs(progress - target) <= 0.001) {
        progress = target;
        return false;
    }
    return true;
}

double Pane::eased() const {
    double p = std::clamp(progress, 0.0, 1.0);
    // For example p = 0.5 gives 0.875.
    return 1 - (1 - p) * (1 - p) * (1 - p);
}

void Pane::force(bool open) {
    user_override = open;
    progress = open ? 1 : 0;
}

std::optional<LayoutMode> layout_mode_for_width(double w) {
    // The negated test also rejects NaN.
    if (!(w >= 1)) return std::nullopt;
    // 900 gives {false, true}; narrow_below is below medium_below, so narrow implies medium.
    return LayoutMode{w < narrow_below, w < medium_below};
}

ShellGeometry shell_geometry(orvu_ui::Rect b, LayoutMode mode, const Pane& nav, const Pane& details,
                             bool thread_open) {
    ShellGeometry g;
    g.bounds = b;
    double width = std::max(b.width(), 0.0);
    // The drawer never gets wider than the window it covers.
    double nav_w = std::min(nav_pane_width, width);
    bool nav_open = nav.effectively_open();
    if (mode.narrow) {
        // At eased 0.5 a 316 px drawer starts at x0 − 158.
        double left = b.x0 - nav_w * (1 - nav.eased());
        g.nav = {left, b.y0, left + nav_w, b.y1};
        // Stays visible through the closing slide, after effectively_open is already false.
        g.nav_visible = nav.progress > 0.001;
    } else {
        g.nav = {b.x0, b.y0, b.x0 + nav_w, b.y1};
        g.nav_visible = nav_open;
    }
    g.main_left = (!mode.narrow && nav_open) ? b.x0 + nav_w : b.x0;
    double details_w = std::min(details_pane_width, width);
    g.main_right = (!mode.medium && details.effectively_open()) ? b.x1 - details_w : b.x1;
    g.main_right = std::max(g.main_right, g.main_left);
    g.header = {g.main_left, b.y0, g.main_right, std::min(b.y0 + header_height, b.y1)};
    g.show_menu_button = mode.narrow || !nav_open;
    g.title_left = g.main_left + (g.show_menu_button ? 54 : 18);
    g.details_visible = details.effectively_open() || details.progress > 0.001;
    if (!mode.medium) {
        g.details = {b.x1 - details_w, b.y0, b.x1, b.y1};
    } else if (thread_open) {
        g.details = b;
        g.details_covers = true;
    } else {
        // Slides in from the right edge as eased goes from 0 to 1.
        double left = b.x1 - details_w * details.eased();
        g.details = {left, b.y0, left + details_w, b.y1};
        g.details_covers = true;
    }
    return g;
}

}  // namespace chat

/*
 * A hover tooltip with a show delay and a warm window: the owner reports the tooltip under the
 * pointer through on_pointer and calls tick as time passes. A new tooltip waits in m_pending until
 * tick finds show_delay elapsed, unless one is visible or was hidden within warm_window, in which
 * case it shows at once. m_hidden_at records when a visible tooltip went away, and tick clears it
 * when a delayed one appears. Both calls return whether the tooltip state changed.
 * draw_hover_tooltip places the bubble below its anchor, centered and kept 4 px inside the bounds,
 * and flips it above when it would overflow the bottom.
 */
#include <algorithm>

#include "orvu_ui/painter.hpp"
#include "orvu_ui/surface.hpp"
#include "orvu_ui/text.hpp"
#include "orvu_ui/theme.hpp"
#include "orvu_ui/tooltip.hpp"

namespace orvu_ui {

TooltipHost::TooltipHost(std::chrono::milliseconds show_delay, std::chrono::milliseconds warm_window)
    : m_show_delay(show_delay), m_warm_window(warm_window) {}

bool TooltipHost::on_pointer(std::optional<Tooltip> tooltip, Instant now) {
    // The tooltip already visible, or already pending, changes nothing; a pending one keeps its
    // original start time, so its delay is not restarted.
    if (tooltip == m_visible && tooltip) return false;
    if (tooltip && m_pending == tooltip) return false;
    // Reports no change only when nothing was visible, nothing was pending and no tooltip is asked
    // for.
    bool changed = m_visible.has_value() || m_pending.has_value() || tooltip.has_value();
    // Warmth is judged before the state is cleared below: a tooltip visible now counts as warm, as
    // does one hidden no longer than warm_window ago.
    bool warm = m_visible.has_value() || (m_hidden_at && now - *m_hidden_at <= m_warm_window);
    if (m_visible) m_hidden_at = now;
    m_visible.reset();
    m_pending.reset();
    if (!tooltip) return changed;
    if (warm) {
        m_visible = std::move(tooltip);
    } else {
        m_pending = std::move(tooltip);
        m_pending_since = now;
    }
    return true;
}

bool TooltipHost::tick(Instant now) {
    if (!m_pending || now - m_pending_since < m_show_delay) return false;
    m_visible = std::move(m_pending);
    m_pending.reset();
    m_hidden_at.reset();
    return true;
}

void TooltipHost::draw_hover_tooltip(Painter& painter, const Theme& theme, Rect bounds) const {
    if (!m_visible || m_visible->text.empty()) return;
    TextRenderer& text = painter.text();
    constexpr double size = 12, pad_x = 9, pad_y = 5, gap = 6, max_text = 280;
    Size measured = text.measure_wrapped(m_visible->text, size, FontWeight::Medium, max_text);
    double w = measured.width + 2 * pad_x, h = measured.height + 2 * pad_y;
    const Rect& a = m_visible->anchor;
    // The upper limit is raised to at least the lower one, as std::clamp requires; with bounds 0
    // to 200 and w 250, the upper limit becomes max(-54, 4) = 4, so x is 4.
    double x = std::clamp(a.center().x - w / 2, bounds.x0 + 4, std::max(bounds.x1 - 4 - w, bounds.x0 + 4));
    double y = a.y1 + gap;
    // When the bubble would pass 4 px above the bottom edge, it goes above the anchor, but never
    // higher than 4 px below the top.
    if (y + h > bounds.y1 - 4) y = std::max(a.y0 - gap - h, bounds.y0 + 4);
    Rect bubble = Rect::from_size(x, y, w, h);
    surface::shadow(painter, theme, bubble, 6, 0.6);
    painter.fill_rounded_rect(bubble, 6, theme.colors.tooltip);
    text.draw_wrapped(painter, m_visible->text, {x + pad_x, y + pad_y}, size, FontWeight::Medium, max_text,
                      theme.colors.tooltip_text);
}

}  // namespace orvu_ui

/*
 * Places a floating video card that is either attached to the app window or out on the desktop,
 * and times the scale animation when it passes between the two. The attached position is an offset
 * from the window's top-left, or the bottom-right corner by default, clamped into the window. A
 * drag follows begin_drag, then update_drag for each pointer move, then end_drag. rect gives the
 * live drag rectangle first, then the desktop rectangle, then the attached one. detach_to_desktop
 * and reattach_to_app start the handoff clock that handoff_progress and presentation_transform
 * read.
 */
#include "orvu_ui/floating.hpp"

#include <algorithm>
#include <cmath>

namespace orvu_ui {

void FloatingPlacement::set_video_size(Size size) {
    // A card needs some video to hold on to; a broken size keeps the last good one.
    if (!std::isfinite(size.width) || !std::isfinite(size.height)) return;
    // For example, a width of 0 becomes 1 and a width of 20000 becomes 16384.
    m_video = {std::clamp(size.width, 1.0, 16384.0), std::clamp(size.height, 1.0, 16384.0)};
}

void FloatingPlacement::set_attached_chrome(ChromeInsets insets) {
    // Negative or non-finite insets count as 0.
    auto ok = [](double v) { return std::isfinite(v) && v >= 0 ? v : 0.0; };
    m_chrome = {ok(insets.left), ok(insets.top), ok(insets.right), ok(insets.bottom)};
}

Rect FloatingPlacement::clamp_into(Rect video, Rect window) const {
    // The whole card (video and chrome) stays inside the window where it fits; where it does
    // not, its top-left corner stays visible, which keeps the drag handle reachable.
    double w = video.width(), h = video.height();
    double min_x = window.x0 + margin + m_chrome.left;
    double max_x = window.x1 - margin - m_chrome.right - w;
    double min_y = window.y0 + margin + m_chrome.top;
    double max_y = window.y1 - margin - m_chrome.bottom - h;
    // min is applied before max, so when the card is wider than the window min_x wins. For
    // example, with margin and chrome taken as 0, a 400-wide video in a window from 0 to 300 gives
    // max_x = -100, and x becomes 0.
    double x = std::max(std::min(video.x0, max_x), min_x);
    double y = std::max(std::min(video.y0, max_y), min_y);
    return Rect::from_size(x, y, w, h);
}

Rect FloatingPlacement::attached_rect(Rect window) const {
    // A stored offset is measured from the window's top-left; without one the card sits in the
    // bottom-right corner, inside the margin and chrome.
    Rect r = m_offset ? Rect::from_size(window.x0 + m_offset->x, window.y0 + m_offset->y, m_video.width,
                                        m_video.height)
                      : Rect::from_size(window.x1 - margin - m_chrome.right - m_video.width,
                                        window.y1 - margin - m_chrome.bottom - m_video.height, m_video.width,
                                        m_video.height);
    // The clamp is applied every time, so a window that shrinks pulls the card back in without
    // changing the stored offset.
    return clamp_into(r, window);
}

Rect FloatingPlacement::rect(Rect window, Rect area) const {
    (void)area;
    // A drag under way takes precedence, so the card follows the pointer even while detached.
    if (m_dragged) return *m_dragged;
    if (m_detached) return m_desktop;
    return attached_rect(window);
}

void FloatingPlacement::begin_drag(Point pointer, Rect window, Rect area) {
    Rect current = rect(window, area);
    // The grab point is kept relative to the card, so the card does not jump to the pointer.
    m_drag = Drag{{pointer.x - current.x0, pointer.y - current.y0}};
    m_dragged = current;
    // end_drag turns the final position into an offset from this window, so the window is recorded
    // on each update.
    m_last_window = window;
}

bool FloatingPlacement::update_drag(Point pointer, Rect window, Rect area) {
    if (!m_drag) return false;
    m_last_window = window;
    // The drag rectangle is not clamped; only the detach test below compares it with the window.
    Rect moved = Rect::from_size(pointer.x - m_drag->grab.x, pointer.y - m_drag->grab.y, m_video.width,
                                 m_video.height);
    m_dragged = moved;
    if (m_detached) {
        // Back over the window: the card is handed back to it.
        if (window.contains(pointer)) {
            m_wants_return = true;
            // Reattaches straight away; rect still returns the dragged rectangle, so the card
            // stays under the pointer.
            reattach_to_app(window, area, Clock::now());
        }
        return false;
    }
    Rect card{moved.x0 - m_chrome.left, moved.y0 - m_chrome.top, moved.x1 + m_chrome.right,
              moved.y1 + m_chrome.bottom};
    // True once any side of the card, chrome included, goes more than detach_threshold past the
    // window.
    return card.x0 < window.x0 - detach_threshold || card.y0 < window.y0 - detach_threshold ||
           card.x1 > window.x1 + detach_threshold || card.y1 > window.y1 + detach_threshold;
}

void FloatingPlacement::end_drag(Rect area) {
    (void)area;
    if (!m_drag) return;
    // Saves where the drag ended: as the desktop rectangle when detached, or as an offset when
    // attached.
    if (m_dragged) {
        if (m_detached)
            m_desktop = *m_dragged;
        else
            m_offset = Point{m_dragged->x0 - m_last_window.x0, m_dragged->y0 - m_last_window.y0};
    }
    m_drag.reset();
    m_dragged.reset();
}

void FloatingPlacement::detach_to_desktop(Rect video, Instant now) {
    m_detached = true;
    m_desktop = Rect::from_size(video.x0, video.y0, m_video.width, m_video.height);
    m_handoff_pending = false;
    m_wants_return = false;
    m_handoff_start = now;
    // During a drag the dragged rectangle moves to the new desktop spot, because rect returns it
    // first.
    if (m_drag) m_dragged = m_desktop;
}

void FloatingPlacement::reattach_to_app(Rect window, Rect area, Instant now) {
    // Taken before m_detached is cleared, so it is still the desktop or dragged rectangle.
    Rect where = rect(window, area);
    m_detached = false;
    m_handoff_pending = true;
    m_handoff_start = now;
    // The stored offset comes from the clamped rectangle, so the card comes back fully inside the
    // window where it fits.
    Rect kept = clamp_into(where, window);
    m_offset = Point{kept.x0 - window.x0, kept.y0 - window.y0};
}

void FloatingPlacement::confirm_app_adoption(Rect window, Instant now) {
    (void)window;
    (void)now;
    // Ends the pending handoff and clears the presented and mapped flags.
    m_handoff_pending = false;
    m_presented = false;
    m_mapped = false;
    m_wants_return = false;
}

void FloatingPlacement::host_moved(Rect video) {
    // Ignored during a drag, because the drag owns the position until end_drag.
    if (m_detached && !m_drag) m_desktop = Rect::from_size(video.x0, video.y0, m_video.width, m_video.height);
}

double FloatingPlacement::handoff_progress(Instant now) const {
    // A pinned value overrides the clock; for example, 250 gives 0.25.
    if (m_pinned) return std::clamp(*m_pinned / 1000.0, 0.0, 1.0);
    // With no handoff started, the animation counts as finished.
    if (!m_handoff_start) return 1;
    double elapsed = std::chrono::duration<double>(now - *m_handoff_start).count();
    double total = std::chrono::duration<double>(handoff_duration).count();
    return std::clamp(elapsed / total, 0.0, 1.0);
}

Transform FloatingPlacement::presentation_transform(Rect card, bool reduced_motion, Instant now) const {
    double t = handoff_progress(now);
    if (reduced_motion || t >= 1) return {};
    // Scales from 0.9 at t = 0 up to 1.0 at t = 1 around the card centre, eased; reduced motion
    // skips it.
    double factor = 0.9 + 0.1 * ease(Easing::EaseOutCubic, t);
    return Transform::scale_about(card.center(), factor);
}

bool FloatingPlacement::is_handoff_animating(Instant now) const {
    if (m_pinned || !m_handoff_start) return false;
    // False before the start time and after handoff_duration, so the scale only runs inside that
    // window.
    return now >= *m_handoff_start && now - *m_handoff_start < handoff_duration;
}

void FloatingPlacement::pin_handoff_for_visual_review(double permille) {
    // Non-finite input pins the animation at its end.
    m_pinned = std::isfinite(permille) ? std::clamp(permille, 0.0, 1000.0) : 1000.0;
}

namespace floating_surface {

orvu::Result<Rect> protocol_rect(Rect host) {
    constexpr double limit = 100000;
    // Each coordinate must be finite and within 100000 of zero before the rectangle is passed on.
    for (double v : {host.x0, host.y0, host.x1, host.y1})
        if (!std::isfinite(v) || std::abs(v) > limit)
            return orvu::Error::from("floating surface rectangle out of range");
    if (host.is_empty()) return orvu::Error::from("floating surface rectangle is empty or inverted");
    return host;
}

}  // namespace floating_surface

}  // namespace orvu_ui

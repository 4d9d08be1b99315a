#pragma once

// Floating surfaces: a small card (a call's self view) that floats over the application
// window and can be dragged out onto the desktop, where a host shows it in a window of its
// own, and dragged back. `FloatingPlacement` holds where the card is and what state its
// hand-off is in; the application draws the card and drives the placement from its input.

#include <optional>
#include <string>

#include "base/result.hpp"
#include "orvu_ui/geometry.hpp"
#include "orvu_ui/motion.hpp"
#include "orvu_ui/painter.hpp"

namespace orvu_ui {

// Space the card's chrome (title band, buttons) takes around its video rectangle.
struct ChromeInsets {
    double left = 0, top = 0, right = 0, bottom = 0;
};

class FloatingPlacement {
  public:
    // How far past the window's edge (logical pixels) the pointer must drag the card before
    // it asks for a desktop surface of its own.
    static constexpr double detach_threshold = 24;
    // The margin the attached card keeps from the window's edges.
    static constexpr double margin = 16;
    // How long the hand-off animation runs.
    static constexpr std::chrono::milliseconds handoff_duration{260};

    void set_video_size(Size size);
    [[nodiscard]] Size video_size() const { return m_video; }
    void set_attached_chrome(ChromeInsets insets);
    [[nodiscard]] ChromeInsets attached_chrome() const { return m_chrome; }

    // The video rectangle. Attached: inside `window` (by default at its lower right), kept
    // with its chrome inside the window. Detached: where the host placed it, in the
    // coordinates of `area` (the host's area; the window's while they coincide).
    [[nodiscard]] Rect rect(Rect window, Rect area) const;

    // A drag of the card's header. update_drag answers true when the card has been dragged
    // far enough out of the window to want a desktop surface (every such move answers true
    // again, with the new position); dragged back over the window a detached card asks to
    // be handed back (`wants_return`).
    void begin_drag(Point pointer, Rect window, Rect area);
    bool update_drag(Point pointer, Rect window, Rect area);
    void end_drag(Rect area);
    [[nodiscard]] bool drag_active() const { return m_drag.has_value(); }
    // A detached card dragged back over the window since the host last heard of it.
    [[nodiscard]] bool wants_return() const { return m_wants_return; }

    // The host shows the card as a surface of its own with its video at `video`.
    void detach_to_desktop(Rect video, Instant now = {});
    // The host gives the card back: it is attached again where it was dropped (kept inside
    // the window), and the hand-off is pending until the application confirms it drew it.
    void reattach_to_app(Rect window, Rect area, Instant now = {});
    void confirm_app_adoption(Rect window, Instant now = {});
    // The host reports where it placed the surface (its video rectangle, window-relative).
    void host_moved(Rect video);
    void set_presented(bool presented) { m_presented = presented; }
    void set_mapped(bool mapped) { m_mapped = mapped; }

    [[nodiscard]] bool is_detached() const { return m_detached; }
    [[nodiscard]] bool handoff_pending() const { return m_handoff_pending; }
    [[nodiscard]] bool is_presented() const { return m_presented; }
    [[nodiscard]] bool is_mapped() const { return m_mapped; }

    // The transform the card (rectangle `card`) is drawn under: during a hand-off it grows
    // from slightly smaller to its full size; with reduced motion it never moves.
    [[nodiscard]] Transform presentation_transform(Rect card, bool reduced_motion, Instant now) const;
    [[nodiscard]] bool is_handoff_animating(Instant now) const;
    // Holds the hand-off animation still at `permille` of its run (1000: finished), for
    // screenshots of its stages.
    void pin_handoff_for_visual_review(double permille);

  private:
    [[nodiscard]] double handoff_progress(Instant now) const;  // 0..1
    [[nodiscard]] Rect attached_rect(Rect window) const;
    [[nodiscard]] Rect clamp_into(Rect video, Rect window) const;

    Size m_video{320, 184};
    ChromeInsets m_chrome;
    // The attached card's video origin relative to the window's top-left; none keeps the
    // default place at the lower right.
    std::optional<Point> m_offset;
    Rect m_desktop;  // the detached video rectangle
    struct Drag {
        Point grab;  // pointer minus the video origin at the press
    };
    std::optional<Drag> m_drag;
    std::optional<Rect> m_dragged;  // the video rectangle following the pointer
    Rect m_last_window;
    bool m_detached = false;
    bool m_handoff_pending = false;
    bool m_presented = false;
    bool m_mapped = false;
    bool m_wants_return = false;
    std::optional<Instant> m_handoff_start;
    std::optional<double> m_pinned;
};

// A surface the application wants the host to show on the desktop.
struct FloatingSurface {
    std::string id;
    Rect video;  // the video rectangle inside it
    Rect rect;   // the whole surface
    bool handoff_pending = false;
};

// What the host tells the application about one of its surfaces.
struct FloatingHostEvent {
    enum class Kind {
        Placed,   // the host placed the surface at `rect` (`flag`: the host presents it)
        Mapped,   // the surface at `rect` is on screen
        Adopted,  // the application took the card back
        Return,   // the card is to go back to the application window
    };
    Kind kind = Kind::Placed;
    std::string surface;
    Rect rect;
    bool flag = false;
};

namespace floating_surface {

// A rectangle a host reported (its own coordinates) checked for use: finite, not inverted,
// and within ±100000 pixels; an error otherwise.
[[nodiscard]] orvu::Result<Rect> protocol_rect(Rect host);

}  // namespace floating_surface

}  // namespace orvu_ui

#pragma once

// Motion: easing curves, durations and the Transition that animates an open/closed state.
// Time is always passed in, so animations are driven (and tested) by the caller's clock.

#include <chrono>

namespace orvu_ui {

using Clock = std::chrono::steady_clock;
using Instant = Clock::time_point;

enum class Easing {
    Linear,
    EaseOutCubic,    // fast start, gentle settle: things that appear
    EaseInOutCubic,  // symmetric: things that move between two places
};

struct Motion {
    Easing easing = Easing::EaseOutCubic;
    std::chrono::milliseconds duration{200};
};

// The eased value of progress t (clamped to 0..1).
[[nodiscard]] double ease(Easing easing, double t);

// A value that moves between 0 (closed) and 1 (open) over a motion's duration.
class Transition {
  public:
    // At rest, fully open or fully closed.
    [[nodiscard]] static Transition open() { return Transition(true); }
    [[nodiscard]] static Transition closed() { return Transition(false); }

    // Starts moving toward the target from wherever the value is at `now`. A change of
    // direction mid-way continues from the current value and takes the part of the
    // duration that the remaining distance needs; a zero duration jumps at once.
    void set_open(bool open, Instant now, Motion motion);

    [[nodiscard]] bool target_open() const { return m_target; }
    // The eased value at `now`, between 0 and 1.
    [[nodiscard]] float value(Instant now) const;
    [[nodiscard]] bool is_animating(Instant now) const;

  private:
    explicit Transition(bool open) : m_target(open), m_from(open ? 1.0 : 0.0) {}
    [[nodiscard]] double linear_progress(Instant now) const;  // 0..1 along the current run

    bool m_target;
    double m_from;  // eased value where the current run started
    Instant m_start{};
    Motion m_motion{Easing::Linear, std::chrono::milliseconds(0)};
};

}  // namespace orvu_ui

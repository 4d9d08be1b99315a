/*
 * Easing curves over 0..1 and a two-state Transition that animates a value between 0 and 1.
 * set_open starts a new curve from wherever the value is at that moment, and value and
 * is_animating read that curve at the time they are given.
 */
#include "orvu_ui/motion.hpp"

#include <algorithm>
#include <cmath>

namespace orvu_ui {

double ease(Easing easing, double t) {
    t = std::clamp(t, 0.0, 1.0);
    switch (easing) {
        case Easing::Linear:
            return t;
        case Easing::EaseOutCubic:
            return 1 - std::pow(1 - t, 3);
        case Easing::EaseInOutCubic:
            return t < 0.5 ? 4 * t * t * t : 1 - std::pow(-2 * t + 2, 3) / 2;
    }
    return t;
}

void Transition::set_open(bool open, Instant now, Motion motion) {
    if (open == m_target) return;  // already there or on the way: keep the running curve
    double current = value(now);
    double target = open ? 1.0 : 0.0;
    m_target = open;
    m_from = current;
    m_start = now;
    // A reversal half-way needs only half the time; the curve restarts from the current value.
    auto scaled = std::chrono::duration<double, std::milli>(motion.duration) * std::abs(target - current);
    // For example a 220 ms motion reversed at value 0.5 runs 110 ms.
    m_motion = {motion.easing, std::chrono::duration_cast<std::chrono::milliseconds>(scaled)};
}

double Transition::linear_progress(Instant now) const {
    // A zero duration, such as a reversal at the value it already holds, counts as finished at
    // once.
    if (m_motion.duration.count() <= 0) return 1.0;
    double elapsed = std::chrono::duration<double, std::milli>(now - m_start).count();
    return std::clamp(elapsed / static_cast<double>(m_motion.duration.count()), 0.0, 1.0);
}

float Transition::value(Instant now) const {
    double target = m_target ? 1.0 : 0.0;
    // Eases from the value at the last set_open toward the target, not from the other end.
    double v = m_from + (target - m_from) * ease(m_motion.easing, linear_progress(now));
    return static_cast<float>(std::clamp(v, 0.0, 1.0));
}

bool Transition::is_animating(Instant now) const {
    return linear_progress(now) < 1.0;
}

}  // namespace orvu_ui

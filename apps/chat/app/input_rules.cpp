/*
 * Pure functions that turn drag distances, elapsed time, wheel deltas and focus positions into
 * what the input routing acts on. The swipe functions share the header's thresholds: swipe_outcome
 * decides at release, swipe_row_offset clamps the drawn offset while dragging, and
 * swipe_spring_offset eases that offset back to zero after a release short of deleting.
 */
#include "apps/chat/app/input_rules.hpp"

#include <algorithm>
#include <cmath>

namespace chat {

SwipeOutcome swipe_outcome(double leftward) {
    if (!(leftward >= 0)) leftward = 0;  // NaN and rightward drags count as no drag
    // Worked cases: 100 gives Delete, 3 gives Click, and 40 gives Nothing.
    if (leftward >= swipe_delete_distance) return SwipeOutcome::Delete;
    if (leftward < swipe_click_limit) return SwipeOutcome::Click;
    return SwipeOutcome::Nothing;
}

double swipe_row_offset(double leftward) {
    // The negated test also maps NaN to 0.
    if (!(leftward > 0)) return 0;
    return std::min(leftward, swipe_row_travel);
}

double swipe_spring_offset(double from, std::chrono::nanoseconds since_release) {
    if (!(from > 0) || since_release >= swipe_spring_time) return 0;
    // t is the elapsed fraction of the spring time. At 90 ms of 180, t is 0.5, so the offset
    // scales by 0.5 cubed, 0.125: a `from` of 200 clamps to 120 and draws at 15.
    double t = since_release.count() <= 0
                   ? 0
                   : static_cast<double>(since_release.count()) /
                         static_cast<double>(std::chrono::nanoseconds(swipe_spring_time).count());
    double rest = 1 - t;
    return swipe_row_offset(from) * rest * rest * rest;
}

double wheel_amount(const orvu_ui::WheelEvent& wheel, double scale) {
    // Line steps use the fixed pixel size, so 3 lines give 132; pixel deltas are divided by the
    // scale, with a non-positive scale treated as 1.
    double amount = wheel.unit == orvu_ui::WheelEvent::Unit::Lines ? wheel.dy * wheel_line_px
                                                                   : wheel.dy / (scale > 0 ? scale : 1);
    // An infinite or NaN delta scrolls nothing.
    return std::isfinite(amount) ? amount : 0;
}

std::optional<size_t> next_focus_index(std::optional<size_t> current, size_t count, bool backwards) {
    if (count == 0) return std::nullopt;
    // A stale index at or beyond `count` is treated like no focus at all.
    if (!current || *current >= count) return backwards ? count - 1 : 0;
    if (backwards) return *current == 0 ? count - 1 : *current - 1;
    // With count 5, forwards from 4 gives 0.
    return (*current + 1) % count;
}

}  // namespace chat

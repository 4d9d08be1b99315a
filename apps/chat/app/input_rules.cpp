#include "apps/chat/app/input_rules.hpp"

#include <cmath>

namespace chat {

SwipeOutcome swipe_outcome(double leftward) {
    if (!(leftward >= 0)) leftward = 0;  // NaN and rightward drags count as no drag
    if (leftward >= swipe_delete_distance) return SwipeOutcome::Delete;
    if (leftward < swipe_click_limit) return SwipeOutcome::Click;
    return SwipeOutcome::Nothing;
}

double wheel_amount(const orvu_ui::WheelEvent& wheel, double scale) {
    double amount = wheel.unit == orvu_ui::WheelEvent::Unit::Lines ? wheel.dy * wheel_line_px
                                                                   : wheel.dy / (scale > 0 ? scale : 1);
    return std::isfinite(amount) ? amount : 0;
}

std::optional<size_t> next_focus_index(std::optional<size_t> current, size_t count, bool backwards) {
    if (count == 0) return std::nullopt;
    if (!current || *current >= count) return backwards ? count - 1 : 0;
    if (backwards) return *current == 0 ? count - 1 : *current - 1;
    return (*current + 1) % count;
}

}  // namespace chat

#pragma once

// Pure rules of the input routing: how far a channel row must be dragged to delete it, and
// how far the wheel scrolls.

#include <orvu_ui/event.hpp>

#include <chrono>
#include <cstddef>
#include <optional>

namespace chat {

// A press on a channel row released after dragging `leftward` logical pixels to the left:
// under 6 it is a click, from 88 on it deletes, in between nothing happens (a swipe that
// was not carried through).
enum class SwipeOutcome { Click, Nothing, Delete };
inline constexpr double swipe_click_limit = 6;
inline constexpr double swipe_delete_distance = 88;
[[nodiscard]] SwipeOutcome swipe_outcome(double leftward);
// How far a pressed channel row is drawn to the left while the pointer drags it: with the
// pointer, never to the right, and no further than a little past the delete distance.
inline constexpr double swipe_row_travel = swipe_delete_distance + 32;
[[nodiscard]] double swipe_row_offset(double leftward);
// A row let go short of deleting springs back from `from` over this long, easing out.
inline constexpr std::chrono::milliseconds swipe_spring_time{180};
[[nodiscard]] double swipe_spring_offset(double from, std::chrono::nanoseconds since_release);

// Logical pixels a wheel event scrolls towards older content (positive) or newer: 44 per
// line, or the pixel delta over the scale.
inline constexpr double wheel_line_px = 44;
[[nodiscard]] double wheel_amount(const orvu_ui::WheelEvent& wheel, double scale);

// Tab's next index among `count` nodes from `current`: forwards wraps to 0, backwards from 0
// (or from none) to the last; none when there are no nodes.
[[nodiscard]] std::optional<size_t> next_focus_index(std::optional<size_t> current, size_t count,
                                                     bool backwards);

}  // namespace chat

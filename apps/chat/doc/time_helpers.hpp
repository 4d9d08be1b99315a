#pragma once

// Times and counts come from the document and from other peers as any signed 64-bit value,
// negative and extreme ones included. Everything that subtracts or formats them goes
// through these helpers, which neither overflow nor show a negative hour.

#include <cstdint>
#include <limits>
#include <string>

namespace orvu::chat {

inline constexpr std::int64_t seconds_per_day = 86400;

// a - b, clamped to the range of int64 instead of wrapping.
[[nodiscard]] constexpr std::int64_t saturating_sub(std::int64_t a, std::int64_t b) {
    std::int64_t difference = 0;
    if (!__builtin_sub_overflow(a, b, &difference)) return difference;
    return b < 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// a + b, clamped to the range of int64 instead of wrapping.
[[nodiscard]] constexpr std::int64_t saturating_add(std::int64_t a, std::int64_t b) {
    std::int64_t sum = 0;
    if (!__builtin_add_overflow(a, b, &sum)) return sum;
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
}

// floor(ts / 86400): times before the epoch belong to negative days.
[[nodiscard]] constexpr std::int64_t day_number(std::int64_t ts) {
    std::int64_t day = ts / seconds_per_day;
    return (ts % seconds_per_day < 0) ? day - 1 : day;
}

// Seconds into the UTC day, 0 to 86399, also for times before the epoch.
[[nodiscard]] constexpr std::int64_t second_of_day(std::int64_t ts) {
    std::int64_t rest = ts % seconds_per_day;
    return rest < 0 ? rest + seconds_per_day : rest;
}

struct TimeOfDay {
    int hour;    // 0 to 23, UTC
    int minute;  // 0 to 59

    bool operator==(const TimeOfDay&) const = default;
};

[[nodiscard]] constexpr TimeOfDay time_of_day(std::int64_t ts) {
    std::int64_t second = second_of_day(ts);
    return TimeOfDay{static_cast<int>(second / 3600), static_cast<int>(second % 3600 / 60)};
}

// "HH:MM" in 24-hour form, UTC: -60 reads "23:59".
[[nodiscard]] std::string format_time_of_day(std::int64_t ts);

// Whole days from the day of ts to the day of reference; positive when ts lies before it.
[[nodiscard]] constexpr std::int64_t days_before(std::int64_t reference, std::int64_t ts) {
    return saturating_sub(day_number(reference), day_number(ts));
}

// Messages not yet read: total - read when positive, else 0. A read marker far below zero
// would make the difference exceed the u32 counter; it is clamped rather than cut to its low
// bits, which could turn a huge backlog into a small number or none.
[[nodiscard]] constexpr std::uint32_t unread_count(std::int64_t total, std::int64_t read) {
    std::int64_t unread = saturating_sub(total, read);
    if (unread <= 0) return 0;
    if (unread > std::int64_t{std::numeric_limits<std::uint32_t>::max()})
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(unread);
}

}  // namespace orvu::chat

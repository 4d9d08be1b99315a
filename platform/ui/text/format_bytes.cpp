#include <array>
#include <cmath>
#include <cstdio>

#include "orvu_ui/format.hpp"

namespace orvu_ui::format {

std::string bytes(uint64_t count) {
    if (count < 1024) return std::to_string(count) + " B";
    static constexpr std::array<const char*, 6> units = {"KB", "MB", "GB", "TB", "PB", "EB"};
    double value = static_cast<double>(count) / 1024.0;
    size_t unit = 0;
    // Round the way the text will be written before deciding whether the next unit is due.
    auto written = [](double v) { return v < 10 ? std::round(v * 10) / 10 : std::round(v); };
    while (written(value) >= 1024 && unit + 1 < units.size()) {
        value /= 1024.0;
        ++unit;
    }
    char text[32];
    if (written(value) < 10)
        std::snprintf(text, sizeof text, "%.1f %s", value, units[unit]);
    else
        std::snprintf(text, sizeof text, "%.0f %s", value, units[unit]);
    return text;
}

}  // namespace orvu_ui::format

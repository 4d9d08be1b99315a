/*
 * Reads a paint scale from environment variables, taking only a value that is entirely one finite
 * number from 0.5 to 4.
 */
#include "window/chosen_scale.hpp"

#include <cmath>
#include <cstdlib>

namespace orvu_ui {

std::optional<double> parse_scale_setting(const char* text) {
    if (text == nullptr || *text == '\0') return std::nullopt;
    char* end = nullptr;
    double scale = std::strtod(text, &end);
    // end == text means no number was read, *end != '\0' rejects trailing text such as "2x", and
    // isfinite rejects the infinities and NaN that strtod accepts.
    if (end == text || *end != '\0' || !std::isfinite(scale) || scale < 0.5 || scale > 4) return std::nullopt;
    return scale;
}

std::optional<double> chosen_scale() {
    for (const char* name : {"ORVU_SCALE", "GDK_SCALE"})
        if (auto scale = parse_scale_setting(std::getenv(name))) return scale;
    return std::nullopt;
}

}  // namespace orvu_ui

#pragma once

// The paint scale a person chose for the window through the environment.

#include <optional>

namespace orvu_ui {

// A scale setting's value: a number from 0.5 to 4, written in full ("1.5", "2"); anything
// else (empty, "2x", "0", "huge") is no choice at all.
[[nodiscard]] std::optional<double> parse_scale_setting(const char* text);

// ORVU_SCALE when it holds a valid scale, else GDK_SCALE when it does, else nothing (the
// window then takes the scale its display gives it).
[[nodiscard]] std::optional<double> chosen_scale();

}  // namespace orvu_ui

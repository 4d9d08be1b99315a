#pragma once

#include <string>
#include <string_view>

namespace orvu_ui::text {

// Full Unicode upper-casing (so "ß" becomes "SS"). Invalid UTF-8 is returned unchanged.
[[nodiscard]] std::string uppercase(std::string_view utf8);

// The text with its first Unicode scalar value upper-cased and the rest unchanged.
[[nodiscard]] std::string uppercase_first(std::string_view utf8);

}  // namespace orvu_ui::text

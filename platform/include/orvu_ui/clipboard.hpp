#pragma once

#include <string>
#include <string_view>

namespace orvu_ui::clipboard {

// The desktop clipboard while a window is open; a clipboard private to the process
// otherwise (headless runs and tests), so copy and paste behave the same everywhere.
void set_text(std::string_view text);
[[nodiscard]] std::string text();

}  // namespace orvu_ui::clipboard

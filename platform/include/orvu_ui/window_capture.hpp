#pragma once

#include <filesystem>

namespace orvu_ui::window {

// Asks the open window to write what it shows to a PNG file after its next frame (for bug
// reports and window tests). Safe to call from any thread; the file appears whole (it is
// written beside and renamed into place). A later request replaces an unserved one.
void request_capture(std::filesystem::path png);

}  // namespace orvu_ui::window

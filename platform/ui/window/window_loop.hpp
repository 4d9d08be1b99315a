#pragma once

#include "orvu_ui/launch.hpp"

namespace orvu_ui {

// Opens the window and runs the event loop until the user closes it; returns the exit status.
[[nodiscard]] int run_window_loop(const LaunchDescriptor& descriptor, WindowSize size, Widget& root,
                                  persist::Store& store, ActionHost& actions);

}  // namespace orvu_ui

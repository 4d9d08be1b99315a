#pragma once

#include <memory>

#include "base/result.hpp"
#include "orvu_ui/launch.hpp"

namespace orvu_ui {

// The application window, open before anything of the application's is opened or built.
class WindowHost {
  public:
    // Starts video on a display someone can see (x11 or wayland only: SDL's offscreen and
    // dummy drivers would run on with no window) and opens the window. The error says why
    // there is none.
    [[nodiscard]] static orvu::Result<std::unique_ptr<WindowHost>> open(const LaunchDescriptor& descriptor,
                                                                        WindowSize size);
    virtual ~WindowHost() = default;

    // Runs the event loop until the window is closed or destroyed, the display goes away, or
    // SIGTERM, SIGINT or SIGHUP arrives; each of these saves the store before the process
    // ends. A close request is acted on however long the queue of input before it.
    [[nodiscard]] virtual int run(Widget& root, persist::Store& store, ActionHost& actions) = 0;
};

// Answers once whether request_frame() was called since the last answer (the loop draws
// for it even when its wake-up event was merged into one already taken).
[[nodiscard]] bool take_frame_request();

// open() then run(); returns the exit status (2 when no window could open).
[[nodiscard]] int run_window_loop(const LaunchDescriptor& descriptor, WindowSize size, Widget& root,
                                  persist::Store& store, ActionHost& actions);

}  // namespace orvu_ui

#pragma once

// A lost Wayland connection, told apart from a quit the user asked for. SDL reports a
// compositor that went away as a quit event; the window loop then ends and saves whatever
// the application's close hook says, as it does when the X connection is lost.

struct SDL_Window;

namespace orvu_ui::wayland_guard {

// True when the window is on Wayland and its display connection has failed. Looks the
// answer up in the client library SDL already loaded; false on any other driver.
[[nodiscard]] bool connection_lost(SDL_Window* window);

}  // namespace orvu_ui::wayland_guard

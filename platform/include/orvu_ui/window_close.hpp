#pragma once

namespace orvu_ui::window {

// Asks the open window to close as its close button does (the application's close hook is
// asked first). Safe to call from any thread; without a window it only records the request.
void request_close();
// Whether a close was asked for and not yet served (tests and headless runs).
[[nodiscard]] bool close_requested();
// Answers a pending request once and clears it (the window loop serves it).
[[nodiscard]] bool take_close_request();

// Wakes the window loop from its sleep for a frame: for work done elsewhere (a worker's
// result, a document changed by another thread) that no input announces. Safe to call from
// any thread, with or without a window.
void wake();

}  // namespace orvu_ui::window

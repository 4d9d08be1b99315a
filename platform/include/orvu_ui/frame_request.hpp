#pragma once

// Asking the window's event loop for a frame from any thread: work that finishes elsewhere
// (a network arrival, a periodic upkeep) wakes an idle loop, which then syncs and draws.

namespace orvu_ui {

// Wakes the event loop for one frame. Requests made while one is still queued are merged.
// Does nothing when no window loop runs (screenshot mode, tests).
void request_frame();

}  // namespace orvu_ui

#pragma once

// What X11 does to a process by default when the window is destroyed by another client
// (an X error, which Xlib's default handler answers by exiting) or the display goes away
// (an I/O error, after which Xlib always exits). Kept apart because Xlib's macros
// (None, Bool, Status, ...) must not reach the rest of the toolkit.

#include <SDL2/SDL.h>

namespace orvu_ui::x11_guard {

// Before SDL starts video: X errors no longer end the process, and a lost connection
// calls `before_exit` (which should save) before Xlib ends the process. Installed first so
// that SDL, which keeps the handler it found and restores it when it quits, chains to ours.
void install_handlers(void (*before_exit)());

// Notes `window`, when it is shown through X11, as the one whose destruction ends the loop.
void watch(SDL_Window* window);

// True once an X error or a DestroyNotify event said our window no longer exists; feed
// every SDL_SYSWMEVENT to note_event.
[[nodiscard]] bool window_destroyed();
void note_event(const SDL_Event& event);

}  // namespace orvu_ui::x11_guard

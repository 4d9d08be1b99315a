/*
 * Keeps X11 trouble from ending the process unseen. install_handlers swaps in an error handler
 * that only records that our own window is gone, and an I/O handler that runs the save hook before
 * exiting. watch records the window's X id after SDL opens it. note_event and window_destroyed
 * then let the event loop learn of a DestroyNotify, BadWindow or BadDrawable for that id.
 */
#include "window/x11_guard.hpp"

#include <SDL2/SDL_syswm.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>

namespace orvu_ui::x11_guard {

namespace {

// Zero means nothing is watched, and on_error demands a nonzero resourceid, so an error that names
// no resource never counts as our window.
std::atomic<unsigned long> own_window{0};
std::atomic<bool> destroyed{false};
void (*run_before_exit)() = nullptr;

int on_error(Display*, XErrorEvent* error) {
    if (error->resourceid != 0 && error->resourceid == own_window.load() &&
        (error->error_code == BadWindow || error->error_code == BadDrawable))
        destroyed = true;
    return 0;  // survivable; Xlib's default handler would end the process
}

int on_connection_lost(Display*) {
    if (run_before_exit) run_before_exit();
    std::fflush(stderr);
    // _exit skips stdio flushing and atexit handlers, hence the explicit flush of stderr first.
    _exit(1);
}

}  // namespace

void install_handlers(void (*before_exit)()) {
    run_before_exit = before_exit;
    XSetErrorHandler(on_error);
    XSetIOErrorHandler(on_connection_lost);
}

void watch(SDL_Window* window) {
    destroyed = false;
    own_window = 0;
    const char* driver = SDL_GetCurrentVideoDriver();
    if (driver == nullptr || std::strcmp(driver, "x11") != 0) return;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_X11) return;
    own_window = info.info.x11.window;
    SDL_EventState(SDL_SYSWMEVENT, SDL_ENABLE);
}

bool window_destroyed() {
    return destroyed.load();
}

void note_event(const SDL_Event& event) {
    if (event.type != SDL_SYSWMEVENT || event.syswm.msg == nullptr ||
        event.syswm.msg->subsystem != SDL_SYSWM_X11)
        return;
    const XEvent& x = event.syswm.msg->msg.x11.event;
    if (x.type == DestroyNotify && x.xdestroywindow.window == own_window.load()) destroyed = true;
}

}  // namespace orvu_ui::x11_guard

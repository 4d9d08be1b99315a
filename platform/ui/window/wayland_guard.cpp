/*
 * Checks whether SDL's Wayland display connection has failed by calling wl_display_get_error,
 * found in the client library already in the process, on the window's wl_display; any other driver
 * or build answers false.
 */
#include "window/wayland_guard.hpp"

#include <SDL2/SDL_syswm.h>
#include <dlfcn.h>

#include <cstring>

namespace orvu_ui::wayland_guard {

bool connection_lost(SDL_Window* window) {
#if defined(SDL_VIDEO_DRIVER_WAYLAND)
    const char* driver = SDL_GetCurrentVideoDriver();
    if (window == nullptr || driver == nullptr || std::strcmp(driver, "wayland") != 0) return false;
    SDL_SysWMinfo info;
    SDL_VERSION(&info.version);
    if (!SDL_GetWindowWMInfo(window, &info) || info.subsystem != SDL_SYSWM_WAYLAND ||
        info.info.wl.display == nullptr)
        return false;
    // SDL loads the client library itself; it is only looked up here, never loaded.
    void* library = dlopen("libwayland-client.so.0", RTLD_NOW | RTLD_NOLOAD);
    if (library == nullptr) return false;
    using GetError = int (*)(struct wl_display*);
    auto get_error = reinterpret_cast<GetError>(dlsym(library, "wl_display_get_error"));
    // A missing symbol counts as not lost; any nonzero error means the connection failed.
    bool lost = get_error != nullptr && get_error(info.info.wl.display) != 0;
    // Drops only the reference this lookup took.
    dlclose(library);
    return lost;
#else
    (void)window;
    return false;
#endif
}

}  // namespace orvu_ui::wayland_guard

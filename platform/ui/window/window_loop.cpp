#include "window/window_loop.hpp"

#include <SDL.h>

#include <cstdio>

namespace orvu_ui {

namespace {

struct SdlSession {
    bool ok = false;
    SdlSession() { ok = SDL_Init(SDL_INIT_VIDEO) == 0; }
    ~SdlSession() { SDL_Quit(); }
};

}  // namespace

int run_window_loop(const LaunchDescriptor& descriptor, WindowSize size, Widget& root, persist::Store&) {
    SdlSession sdl;
    if (!sdl.ok) {
        std::fprintf(stderr, "cannot open the display: %s\n", SDL_GetError());
        return 2;
    }
    Uint32 flags = SDL_WINDOW_SHOWN;
    if (descriptor.resizable) flags |= SDL_WINDOW_RESIZABLE;
    if (descriptor.high_dpi) flags |= SDL_WINDOW_ALLOW_HIGHDPI;
    if (descriptor.borderless) flags |= SDL_WINDOW_BORDERLESS;
    if (descriptor.fullscreen) flags |= SDL_WINDOW_FULLSCREEN_DESKTOP;
    const std::string& title = descriptor.title.empty() ? descriptor.application_id : descriptor.title;
    SDL_Window* window = SDL_CreateWindow(title.c_str(), SDL_WINDOWPOS_CENTERED, SDL_WINDOWPOS_CENTERED,
                                          static_cast<int>(size.width), static_cast<int>(size.height), flags);
    if (!window) {
        std::fprintf(stderr, "cannot open the window: %s\n", SDL_GetError());
        return 2;
    }
    SDL_Renderer* renderer = SDL_CreateRenderer(window, -1, 0);
    if (!renderer) renderer = SDL_CreateRenderer(window, -1, SDL_RENDERER_SOFTWARE);
    if (!renderer) {
        std::fprintf(stderr, "cannot draw into the window: %s\n", SDL_GetError());
        SDL_DestroyWindow(window);
        return 2;
    }

    bool running = true;
    bool dirty = true;
    while (running) {
        SDL_Event event;
        bool have_event = root.needs_animation_frame() ? SDL_PollEvent(&event) : SDL_WaitEventTimeout(&event, 500);
        while (have_event) {
            if (event.type == SDL_QUIT && (!descriptor.can_close || descriptor.can_close())) running = false;
            if (event.type == SDL_WINDOWEVENT) dirty = true;
            have_event = SDL_PollEvent(&event);
        }
        if (dirty || root.needs_animation_frame()) {
            SDL_SetRenderDrawColor(renderer, 0x17, 0x19, 0x1d, 0xff);
            SDL_RenderClear(renderer);
            SDL_RenderPresent(renderer);
            dirty = false;
        }
    }
    SDL_DestroyRenderer(renderer);
    SDL_DestroyWindow(window);
    return 0;
}

}  // namespace orvu_ui

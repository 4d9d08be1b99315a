#include "orvu_ui/frame_request.hpp"

#include <SDL2/SDL.h>

namespace orvu_ui {

void request_frame() {
    if (SDL_WasInit(SDL_INIT_EVENTS) == 0) return;
    static const Uint32 frame_event = SDL_RegisterEvents(1);
    if (frame_event == static_cast<Uint32>(-1)) return;
    // One queued request is enough: the loop draws a frame for it and sees everything new.
    if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, frame_event, frame_event) > 0) return;
    SDL_Event event{};
    event.type = frame_event;
    SDL_PushEvent(&event);
}

}  // namespace orvu_ui

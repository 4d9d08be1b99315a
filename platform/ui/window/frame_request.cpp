#include "orvu_ui/frame_request.hpp"

#include "window/window_loop.hpp"

#include <SDL2/SDL.h>

#include <atomic>
#include <mutex>

namespace orvu_ui {

namespace {
std::atomic<bool> frame_requested{false};
}  // namespace

bool take_frame_request() {
    return frame_requested.exchange(false);
}

void request_frame() {
    if (SDL_WasInit(SDL_INIT_EVENTS) == 0) return;
    // The event only wakes the loop; the flag tells it that a frame was asked for.
    frame_requested = true;
    static const Uint32 frame_event = SDL_RegisterEvents(1);
    if (frame_event == static_cast<Uint32>(-1)) return;
    // One queued request is enough: the loop draws a frame for it and sees everything new.
    static std::mutex one_at_a_time;
    std::lock_guard lock(one_at_a_time);
    if (SDL_PeepEvents(nullptr, 0, SDL_PEEKEVENT, frame_event, frame_event) > 0) return;
    SDL_Event event{};
    event.type = frame_event;
    SDL_PushEvent(&event);
}

}  // namespace orvu_ui

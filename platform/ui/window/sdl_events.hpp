#pragma once

#include <SDL2/SDL.h>

#include <optional>

#include "orvu_ui/event.hpp"

namespace orvu_ui {

// The toolkit event for an SDL input event; nullopt for events that are not input (window,
// quit, drop and clipboard events are handled by the loop itself). Dropped-file events are
// translated too, but the caller still owns (and frees) SDL's file name.
[[nodiscard]] std::optional<Event> translate_sdl_event(const SDL_Event& event);

[[nodiscard]] Modifiers modifiers_from_sdl(uint16_t mod);

}  // namespace orvu_ui

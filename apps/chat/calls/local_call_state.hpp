#pragma once

// What the local instance itself is doing in a call: which call it is in and the user's
// standing choices. The document holds what everyone else sees (the voice roster).

#include <optional>
#include <string>

#include "orvu_ui/floating.hpp"

namespace chat {

struct LocalCallState {
    std::string channel;  // the voice channel of the call; meaningful only while in_call
    bool in_call = false;
    bool expanded = false;  // shown as the overlay in the main view, else in the floating window
    bool participants_open = true;  // the card's roster grid; a fresh state has it open
    bool muted = false;  // survives leaving: the next call starts muted too
    bool deafened = false;
    bool audio_only = false;  // survives leaving
    bool sharing = false;
    // The last media failure, shown with the call; cleared whenever the instance is out of a call.
    std::optional<std::string> media_notice;
    // Where the floating card is (in the window, or on the desktop) and its hand-off.
    orvu_ui::FloatingPlacement placement;
};

}  // namespace chat

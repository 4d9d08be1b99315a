#pragma once

// The call commands, as the pointer, the keyboard, menus and the resource tree invoke them.

#include <optional>
#include <string_view>

namespace chat::calls {

enum class CallCommand {
    Start,               // "chat.start-call": toggles the overlay in a call, else joins a voice channel
    Expand,              // "chat.call-expand"
    ParticipantsToggle,  // "chat.call-participants"
    Mute,                // "chat.call-mute"
    Deafen,              // "chat.call-deafen"
    AudioOnly,           // "chat.call-audio-only"
    ShareScreen,         // "chat.call-share-screen"
    Leave,               // "chat.call-leave"
};

[[nodiscard]] std::string_view command_id(CallCommand command);
[[nodiscard]] std::optional<CallCommand> parse_command_id(std::string_view id);

}  // namespace chat::calls

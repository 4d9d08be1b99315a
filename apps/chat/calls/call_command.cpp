#include "apps/chat/calls/call_command.hpp"

#include <array>
#include <utility>

namespace chat::calls {

namespace {

constexpr std::array<std::pair<CallCommand, std::string_view>, 8> ids{{
    {CallCommand::Start, "chat.start-call"},
    {CallCommand::Expand, "chat.call-expand"},
    {CallCommand::ParticipantsToggle, "chat.call-participants"},
    {CallCommand::Mute, "chat.call-mute"},
    {CallCommand::Deafen, "chat.call-deafen"},
    {CallCommand::AudioOnly, "chat.call-audio-only"},
    {CallCommand::ShareScreen, "chat.call-share-screen"},
    {CallCommand::Leave, "chat.call-leave"},
}};

}  // namespace

std::string_view command_id(CallCommand command) {
    for (const auto& [c, id] : ids)
        if (c == command) return id;
    return {};
}

std::optional<CallCommand> parse_command_id(std::string_view id) {
    for (const auto& [c, text] : ids)
        if (text == id) return c;
    return std::nullopt;
}

}  // namespace chat::calls

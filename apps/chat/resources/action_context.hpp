#pragma once

// What accompanies a chat action into the dispatch reports: who asked (the application),
// what the action does in words and which resource it acts on.

#include <orvu_actions.hpp>

#include "apps/chat/actions/chat_action.hpp"

namespace orvu::chat {

inline constexpr std::string_view context_application_id = "org.orvu.Chat";
inline constexpr std::string_view context_application_name = "Chat";

[[nodiscard]] orvu_actions::ActionContext chat_action_context(const ChatAction& action);

}  // namespace orvu::chat

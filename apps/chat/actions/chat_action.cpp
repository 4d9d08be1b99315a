/*
 * Bridges ChatAction and JSON. name() reads the held alternative's variant_name. The union encoder
 * and decoder build the value and text forms, and encode_chat_action tags the text as a Plain
 * action.
 */
#include "apps/chat/actions/chat_action.hpp"

namespace orvu::chat {

std::string_view ChatAction::name() const {
    return std::visit([](const auto& held) { return std::decay_t<decltype(held)>::variant_name; }, variant);
}

json::Value to_json(const ChatAction& action) {
    return json::encode_union(action.variant);
}

Result<void> read_json(const json::Value& value, ChatAction& out) {
    // "ChatAction" is the type name that decode errors quote, as in "expected enum ChatAction".
    return json::decode_union(value, "ChatAction", out.variant);
}

std::string to_json_text(const ChatAction& action) {
    return json::encode(action);
}

orvu_actions::EncodedAction encode_chat_action(const ChatAction& action) {
    return {std::string(chat_action_kind), to_json_text(action), orvu_actions::OperationType::Plain};
}

Result<ChatAction> decode_chat_action(std::string_view json_text) {
    return json::decode<ChatAction>(json_text);
}

}  // namespace orvu::chat

/*
 * Mirrors the chat action codec for ChatOperation, except that the operation type comes from
 * is_navigation(): View for every alternative but ImportAttachment, which is an Effect.
 */
#include "apps/chat/actions/chat_operation.hpp"

namespace orvu::chat {

std::string_view ChatOperation::name() const {
    return std::visit([](const auto& held) { return std::decay_t<decltype(held)>::variant_name; }, variant);
}

json::Value to_json(const ChatOperation& operation) {
    return json::encode_union(operation.variant);
}

Result<void> read_json(const json::Value& value, ChatOperation& out) {
    return json::decode_union(value, "ChatOperation", out.variant);
}

std::string to_json_text(const ChatOperation& operation) {
    return json::encode(operation);
}

orvu_actions::EncodedAction encode_chat_operation(const ChatOperation& operation) {
    return {
        std::string(chat_operation_kind), to_json_text(operation),
        operation.is_navigation() ? orvu_actions::OperationType::View : orvu_actions::OperationType::Effect};
}

Result<std::optional<ChatOperation>> decode_chat_operation(const orvu_actions::EncodedAction& encoded) {
    // Another kind is not an error: the empty optional leaves the action to its own handler, and
    // the JSON is not parsed. A parse failure returns through TRY as the error.
    if (encoded.kind != chat_operation_kind) return std::optional<ChatOperation>();
    return std::optional<ChatOperation>(TRY(json::decode<ChatOperation>(encoded.json)));
}

}  // namespace orvu::chat

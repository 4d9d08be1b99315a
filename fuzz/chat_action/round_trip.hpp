#pragma once

// The property the chat action fuzzer checks, shared with the test that replays its corpus
// and crashers: whatever text decodes re-encodes to a text that decodes to an equal value,
// and encoding is stable; a failure carries a readable message.

#include <string>
#include <string_view>

#include "apps/chat/actions/chat_action.hpp"
#include "apps/chat/actions/chat_operation.hpp"
#include "apps/chat/json/utf8.hpp"

namespace orvu::chat::fuzz {

// Returns an empty text when the property holds (decode errors included), otherwise what broke.
template <class Union, class Decode>
std::string check_union_round_trip(std::string_view text, Decode decode) {
    auto first = decode(text);
    if (first.is_error()) {
        // Errors reach logs and the screen, so they must be text, whatever the input was.
        const std::string& message = first.error().message;
        if (message.empty()) return "decode error without a message";
        if (!json::is_valid_utf8(message)) return "decode error is not UTF-8: " + message;
        return "";
    }
    std::string encoded = json::encode(first.value());
    auto second = decode(encoded);
    if (second.is_error())
        return "re-encoded text does not decode: " + second.error().message + " in " + encoded;
    if (!(second.value() == first.value())) return "re-decoded value differs: " + encoded;
    if (json::encode(second.value()) != encoded) return "encoding is not stable: " + encoded;
    return "";
}

inline std::string check_round_trip(std::string_view text) {
    std::string action =
        check_union_round_trip<ChatAction>(text, [](std::string_view t) { return decode_chat_action(t); });
    if (!action.empty()) return "ChatAction: " + action;
    std::string operation = check_union_round_trip<ChatOperation>(
        text, [](std::string_view t) { return json::decode<ChatOperation>(t); });
    if (!operation.empty()) return "ChatOperation: " + operation;
    return "";
}

}  // namespace orvu::chat::fuzz

#pragma once

// Navigation requests and effects outside the document, in the same externally tagged JSON
// form as chat actions: {"OpenChannel":{"workspace":"ws_1","channel":"c_1"}}.

#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>

#include <orvu_actions.hpp>

#include "apps/chat/json/record_fields.hpp"
#include "base/result.hpp"

namespace orvu::chat {

inline constexpr std::string_view chat_operation_kind = "chat.operation";

struct ChatOperation {
    struct OpenWorkspace {
        std::string workspace;

        static constexpr std::string_view variant_name = "OpenWorkspace";
        static constexpr auto fields() {
            return std::tuple{json::field("workspace", &OpenWorkspace::workspace)};
        }
        bool operator==(const OpenWorkspace&) const = default;
    };

    struct OpenChannel {
        std::string workspace;
        std::string channel;

        static constexpr std::string_view variant_name = "OpenChannel";
        static constexpr auto fields() {
            using S = OpenChannel;
            return std::tuple{json::field("workspace", &S::workspace), json::field("channel", &S::channel)};
        }
        bool operator==(const OpenChannel&) const = default;
    };

    struct OpenCategory {
        std::string workspace;
        std::string category;

        static constexpr std::string_view variant_name = "OpenCategory";
        static constexpr auto fields() {
            using S = OpenCategory;
            return std::tuple{json::field("workspace", &S::workspace), json::field("category", &S::category)};
        }
        bool operator==(const OpenCategory&) const = default;
    };

    struct RevealMessage {
        std::string workspace;
        std::string channel;
        std::string message;
        std::optional<std::string> parent;  // thread root, when the message is a reply

        static constexpr std::string_view variant_name = "RevealMessage";
        static constexpr auto fields() {
            using S = RevealMessage;
            return std::tuple{json::field("workspace", &S::workspace), json::field("channel", &S::channel),
                              json::field("message", &S::message),
                              json::optional_field("parent", &S::parent)};
        }
        bool operator==(const RevealMessage&) const = default;
    };

    struct OpenPerson {
        std::string user;

        static constexpr std::string_view variant_name = "OpenPerson";
        static constexpr auto fields() { return std::tuple{json::field("user", &OpenPerson::user)}; }
        bool operator==(const OpenPerson&) const = default;
    };

    struct ImportAttachment {
        std::string channel;
        std::string path;  // file to import into the content store

        static constexpr std::string_view variant_name = "ImportAttachment";
        static constexpr auto fields() {
            using S = ImportAttachment;
            return std::tuple{json::field("channel", &S::channel), json::field("path", &S::path)};
        }
        bool operator==(const ImportAttachment&) const = default;
    };

    using Variant =
        std::variant<OpenWorkspace, OpenChannel, OpenCategory, RevealMessage, OpenPerson, ImportAttachment>;
    Variant variant;

    [[nodiscard]] std::string_view name() const;
    // Navigation is dispatched as a view operation; importing a file is an effect.
    [[nodiscard]] bool is_navigation() const { return !std::holds_alternative<ImportAttachment>(variant); }
    bool operator==(const ChatOperation&) const = default;
};

json::Value to_json(const ChatOperation& operation);
Result<void> read_json(const json::Value& value, ChatOperation& out);

[[nodiscard]] std::string to_json_text(const ChatOperation& operation);

// Kind "chat.operation" with the compact JSON text, typed View for navigation and Effect for
// importing a file. Cannot fail.
[[nodiscard]] orvu_actions::EncodedAction encode_chat_operation(const ChatOperation& operation);

// Nothing when the kind is not "chat.operation" (the action is another handler's); the
// operation; or the error message of its JSON.
Result<std::optional<ChatOperation>> decode_chat_operation(const orvu_actions::EncodedAction& encoded);

}  // namespace orvu::chat

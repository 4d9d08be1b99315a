/*
 * Defines ChatAction as one std::variant over twenty-two record structs, each carrying its data, a
 * variant_name and a static fields() tuple. The json union encoder and decoder use variant_name as
 * the single outer key and fields() for the member names and for whether each member is required,
 * optional or defaulted. name(), equality and the free codec functions all act on whichever
 * alternative is held, so each alternative needs both statics. encode_chat_action and
 * decode_chat_action wrap that text for the actions framework.
 */
#pragma once

// Every change a user makes to the workspace, as a tagged union whose one transportable form
// is compact, externally tagged JSON: {"RenameChannel":{"id":"c_1","name":"design"}}.
// Fields are written in declaration order, every one of them, absent values as null.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <variant>
#include <vector>

#include <orvu_actions.hpp>

#include "apps/chat/doc/records.hpp"
#include "apps/chat/doc/wire_records.hpp"
#include "apps/chat/json/record_fields.hpp"
#include "base/result.hpp"

namespace orvu::chat {

// The kind that encode_chat_action puts on every action; the tests expect orvu_actions::encode
// with this kind to give the same EncodedAction.
inline constexpr std::string_view chat_action_kind = "chat.action";

struct ChatAction {
    // Posts a message. The first five members are required on decode; parent, attachment and
    // reference read absent or null as empty, and mentions reads absent or null as an empty list.
    struct SendMessage {
        std::string channel;
        std::string id;
        std::string author;
        // Any i64 round-trips, negatives included; a fraction or a number beyond the i64 range is
        // a decode error.
        std::int64_t ts;  // seconds since the Unix epoch
        std::string text;
        std::optional<std::string> parent;  // thread root, for replies
        // Written externally tagged like the action itself, as
        // {"File":{"name":...,"blob":...,"size":...}}.
        std::optional<Attachment> attachment;
        // detect_mentions fills start with the byte offset of the at sign and len with the at sign
        // plus the name's bytes, so "@Bo" at offset 3 gives start 3, len 3.
        std::vector<Mention> mentions;
        // Written with kind, id, label and a span whose unit is spelled out by name, as "Chars" in
        // the tests.
        std::optional<ResourceRef> reference;

        // The outer JSON key for this alternative; matching is case-sensitive, so "sendMessage" is
        // rejected, and changing it changes the encoded bytes.
        static constexpr std::string_view variant_name = "SendMessage";
        // Static and constexpr, so the json layer can take the member list from the type alone,
        // without an instance.
        static constexpr auto fields() {
            using S = SendMessage;
            // field makes a member required, optional_field reads absent or null as nullopt and
            // writes null, and defaulted_field reads absent or null as an empty value and writes
            // it, here as []; the strings are the JSON member names.
            return std::tuple{json::field("channel", &S::channel),
                              json::field("id", &S::id),
                              json::field("author", &S::author),
                              json::field("ts", &S::ts),
                              json::field("text", &S::text),
                              json::optional_field("parent", &S::parent),
                              json::optional_field("attachment", &S::attachment),
                              json::defaulted_field("mentions", &S::mentions),
                              json::optional_field("reference", &S::reference)};
        }
        // Defaulted equality compares every member, optionals and the mentions list included,
        // which the round-trip test relies on.
        bool operator==(const SendMessage&) const = default;
    };

    struct EditMessage {
        std::string channel;
        std::string id;
        std::string text;
        // Required like the other three members; the tests read INT64_MIN back exactly.
        std::int64_t ts;  // seconds since the Unix epoch

        static constexpr std::string_view variant_name = "EditMessage";
        static constexpr auto fields() {
            using S = EditMessage;
            return std::tuple{json::field("channel", &S::channel), json::field("id", &S::id),
                              json::field("text", &S::text), json::field("ts", &S::ts)};
        }
        bool operator==(const EditMessage&) const = default;
    };

    struct DeleteMessage {
        std::string channel;
        std::string id;

        static constexpr std::string_view variant_name = "DeleteMessage";
        static constexpr auto fields() {
            using S = DeleteMessage;
            return std::tuple{json::field("channel", &S::channel), json::field("id", &S::id)};
        }
        bool operator==(const DeleteMessage&) const = default;
    };

    struct AddReaction {
        std::string channel;
        std::string msg;
        // A plain string with no check on its content; the tests pass a multi-byte UTF-8 sequence
        // through unchanged.
        std::string emoji;
        std::string user;

        static constexpr std::string_view variant_name = "AddReaction";
        static constexpr auto fields() {
            using S = AddReaction;
            return std::tuple{json::field("channel", &S::channel), json::field("msg", &S::msg),
                              json::field("emoji", &S::emoji), json::field("user", &S::user)};
        }
        bool operator==(const AddReaction&) const = default;
    };

    struct RemoveReaction {
        std::string channel;
        std::string msg;
        std::string emoji;
        std::string user;

        static constexpr std::string_view variant_name = "RemoveReaction";
        static constexpr auto fields() {
            using S = RemoveReaction;
            return std::tuple{json::field("channel", &S::channel), json::field("msg", &S::msg),
                              json::field("emoji", &S::emoji), json::field("user", &S::user)};
        }
        bool operator==(const RemoveReaction&) const = default;
    };

    struct PinMessage {
        std::string channel;
        std::string msg;
        // Must be a JSON boolean; the string "true" is a decode error.
        bool pinned;

        static constexpr std::string_view variant_name = "PinMessage";
        static constexpr auto fields() {
            using S = PinMessage;
            return std::tuple{json::field("channel", &S::channel), json::field("msg", &S::msg),
                              json::field("pinned", &S::pinned)};
        }
        bool operator==(const PinMessage&) const = default;
    };

    struct CreateChannel {
        std::string workspace;
        // Required even when empty; the tests create a channel with category "".
        std::string category;
        std::string id;
        std::string name;
        // Written as its enumerator name, "Text" or "Voice", matched with case, so "text" is a
        // decode error.
        ChannelKind kind;

        static constexpr std::string_view variant_name = "CreateChannel";
        static constexpr auto fields() {
            using S = CreateChannel;
            return std::tuple{json::field("workspace", &S::workspace), json::field("category", &S::category),
                              json::field("id", &S::id), json::field("name", &S::name),
                              json::field("kind", &S::kind)};
        }
        bool operator==(const CreateChannel&) const = default;
    };

    struct CreateCategory {
        std::string workspace;
        std::string id;
        std::string name;

        static constexpr std::string_view variant_name = "CreateCategory";
        static constexpr auto fields() {
            using S = CreateCategory;
            return std::tuple{json::field("workspace", &S::workspace), json::field("id", &S::id),
                              json::field("name", &S::name)};
        }
        bool operator==(const CreateCategory&) const = default;
    };

    struct RenameCategory {
        std::string id;
        std::string name;

        static constexpr std::string_view variant_name = "RenameCategory";
        static constexpr auto fields() {
            using S = RenameCategory;
            return std::tuple{json::field("id", &S::id), json::field("name", &S::name)};
        }
        bool operator==(const RenameCategory&) const = default;
    };

    struct DeleteCategory {
        std::string id;

        static constexpr std::string_view variant_name = "DeleteCategory";
        static constexpr auto fields() { return std::tuple{json::field("id", &DeleteCategory::id)}; }
        bool operator==(const DeleteCategory&) const = default;
    };

    struct SetCategoryCollapsed {
        std::string id;
        bool collapsed;

        static constexpr std::string_view variant_name = "SetCategoryCollapsed";
        static constexpr auto fields() {
            using S = SetCategoryCollapsed;
            return std::tuple{json::field("id", &S::id), json::field("collapsed", &S::collapsed)};
        }
        bool operator==(const SetCategoryCollapsed&) const = default;
    };

    struct ReorderChannel {
        std::string id;
        bool up;

        static constexpr std::string_view variant_name = "ReorderChannel";
        static constexpr auto fields() {
            using S = ReorderChannel;
            return std::tuple{json::field("id", &S::id), json::field("up", &S::up)};
        }
        bool operator==(const ReorderChannel&) const = default;
    };

    struct RenameChannel {
        std::string id;
        std::string name;

        static constexpr std::string_view variant_name = "RenameChannel";
        static constexpr auto fields() {
            using S = RenameChannel;
            // Names go through JSON string escaping, so quotes, backslashes and newlines
            // round-trip.
            return std::tuple{json::field("id", &S::id), json::field("name", &S::name)};
        }
        bool operator==(const RenameChannel&) const = default;
    };

    struct DeleteChannel {
        std::string id;

        static constexpr std::string_view variant_name = "DeleteChannel";
        static constexpr auto fields() { return std::tuple{json::field("id", &DeleteChannel::id)}; }
        bool operator==(const DeleteChannel&) const = default;
    };

    struct ArchiveChannel {
        std::string id;
        bool archived;

        static constexpr std::string_view variant_name = "ArchiveChannel";
        static constexpr auto fields() {
            using S = ArchiveChannel;
            return std::tuple{json::field("id", &S::id), json::field("archived", &S::archived)};
        }
        bool operator==(const ArchiveChannel&) const = default;
    };

    struct MarkRead {
        std::string channel;
        std::string user;
        std::int64_t count;  // top-level messages the user has seen; any i64 may arrive

        static constexpr std::string_view variant_name = "MarkRead";
        static constexpr auto fields() {
            using S = MarkRead;
            return std::tuple{json::field("channel", &S::channel), json::field("user", &S::user),
                              json::field("count", &S::count)};
        }
        bool operator==(const MarkRead&) const = default;
    };

    struct SetAgentWork {
        std::string channel;
        std::string msg;
        // Encoded with an internally tagged state such as {"state":"waiting","app":...}; reasoning
        // and trace may be absent on decode and are written as null and [].
        AgentWork work;
        std::optional<std::string> say;  // a line the agent says with the update

        static constexpr std::string_view variant_name = "SetAgentWork";
        static constexpr auto fields() {
            using S = SetAgentWork;
            return std::tuple{json::field("channel", &S::channel), json::field("msg", &S::msg),
                              json::field("work", &S::work), json::optional_field("say", &S::say)};
        }
        bool operator==(const SetAgentWork&) const = default;
    };

    struct JoinCall {
        // Join and leave carry only channel and user; the per-user call flags travel in
        // SetCallState.
        std::string channel;
        std::string user;

        static constexpr std::string_view variant_name = "JoinCall";
        static constexpr auto fields() {
            using S = JoinCall;
            return std::tuple{json::field("channel", &S::channel), json::field("user", &S::user)};
        }
        bool operator==(const JoinCall&) const = default;
    };

    struct LeaveCall {
        std::string channel;
        std::string user;

        static constexpr std::string_view variant_name = "LeaveCall";
        static constexpr auto fields() {
            using S = LeaveCall;
            return std::tuple{json::field("channel", &S::channel), json::field("user", &S::user)};
        }
        bool operator==(const LeaveCall&) const = default;
    };

    struct SetCallState {
        std::string channel;
        std::string user;
        bool talking;
        bool muted;
        bool deafened;
        bool audio_only;

        static constexpr std::string_view variant_name = "SetCallState";
        static constexpr auto fields() {
            using S = SetCallState;
            // All four flags are required on every update, so a change to one still restates the
            // others; a missing audio_only is a decode error.
            return std::tuple{
                json::field("channel", &S::channel),   json::field("user", &S::user),
                json::field("talking", &S::talking),   json::field("muted", &S::muted),
                json::field("deafened", &S::deafened), json::field("audio_only", &S::audio_only)};
        }
        bool operator==(const SetCallState&) const = default;
    };

    struct SetScreenShare {
        std::string channel;
        std::string user;
        bool sharing;

        static constexpr std::string_view variant_name = "SetScreenShare";
        static constexpr auto fields() {
            using S = SetScreenShare;
            return std::tuple{json::field("channel", &S::channel), json::field("user", &S::user),
                              json::field("sharing", &S::sharing)};
        }
        bool operator==(const SetScreenShare&) const = default;
    };

    struct SetCallTicket {
        std::string channel;
        std::string user;
        std::string ticket;  // JSON text of the user's endpoint address

        static constexpr std::string_view variant_name = "SetCallTicket";
        static constexpr auto fields() {
            using S = SetCallTicket;
            // The ticket stays a string: its JSON is written escaped inside the outer text, and on
            // decode it comes back as the same string.
            return std::tuple{json::field("channel", &S::channel), json::field("user", &S::user),
                              json::field("ticket", &S::ticket)};
        }
        bool operator==(const SetCallTicket&) const = default;
    };

    // Declaration order is the variant index other parts of the application enumerate by.
    using Variant =
        std::variant<SendMessage, EditMessage, DeleteMessage, AddReaction, RemoveReaction, PinMessage,
                     CreateChannel, CreateCategory, RenameCategory, DeleteCategory, SetCategoryCollapsed,
                     ReorderChannel, RenameChannel, DeleteChannel, ArchiveChannel, MarkRead, SetAgentWork,
                     JoinCall, LeaveCall, SetCallState, SetScreenShare, SetCallTicket>;
    // read_json overwrites this; a default-constructed ChatAction holds a value-initialized
    // SendMessage, the first alternative.
    Variant variant;

    // The variant's name as JSON writes it: "SendMessage".
    [[nodiscard]] std::string_view name() const;
    // Equal only when both hold the same alternative with equal members.
    bool operator==(const ChatAction&) const = default;
};

// The value tree of the action, in the same shape as its JSON text.
json::Value to_json(const ChatAction& action);
// Decode errors name the enum as ChatAction and a struct as ChatAction::<variant>, as the tests
// show.
Result<void> read_json(const json::Value& value, ChatAction& out);

// The compact JSON text, for the framework's orvu_actions::encode.
[[nodiscard]] std::string to_json_text(const ChatAction& action);

// Kind "chat.action" with the compact JSON text. Cannot fail; equal actions give equal bytes.
[[nodiscard]] orvu_actions::EncodedAction encode_chat_action(const ChatAction& action);
// Reads JSON text; the error is the reader's or the decoder's message.
Result<ChatAction> decode_chat_action(std::string_view json_text);

}  // namespace orvu::chat

/*
 * Checks that every ChatOperation variant encodes to an exact JSON text under the kind
 * "chat.operation", decodes back to an equal value and re-encodes to the same bytes. It also
 * checks that decoding has three outcomes: an empty value for a foreign kind, a decoded operation,
 * or an error whose message is compared word for word.
 */
#include "apps/chat/actions/chat_operation.hpp"

#include <gtest/gtest.h>

namespace orvu::chat {
namespace {

using O = ChatOperation;

// The expected texts fix the key order of each variant, for example workspace before channel. A
// top-level RevealMessage writes "parent":null rather than leaving the key out.
TEST(ChatOperation, EveryVariantEncodesExactlyAndRoundTrips) {
    const struct {
        const char* name;
        ChatOperation operation;
        const char* text;
    } cases[] = {
        {"workspace", {O::OpenWorkspace{"ws_1"}}, R"({"OpenWorkspace":{"workspace":"ws_1"}})"},
        {"channel",
         {O::OpenChannel{"ws_1", "c_1"}},
         R"({"OpenChannel":{"workspace":"ws_1","channel":"c_1"}})"},
        {"category",
         {O::OpenCategory{"ws_1", "cat_1"}},
         R"({"OpenCategory":{"workspace":"ws_1","category":"cat_1"}})"},
        {"reveal_reply",
         {O::RevealMessage{"ws_1", "c_1", "m_2", "m_1"}},
         R"({"RevealMessage":{"workspace":"ws_1","channel":"c_1","message":"m_2","parent":"m_1"}})"},
        {"reveal_top_level",
         {O::RevealMessage{"ws_1", "c_1", "m_2", std::nullopt}},
         R"({"RevealMessage":{"workspace":"ws_1","channel":"c_1","message":"m_2","parent":null}})"},
        {"person", {O::OpenPerson{"u_a"}}, R"({"OpenPerson":{"user":"u_a"}})"},
        {"import",
         {O::ImportAttachment{"c_1", "/var/workspace/a b.png"}},
         R"({"ImportAttachment":{"channel":"c_1","path":"/var/workspace/a b.png"}})"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        orvu_actions::EncodedAction encoded = encode_chat_operation(c.operation);
        EXPECT_EQ(encoded.kind, "chat.operation");
        EXPECT_EQ(encoded.json, c.text);
        // The result holds an optional: an error for bad text, empty for a kind the decoder does
        // not own, otherwise the operation.
        auto decoded = decode_chat_operation(encoded);
        ASSERT_FALSE(decoded.is_error()) << decoded.error().message;
        ASSERT_TRUE(decoded.value().has_value());
        EXPECT_EQ(*decoded.value(), c.operation);
        // Re-encoding the decoded value must give the same bytes, so decoding drops nothing the
        // encoder writes.
        EXPECT_EQ(encode_chat_operation(*decoded.value()).json, encoded.json);
        // In this table only ImportAttachment is classed as Effect; every other variant is View.
        EXPECT_EQ(encoded.operation_type, c.operation.name() == "ImportAttachment"
                                              ? orvu_actions::OperationType::Effect
                                              : orvu_actions::OperationType::View);
        // The generic encoder given the same kind must agree byte for byte with the chat-specific
        // one.
        EXPECT_EQ(orvu_actions::encode("chat.operation", c.operation).json, encoded.json);
    }
}

TEST(ChatOperation, ThreeOutcomes) {
    // Another kind is left to other handlers, even when its text would decode.
    auto other = decode_chat_operation({"chat.action", R"({"OpenPerson":{"user":"u"}})"});
    ASSERT_FALSE(other.is_error());
    EXPECT_FALSE(other.value().has_value());

    // The keys come in a different order from the encoder's and the parent is missing, yet the
    // text still decodes, with the absent parent read as nullopt.
    auto absent_parent = decode_chat_operation(
        {"chat.operation", R"({"RevealMessage":{"message":"m","channel":"c","workspace":"w"}})"});
    ASSERT_FALSE(absent_parent.is_error());
    EXPECT_EQ(*absent_parent.value(), (ChatOperation{O::RevealMessage{"w", "c", "m", std::nullopt}}));

    // The messages are compared whole, so any change in the decoder's wording breaks these cases.
    const struct {
        const char* name;
        const char* text;
        const char* want;
    } errors[] = {
        {"open_thread", R"({"OpenThread":{"workspace":"w"}})",
         "unknown variant `OpenThread`, expected `OpenWorkspace`, `OpenChannel`, `OpenCategory`, "
         "`RevealMessage`, "
         "`OpenPerson`, `ImportAttachment`"},
        {"missing_path", R"({"ImportAttachment":{"channel":"c"}})", "missing field `path`"},
        {"number_for_user", R"({"OpenPerson":{"user":7}})", "invalid type: integer `7`, expected a string"},
    };
    for (const auto& c : errors) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_chat_operation({"chat.operation", c.text});
        ASSERT_TRUE(decoded.is_error());
        EXPECT_EQ(decoded.error().message, c.want);
    }
    // A truncated text is a syntax error. Only the prefix is checked: rfind at position 0 is a
    // starts-with test, so the column number is free.
    auto syntax = decode_chat_operation({"chat.operation", "{\"OpenPerson\":"});
    ASSERT_TRUE(syntax.is_error());
    EXPECT_EQ(syntax.error().message.rfind("parse error at line 1, column ", 0), 0u)
        << syntax.error().message;
}

}  // namespace
}  // namespace orvu::chat

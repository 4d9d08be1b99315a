/*
 * Checks the chat action codec against fixed JSON texts. samples() holds one action of each
 * variant with its exact text, and the round-trip test fails if any variant index lacks one. The
 * other tests cover decoding reordered, null and unknown members, the exact message for each kind
 * of bad input, encoding text that is not UTF-8, and deep nesting or trailing data.
 */
#include "apps/chat/actions/chat_action.hpp"

#include <gtest/gtest.h>

#include <string>

#include "apps/chat/json/reader.hpp"

namespace orvu::chat {
namespace {

using A = ChatAction;
// A 64-character string spliced into the expected text of the full SendMessage sample.
const std::string blob(64, 'c');

// name labels failures through SCOPED_TRACE; text is the exact compact JSON the action must encode
// to and decode from.
struct Sample {
    const char* name;
    ChatAction action;
    std::string text;
};

// One value of every variant, with its exact text.
std::vector<Sample> samples() {
    // A work record with a waiting state, a reasoning route and a one-step trace; the expected
    // text shows its lower-case internal tags.
    AgentWork work{{AgentWorkState::Waiting{"calendar"}},
                   1782477600,
                   AgentReasoning{AgentRoute::Model, "asked"},
                   {AgentStep{"s1", 7, "chat.channel:c_1", "Open", {AgentStepOutcome::NoChange{}}}}};
    // The samples include edge values: a negative ts, INT64_MIN, an empty text, escaped quotes and
    // newlines, multi-byte UTF-8 in a reaction, and a ticket that holds JSON text.
    return {
        {"send_full",
         {A::SendMessage{"c_1",
                         "m_1",
                         "u_a",
                         -60,
                         "hi @Bo",
                         "m_0",
                         Attachment{Attachment::File{"a.txt", blob, 3}},
                         {Mention{"u_b", 3, 3, false}},
                         ResourceRef{"chat.channel", "c_2", "#x", Span{0, 2, SpanUnit::Chars}}}},
         R"({"SendMessage":{"channel":"c_1","id":"m_1","author":"u_a","ts":-60,"text":"hi @Bo","parent":"m_0",)"
         R"("attachment":{"File":{"name":"a.txt","blob":")" +
             blob +
             R"(","size":3}},"mentions":[{"user":"u_b","start":3,"len":3,"is_agent":false}],)"
             R"("reference":{"kind":"chat.channel","id":"c_2","label":"#x","span":{"start":0,"end":2,"unit":"Chars"}}}})"},
        {"send_bare",
         {A::SendMessage{"c_1", "m_2", "u_a", 5, "", std::nullopt, std::nullopt, {}, std::nullopt}},
         R"({"SendMessage":{"channel":"c_1","id":"m_2","author":"u_a","ts":5,"text":"","parent":null,"attachment":null,"mentions":[],"reference":null}})"},
        {"edit",
         {A::EditMessage{"c_1", "m_1", "new", INT64_MIN}},
         R"({"EditMessage":{"channel":"c_1","id":"m_1","text":"new","ts":-9223372036854775808}})"},
        {"delete", {A::DeleteMessage{"c_1", "m_1"}}, R"({"DeleteMessage":{"channel":"c_1","id":"m_1"}})"},
        {"add_reaction",
         {A::AddReaction{"c_1", "m_1", "\xF0\x9F\x91\x8D", "u_a"}},
         "{\"AddReaction\":{\"channel\":\"c_1\",\"msg\":\"m_1\",\"emoji\":\"\xF0\x9F\x91\x8D\",\"user\":\"u_"
         "a\"}}"},
        {"remove_reaction",
         {A::RemoveReaction{"c_1", "m_1", "x", "u_a"}},
         R"({"RemoveReaction":{"channel":"c_1","msg":"m_1","emoji":"x","user":"u_a"}})"},
        {"pin",
         {A::PinMessage{"c_1", "m_1", true}},
         R"({"PinMessage":{"channel":"c_1","msg":"m_1","pinned":true}})"},
        {"create_channel",
         {A::CreateChannel{"ws_1", "", "c_9", "calls", ChannelKind::Voice}},
         R"({"CreateChannel":{"workspace":"ws_1","category":"","id":"c_9","name":"calls","kind":"Voice"}})"},
        {"create_category",
         {A::CreateCategory{"ws_1", "cat_1", "Team"}},
         R"({"CreateCategory":{"workspace":"ws_1","id":"cat_1","name":"Team"}})"},
        {"rename_category",
         {A::RenameCategory{"cat_1", "T"}},
         R"({"RenameCategory":{"id":"cat_1","name":"T"}})"},
        {"delete_category", {A::DeleteCategory{"cat_1"}}, R"({"DeleteCategory":{"id":"cat_1"}})"},
        {"collapse",
         {A::SetCategoryCollapsed{"cat_1", false}},
         R"({"SetCategoryCollapsed":{"id":"cat_1","collapsed":false}})"},
        {"reorder", {A::ReorderChannel{"c_1", true}}, R"({"ReorderChannel":{"id":"c_1","up":true}})"},
        {"rename_channel",
         {A::RenameChannel{"c_1", "a\"b\\c\n"}},
         R"({"RenameChannel":{"id":"c_1","name":"a\"b\\c\n"}})"},
        {"delete_channel", {A::DeleteChannel{"c_1"}}, R"({"DeleteChannel":{"id":"c_1"}})"},
        {"archive", {A::ArchiveChannel{"c_1", true}}, R"({"ArchiveChannel":{"id":"c_1","archived":true}})"},
        {"mark_read",
         {A::MarkRead{"c_1", "u_a", -3}},
         R"({"MarkRead":{"channel":"c_1","user":"u_a","count":-3}})"},
        {"agent_work",
         {A::SetAgentWork{"c_1", "m_1", work, "on it"}},
         R"({"SetAgentWork":{"channel":"c_1","msg":"m_1","work":{"state":{"state":"waiting","app":"calendar"},)"
         R"("since":1782477600,"reasoning":{"route":"model","why":"asked"},"trace":[{"id":"s1","sequence":7,)"
         R"("resource":"chat.channel:c_1","label":"Open","outcome":{"outcome":"no_change"}}]},"say":"on it"}})"},
        {"agent_work_silent",
         {A::SetAgentWork{"c_1", "m_1", AgentWork{{AgentWorkState::Refused{}}, 0, {}, {}}, {}}},
         R"({"SetAgentWork":{"channel":"c_1","msg":"m_1","work":{"state":{"state":"refused"},"since":0,"reasoning":null,"trace":[]},"say":null}})"},
        {"join", {A::JoinCall{"c_v", "u_a"}}, R"({"JoinCall":{"channel":"c_v","user":"u_a"}})"},
        {"leave", {A::LeaveCall{"c_v", "u_a"}}, R"({"LeaveCall":{"channel":"c_v","user":"u_a"}})"},
        {"call_state",
         {A::SetCallState{"c_v", "u_a", true, false, true, false}},
         R"({"SetCallState":{"channel":"c_v","user":"u_a","talking":true,"muted":false,"deafened":true,"audio_only":false}})"},
        {"screen_share",
         {A::SetScreenShare{"c_v", "u_a", true}},
         R"({"SetScreenShare":{"channel":"c_v","user":"u_a","sharing":true}})"},
        {"ticket",
         {A::SetCallTicket{"c_v", "u_a", R"({"id":"x"})"}},
         R"({"SetCallTicket":{"channel":"c_v","user":"u_a","ticket":"{\"id\":\"x\"}"}})"},
    };
}

TEST(ChatAction, EveryVariantEncodesExactlyAndRoundTrips) {
    // One flag per alternative, indexed by variant index, so an alternative added to ChatAction
    // without a sample fails the loop at the end.
    std::vector<bool> covered(std::variant_size_v<ChatAction::Variant>, false);
    for (const Sample& sample : samples()) {
        SCOPED_TRACE(sample.name);
        covered[sample.action.variant.index()] = true;
        orvu_actions::EncodedAction encoded = encode_chat_action(sample.action);
        EXPECT_EQ(encoded.kind, "chat.action");
        // Actions are always Plain, unlike operations, whose type depends on the alternative.
        EXPECT_EQ(encoded.operation_type, orvu_actions::OperationType::Plain);
        // The framework's generic encode, given the same kind, must equal what encode_chat_action
        // returns.
        EXPECT_EQ(orvu_actions::encode("chat.action", sample.action), encoded);
        EXPECT_EQ(encoded.json, sample.text);
        auto decoded = decode_chat_action(encoded.json);
        // ASSERT returns from the whole test, so the first sample that fails to decode also skips
        // the remaining samples.
        ASSERT_FALSE(decoded.is_error()) << decoded.error().message;
        EXPECT_EQ(decoded.value(), sample.action);
        // Re-encoding the decoded value checks that the bytes are stable, not only the values.
        EXPECT_EQ(encode_chat_action(decoded.value()).json, encoded.json);
        // The value tree has the same shape as the text.
        EXPECT_EQ(to_json(sample.action), MUST(json::parse(sample.text)));
    }
    for (std::size_t i = 0; i < covered.size(); ++i)
        EXPECT_TRUE(covered[i]) << "variant " << i << " has no sample";
}

TEST(ChatAction, DecodesMemberOrderNullsAndUnknownMembers) {
    // Each case pairs an input text with the action it must decode to, covering member order,
    // nulls, absent members, skipped unknown members and whitespace.
    const struct {
        const char* name;
        const char* text;
        ChatAction want;
    } cases[] = {
        {"optional_members_absent",
         R"({"SendMessage":{"ts":1,"text":"t","author":"u","id":"m","channel":"c"}})",
         {A::SendMessage{"c", "m", "u", 1, "t", std::nullopt, std::nullopt, {}, std::nullopt}}},
        {"optional_members_null",
         R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1,"text":"t","parent":null,"attachment":null,"mentions":null,"reference":null}})",
         {A::SendMessage{"c", "m", "u", 1, "t", std::nullopt, std::nullopt, {}, std::nullopt}}},
        {"unknown_member_skipped",
         R"({"EditMessage":{"extra":{"deep":[1,2,{"x":null}]},"channel":"c","id":"m","text":"t","ts":2,"more":true}})",
         {A::EditMessage{"c", "m", "t", 2}}},
        {"say_absent",
         R"({"SetAgentWork":{"channel":"c","msg":"m","work":{"state":{"state":"taken"},"since":-1}}})",
         {A::SetAgentWork{"c", "m", AgentWork{{AgentWorkState::Taken{}}, -1, std::nullopt, {}},
                          std::nullopt}}},
        {"negative_count",
         R"({"MarkRead":{"channel":"c","user":"u","count":-9223372036854775808}})",
         {A::MarkRead{"c", "u", INT64_MIN}}},
        {"whitespace", " {\n \"DeleteChannel\" : { \"id\" : \"c\" } }\n", {A::DeleteChannel{"c"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The raw text goes through the reader, so the whitespace case also covers spaces and
        // newlines around keys and colons.
        auto decoded = decode_chat_action(c.text);
        ASSERT_FALSE(decoded.is_error()) << decoded.error().message;
        EXPECT_EQ(decoded.value(), c.want);
    }
    // Written back, absent optional members come out as three nulls and an empty list.
    EXPECT_EQ(
        encode_chat_action(MUST(decode_chat_action(cases[0].text))).json,
        R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1,"text":"t","parent":null,"attachment":null,"mentions":[],"reference":null}})");
}

TEST(ChatAction, DecodeErrors) {
    // The list that every unknown-variant message quotes, in Variant declaration order, so adding
    // or reordering an alternative changes these messages.
    const std::string all_variants =
        "`SendMessage`, `EditMessage`, `DeleteMessage`, `AddReaction`, `RemoveReaction`, `PinMessage`, "
        "`CreateChannel`, `CreateCategory`, `RenameCategory`, `DeleteCategory`, `SetCategoryCollapsed`, "
        "`ReorderChannel`, `RenameChannel`, `DeleteChannel`, `ArchiveChannel`, `MarkRead`, `SetAgentWork`, "
        "`JoinCall`, `LeaveCall`, `SetCallState`, `SetScreenShare`, `SetCallTicket`";
    // Each bad input is paired with the full expected message, so any change to the decoder's
    // wording fails here.
    const struct {
        const char* name;
        const char* text;
        std::string want;
    } cases[] = {
        {"missing_ts", R"({"SendMessage":{"channel":"c","id":"m","author":"u","text":"t"}})",
         "missing field `ts`"},
        {"missing_audio_only",
         R"({"SetCallState":{"channel":"c","user":"u","talking":true,"muted":false,"deafened":false}})",
         "missing field `audio_only`"},
        {"duplicate_id", R"({"DeleteChannel":{"id":"a","id":"b"}})", "duplicate field `id`"},
        {"duplicate_null_optional", R"({"SendMessage":{"parent":null,"parent":"p"}})",
         "duplicate field `parent`"},
        {"kind_video",
         R"({"CreateChannel":{"workspace":"w","category":"","id":"c","name":"n","kind":"Video"}})",
         "unknown variant `Video`, expected `Text`, `Voice`"},
        {"kind_lower_case",
         R"({"CreateChannel":{"workspace":"w","category":"","id":"c","name":"n","kind":"text"}})",
         "unknown variant `text`, expected `Text`, `Voice`"},
        {"variant_case", R"({"sendMessage":{}})", "unknown variant `sendMessage`, expected " + all_variants},
        {"operation_as_action", R"({"OpenChannel":{"workspace":"w","channel":"c"}})",
         "unknown variant `OpenChannel`, expected " + all_variants},
        {"string_for_bool", R"({"PinMessage":{"channel":"c","msg":"m","pinned":"true"}})",
         "invalid type: string \"true\", expected a boolean"},
        {"fraction_for_ts", R"({"EditMessage":{"channel":"c","id":"m","text":"t","ts":1.5}})",
         "invalid type: floating point `1.5`, expected i64"},
        {"ts_beyond_i64", R"({"EditMessage":{"channel":"c","id":"m","text":"t","ts":9223372036854775808}})",
         "invalid value: integer `9223372036854775808`, expected i64"},
        {"null_required", R"({"DeleteChannel":{"id":null}})", "invalid type: null, expected a string"},
        {"two_variants", R"({"DeleteChannel":{"id":"a"},"DeleteCategory":{"id":"b"}})",
         "invalid value: map, expected map with a single key"},
        {"variant_not_object", R"({"DeleteChannel":["a"]})",
         "invalid type: sequence, expected struct variant ChatAction::DeleteChannel"},
        {"top_level_array", R"([])", "invalid type: sequence, expected enum ChatAction"},
        {"bare_variant_name", R"("DeleteChannel")", "invalid type: unit variant, expected struct variant"},
        {"flat_agent_state",
         R"({"SetAgentWork":{"channel":"c","msg":"m","work":{"state":"doing","since":1}}})",
         "invalid type: string \"doing\", expected internally tagged enum AgentWorkState"},
        {"bad_mention_in_list",
         R"({"SendMessage":{"channel":"c","id":"m","author":"u","ts":1,"text":"t","mentions":[{"user":"u"}]}})",
         "missing field `start`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_chat_action(c.text);
        // ASSERT ends the test at the first case that decodes successfully, before error() is
        // read.
        ASSERT_TRUE(decoded.is_error());
        EXPECT_EQ(decoded.error().message, c.want);
    }
}

// Invalid bytes are replaced on encode, each of the two bad bytes here becoming the same
// three-byte sequence, so the output is valid UTF-8 and decodes back.
TEST(ChatAction, EncodingNeverFailsEvenOnTextThatIsNotUtf8) {
    // Strings made inside the process are not checked on the way in; the writer must still
    // produce text that reads back rather than JSON that every peer rejects.
    ChatAction action{A::RenameChannel{"c_1", "bad\xff\xc3"}};
    std::string text = encode_chat_action(action).json;
    EXPECT_EQ(text, "{\"RenameChannel\":{\"id\":\"c_1\",\"name\":\"bad\xEF\xBF\xBD\xEF\xBF\xBD\"}}");
    // Only decodability is checked: the original bytes are gone, so the decoded name differs from
    // the action's.
    EXPECT_FALSE(decode_chat_action(text).is_error());
}

// Every call here must return an error result rather than crash.
TEST(ChatAction, HostileTextIsAnErrorNotACrash) {
    // Two hundred nested arrays inside an unknown member pass the reader's 128-level limit, which
    // is reported even though the member would be skipped.
    std::string deep = R"({"EditMessage":{"channel":"c","id":"m","text":"t","ts":1,"x":)" +
                       std::string(200, '[') + std::string(200, ']') + "}}";
    EXPECT_EQ(decode_chat_action(deep).error().message, "JSON nested deeper than 128 levels");
    // A lone surrogate escape, a truncated UTF-8 byte and trailing text after a complete value
    // must each be errors.
    EXPECT_TRUE(decode_chat_action(R"({"DeleteChannel":{"id":"\udfff"}})").is_error());
    EXPECT_TRUE(decode_chat_action("{\"DeleteChannel\":{\"id\":\"\xc3\"}}").is_error());
    EXPECT_TRUE(decode_chat_action(R"({"DeleteChannel":{"id":"a"}}{})").is_error());
}

}  // namespace
}  // namespace orvu::chat

/*
 * Checks the JSON form of the wire records: the exact text each record and variant encodes to,
 * which inputs the decoder accepts leniently, and the exact message each malformed input fails
 * with. expect_round_trip requires the encoded text to match, the decode to succeed and equal the
 * value, and a second encode to give the same bytes. decode_error turns a decode into its error
 * message, or "ok" on success, so that an unexpected success never matches an expected error.
 */
#include <gtest/gtest.h>

#include <string>

#include "apps/chat/doc/wire_records.hpp"
#include "apps/chat/json/decode.hpp"
#include "apps/chat/json/encode.hpp"

namespace orvu::chat {
namespace {

template <class T>
std::string decode_error(std::string_view text) {
    auto result = json::decode<T>(text);
    return result.is_error() ? result.error().message : "ok";
}

// Decoding the encoded text gives the value back, and encoding that gives the same bytes.
template <class T>
void expect_round_trip(const T& value, std::string_view want_text) {
    std::string text = json::encode(value);
    EXPECT_EQ(text, want_text);
    auto decoded = json::decode<T>(text);
    ASSERT_FALSE(decoded.is_error()) << decoded.error().message;
    EXPECT_EQ(decoded.value(), value);
    EXPECT_EQ(json::encode(decoded.value()), text);
}

// A fixed 64-character blob, shared by every attachment case.
const std::string blob(64, 'a');

TEST(WireRecords, RoundTripEveryRecordAndVariant) {
    SCOPED_TRACE("mention");
    expect_round_trip(Mention{"u_ana", 6, 4, true}, R"({"user":"u_ana","start":6,"len":4,"is_agent":true})");
    // The end is the largest u64 value, which must come back as the exact digits.
    expect_round_trip(Span{1, 18446744073709551615u, SpanUnit::Chars},
                      R"({"start":1,"end":18446744073709551615,"unit":"Chars"})");
    expect_round_trip(
        ResourceRef{"chat.channel", "c_1", "#general", Span{0, 3, SpanUnit::Bytes}},
        R"({"kind":"chat.channel","id":"c_1","label":"#general","span":{"start":0,"end":3,"unit":"Bytes"}})");
    // An absent span is still written, as the key span with null.
    expect_round_trip(ResourceRef{"chat.person", "u_1", "Ana", std::nullopt},
                      R"({"kind":"chat.person","id":"u_1","label":"Ana","span":null})");
    // Attachments are externally tagged: one member named after the variant holds its fields.
    expect_round_trip(Attachment{Attachment::Image{"a.png", blob, 640, 480}},
                      R"({"Image":{"name":"a.png","blob":")" + blob + R"(","w":640,"h":480}})");
    expect_round_trip(
        Attachment{Attachment::Video{"v.mp4", blob, 0, 4294967295u, 33554432}},
        R"({"Video":{"name":"v.mp4","blob":")" + blob + R"(","w":0,"h":4294967295,"size":33554432}})");
    // Quotes inside the name are escaped in the text and restored on decode.
    expect_round_trip(Attachment{Attachment::File{"n\"ote\".txt", blob, 12}},
                      R"({"File":{"name":"n\"ote\".txt","blob":")" + blob + R"(","size":12}})");

    // Agent work states are internally tagged: a state member sits beside the variant's own
    // fields, and the names are lower case.
    const struct {
        const char* name;
        AgentWorkState state;
        const char* want;
    } states[] = {
        {"taken", {AgentWorkState::Taken{}}, R"({"state":"taken"})"},
        {"waiting", {AgentWorkState::Waiting{"calendar"}}, R"({"state":"waiting","app":"calendar"})"},
        {"doing",
         {AgentWorkState::Doing{"read", "the plan"}},
         R"({"state":"doing","did":"read","about":"the plan"})"},
        {"done", {AgentWorkState::Done{"wrote it"}}, R"({"state":"done","did":"wrote it"})"},
        {"refused", {AgentWorkState::Refused{}}, R"({"state":"refused"})"},
    };
    for (const auto& c : states) {
        SCOPED_TRACE(c.name);
        expect_round_trip(c.state, c.want);
    }
    // Outcome variants use an outcome member as their tag, with no_change spelled in snake case.
    const struct {
        const char* name;
        AgentStepOutcome outcome;
        const char* want;
    } outcomes[] = {
        {"asked", {AgentStepOutcome::Asked{}}, R"({"outcome":"asked"})"},
        {"applied", {AgentStepOutcome::Applied{}}, R"({"outcome":"applied"})"},
        {"no_change", {AgentStepOutcome::NoChange{}}, R"({"outcome":"no_change"})"},
        {"refused",
         {AgentStepOutcome::Refused{"not allowed"}},
         R"({"outcome":"refused","why":"not allowed"})"},
    };
    for (const auto& c : outcomes) {
        SCOPED_TRACE(c.name);
        expect_round_trip(c.outcome, c.want);
    }

    // A negative since and a two-step trace whose order is kept in the text.
    AgentWork work{{AgentWorkState::Doing{"opened", "c_1"}},
                   -5,
                   AgentReasoning{AgentRoute::Floor, "asked directly"},
                   {AgentStep{"s1", 1, "chat.channel:c_1", "Open", {AgentStepOutcome::Applied{}}},
                    AgentStep{"s2", 2, "chat.message:m_1", "Pin", {AgentStepOutcome::Refused{"view only"}}}}};
    expect_round_trip(
        work,
        R"({"state":{"state":"doing","did":"opened","about":"c_1"},"since":-5,)"
        R"("reasoning":{"route":"floor","why":"asked directly"},"trace":[)"
        R"({"id":"s1","sequence":1,"resource":"chat.channel:c_1","label":"Open","outcome":{"outcome":"applied"}},)"
        R"({"id":"s2","sequence":2,"resource":"chat.message:m_1","label":"Pin","outcome":{"outcome":"refused","why":"view only"}}]})");
    // An empty reasoning encodes as null and an empty trace as an empty array.
    expect_round_trip(AgentWork{{AgentWorkState::Taken{}}, 0, std::nullopt, {}},
                      R"({"state":{"state":"taken"},"since":0,"reasoning":null,"trace":[]})");
    // INT64_MIN encodes as its exact digits and decodes back.
    expect_round_trip(StoredAgentTransition{{AgentWorkState::Done{"ok"}}, INT64_MIN},
                      R"({"state":{"state":"done","did":"ok"},"since":-9223372036854775808})");
}

TEST(WireRecords, DecodesLenientlyWhereAllowed) {
    // Members in any order are accepted, and a missing reasoning and trace decode as nullopt and
    // an empty list.
    EXPECT_EQ(
        json::decode<AgentWork>(R"({"since":3,"state":{"about":"x","did":"y","state":"doing"}})").value(),
        (AgentWork{{AgentWorkState::Doing{"y", "x"}}, 3, std::nullopt, {}}));
    // Unknown members such as extra are ignored, whatever their value.
    EXPECT_EQ(
        json::decode<AgentWork>(R"({"state":{"state":"taken"},"since":1,"reasoning":null,"extra":[1,{}]})")
            .value(),
        (AgentWork{{AgentWorkState::Taken{}}, 1, std::nullopt, {}}));
    // A missing span decodes as nullopt.
    EXPECT_EQ(json::decode<ResourceRef>(R"({"label":"L","id":"i","kind":"k"})").value(),
              (ResourceRef{"k", "i", "L", std::nullopt}));
    // An unknown member beside an internally tagged variant is ignored too.
    EXPECT_EQ(json::decode<AgentStepOutcome>(R"({"why":"w","outcome":"refused","note":1})").value(),
              (AgentStepOutcome{AgentStepOutcome::Refused{"w"}}));
}

TEST(WireRecords, DecodeErrors) {
    // Each case decodes when the table is built and keeps only the message. Tag names are
    // case-sensitive, and a tagged state must be an object rather than a bare string. Numbers are
    // range-checked against the field's type: 4294967296 is one past the u32 maximum, and -1 is
    // below the u64 range. A repeated key fails even though unknown keys pass.
    const struct {
        const char* name;
        std::string got;
        const char* want;
    } cases[] = {
        {"work_without_state", decode_error<AgentWork>(R"({"since":1})"), "missing field `state`"},
        {"flat_state", decode_error<AgentWork>(R"({"state":"doing","since":1})"),
         "invalid type: string \"doing\", expected internally tagged enum AgentWorkState"},
        {"doing_without_about", decode_error<AgentWorkState>(R"({"state":"doing","did":"x"})"),
         "missing field `about`"},
        {"unknown_state", decode_error<AgentWorkState>(R"({"state":"Doing"})"),
         "unknown variant `Doing`, expected `taken`, `waiting`, `doing`, `done`, `refused`"},
        {"refused_without_why", decode_error<AgentStepOutcome>(R"({"outcome":"refused"})"),
         "missing field `why`"},
        {"no_change_spelled_camel", decode_error<AgentStepOutcome>(R"({"outcome":"noChange"})"),
         "unknown variant `noChange`, expected `asked`, `applied`, `no_change`, `refused`"},
        {"attachment_unknown_kind", decode_error<Attachment>(R"({"Audio":{}})"),
         "unknown variant `Audio`, expected `Image`, `Video`, `File`"},
        {"image_without_h", decode_error<Attachment>(R"({"Image":{"name":"a","blob":"b","w":1}})"),
         "missing field `h`"},
        {"image_width_beyond_u32",
         decode_error<Attachment>(R"({"Image":{"name":"a","blob":"b","w":4294967296,"h":1}})"),
         "invalid value: integer `4294967296`, expected u32"},
        {"mention_negative_start",
         decode_error<Mention>(R"({"user":"u","start":-1,"len":1,"is_agent":false})"),
         "invalid value: integer `-1`, expected u64"},
        {"duplicate_in_span", decode_error<Span>(R"({"start":1,"end":2,"unit":"Chars","end":3})"),
         "duplicate field `end`"},
        {"span_unit_lower", decode_error<Span>(R"({"start":1,"end":2,"unit":"chars"})"),
         "unknown variant `chars`, expected `Chars`, `Bytes`"},
        {"route_unknown", decode_error<AgentReasoning>(R"({"route":"Model","why":""})"),
         "unknown variant `Model`, expected `model`, `floor`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(c.got, c.want);
    }
}

}  // namespace
}  // namespace orvu::chat

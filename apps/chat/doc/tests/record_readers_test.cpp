/*
 * Tests how the record readers turn raw document maps and lists into typed records, and how they
 * treat malformed, missing or out-of-range values. Fields are written directly with doc.put,
 * insert and the writer helpers, so each test can store shapes the chat actions never produce.
 * message_in puts one map with id m_1 into the list messages/c and lets a lambda shape it;
 * only_message reads channel c back and expects exactly one message. The cases cover collection
 * ordering and clamping, defaults for people and voice participants, size limits on stored JSON,
 * reaction grouping, mention span checks, attachment and agent work forms, and the migration of
 * demo attachment paths.
 */
#include "apps/chat/doc/record_readers.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "apps/chat/doc/record_writers.hpp"

namespace orvu::chat {
namespace {

using automerge::ObjType;
using automerge::ScalarValue;

ObjId child_map(Document& doc, ObjId parent, std::string_view key) {
    return MUST(ensure_map(doc, parent, key));
}

// A channel "c" with one message map, shaped by the caller.
ObjId message_in(Document& doc, const std::function<void(ObjId)>& shape) {
    ObjId messages = child_map(doc, ObjId::root(), root_key::messages);
    ObjId list = MUST(ensure_list(doc, messages, "c"));
    // Inserting at doc.length(list) appends after any messages already in the list.
    ObjId message = MUST(doc.insert_object(list, doc.length(list), ObjType::Map));
    put_string(doc, message, "id", "m_1");
    shape(message);
    return message;
}

Message only_message(const Document& doc) {
    auto messages = read_messages(doc, "c");
    // On a wrong count the test fails but goes on with a default Message instead of calling
    // front() on an empty vector.
    EXPECT_EQ(messages.size(), 1u);
    return messages.empty() ? Message{} : messages.front();
}

TEST(RecordReaders, CollectionsSkipNonMapsAndOrderByOrderThenKey) {
    Document doc;
    ObjId channels = child_map(doc, ObjId::root(), root_key::channels);
    // c_b and c_a share order 1, so their keys decide; the expected c_odd, c_z, c_a, c_b, c_big
    // follows order first and key second, with c_odd's -5.0 clamped to 0 and sorted before c_z by
    // key.
    for (auto [id, order] : {std::pair{"c_b", 1}, {"c_a", 1}, {"c_z", 0}}) {
        ObjId c = child_map(doc, channels, id);
        put_int(doc, c, "order", order);
    }
    // A plain string under channels is not a map and is skipped, so five channels are read, not
    // six.
    put_string(doc, channels, "c_junk", "not a map");
    ObjId odd = child_map(doc, channels, "c_odd");
    put_string(doc, odd, "kind", "Voice");  // only "voice" makes a voice channel
    ASSERT_FALSE(doc.put(odd, "order", ScalarValue(-5.0)).is_error());
    ObjId big = child_map(doc, channels, "c_big");
    // 2^40 is past the u32 range and reads as 0xFFFFFFFF, which puts c_big last.
    put_int(doc, big, "order", std::int64_t{1} << 40);
    put_string(doc, big, "kind", "voice");

    auto read = read_channels(doc);
    std::vector<std::string> ids;
    for (const auto& c : read) ids.push_back(c.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"c_odd", "c_z", "c_a", "c_b", "c_big"}));
    EXPECT_FALSE(read[0].is_voice);
    EXPECT_EQ(read[0].order, 0u) << "a negative order clamps to 0";
    EXPECT_EQ(read[4].order, 0xFFFFFFFFu) << "an order past u32 clamps, not wraps";
    EXPECT_TRUE(read[4].is_voice);
}

TEST(RecordReaders, PeopleAndParticipantsReadDefaults) {
    Document doc;
    ObjId users = child_map(doc, ObjId::root(), root_key::users);
    ObjId p = child_map(doc, users, "u_1");
    // Name fields are never set and read as empty; "away" is not a known status and reads as
    // Online, while agent true carries through.
    put_string(doc, p, "status", "away");
    put_bool(doc, p, "agent", true);
    auto people = read_people(doc);
    ASSERT_EQ(people.size(), 1u);
    EXPECT_EQ(people[0], (Person{"u_1", "", "", 0, PersonStatus::Online, true}));

    ObjId voice = child_map(doc, ObjId::root(), root_key::voice);
    ObjId roster = child_map(doc, voice, "c_v");
    // Expected roster: u_c first because it is talking, then u_a and u_b by id. u_b's empty ticket
    // reads as nullopt, while u_c's "{}" is kept as text.
    ObjId b = child_map(doc, roster, "u_b");
    put_string(doc, b, "ticket", "");
    ObjId c = child_map(doc, roster, "u_c");
    put_bool(doc, c, "talking", true);
    put_string(doc, c, "ticket", "{}");
    // u_a has no fields at all and is still read as a participant.
    child_map(doc, roster, "u_a");
    auto participants = read_voice_participants(doc, "c_v");
    ASSERT_EQ(participants.size(), 3u);
    EXPECT_EQ(participants[0].user, "u_c");
    EXPECT_EQ(participants[0].ticket, "{}");
    EXPECT_EQ(participants[1].user, "u_a");
    EXPECT_EQ(participants[2].ticket, std::nullopt) << "an empty ticket reads as absent";
}

TEST(RecordReaders, MessageFieldsFallBackToDefaults) {
    Document doc;
    message_in(doc, [&](ObjId m) {
        // Each field is stored in a form the reader does not accept: text as a plain string
        // instead of a text object reads as empty, an empty parent reads as absent, and a
        // reference that is not valid JSON reads as absent.
        put_string(doc, m, "text", "plain string, not a text object");
        put_string(doc, m, "parent", "");
        put_string(doc, m, "reference", "{not json");
        ObjId history = MUST(ensure_list(doc, m, "history"));
        // This history entry has ts 5 and no text, giving EditRecord{5, ""}; the integer inserted
        // next is dropped.
        ObjId h = MUST(doc.insert_object(history, 0, ObjType::Map));
        put_int(doc, h, "ts", 5);
        MUST(doc.insert(history, 1, ScalarValue(std::int64_t{3})));  // not a map: skipped
    });
    Message m = only_message(doc);
    EXPECT_EQ(m.text, "");
    EXPECT_EQ(m.parent, std::nullopt);
    EXPECT_EQ(m.reference, std::nullopt);
    EXPECT_EQ(m.history, (std::vector<EditRecord>{{5, ""}}));
    // The message map holds no channel field; the value comes from the list key c.
    EXPECT_EQ(m.channel, "c");
}

TEST(RecordReaders, StoredJsonTextsAreBoundedInSize) {
    const std::string small = R"({"kind":"chat.channel","id":"c_1","label":"x","span":null})";
    // The id alone is max_stored_json_bytes long, so the whole text is over the limit and decoding
    // is refused, while the same shape with a short id decodes.
    const std::string huge = R"({"kind":"chat.channel","id":")" + std::string(max_stored_json_bytes, 'c') +
                             R"(","label":"x","span":null})";
    EXPECT_TRUE(decode_stored<ResourceRef>(small));
    EXPECT_FALSE(decode_stored<ResourceRef>(huge));
    // JSON null is not a reasoning record; an object with route and why is.
    EXPECT_FALSE(decode_stored_reasoning("null"));
    EXPECT_TRUE(decode_stored_reasoning(R"({"route":"model","why":"asked"})"));
}

TEST(RecordReaders, ReactionsGroupByEmojiOnceEachUser) {
    Document doc;
    message_in(doc, [&](ObjId m) {
        ObjId list = MUST(ensure_list(doc, m, "reactions"));
        // Expected groups: 👍 is stored three times but u_a twice, giving u_a and u_b once each;
        // the empty emoji from u_c is dropped; 😀 with three users comes first and the three
        // two-user groups follow in emoji byte order.
        const std::pair<const char*, const char*> entries[] = {
            {"👍", "u_a"}, {"🔥", "u_b"}, {"👍", "u_b"}, {"👍", "u_a"}, {"", "u_c"}, {"🔥", "u_c"},
            {"🎉", "u_a"}, {"🎉", "u_d"}, {"😀", "u_e"}, {"😀", "u_f"}, {"😀", "u_g"}};
        for (auto [emoji, user] : entries) {
            ObjId e = MUST(doc.insert_object(list, doc.length(list), ObjType::Map));
            put_string(doc, e, "emoji", emoji);
            put_string(doc, e, "user", user);
        }
    });
    auto groups = only_message(doc).reactions;
    std::vector<ReactionGroup> want = {
        {"😀", {"u_e", "u_f", "u_g"}}, {"🎉", {"u_a", "u_d"}}, {"👍", {"u_a", "u_b"}}, {"🔥", {"u_b", "u_c"}}};
    EXPECT_EQ(groups, want);
}

TEST(RecordReaders, MentionSpansAreCheckedBeforeUse) {
    // The text is 10 bytes. A span is kept only if start plus len stays within 10 and both ends
    // land on character boundaries: 6+4 = 10 is kept, 6+5 = 11 is not, 1+INT64_MAX must not wrap
    // back into range, a start of -4 is read as 0 giving 0..5, 6+3 = 9 ends inside é, and a start
    // of 9 begins inside it.
    const struct {
        const char* name;
        std::int64_t start;
        std::int64_t len;
        bool kept;
    } cases[] = {
        {"inside", 0, 5, true},
        {"up_to_the_end", 6, 4, true},  // "é" is two bytes: "@lena é" ... see text below
        {"past_the_end", 6, 5, false},
        {"overflowing_sum", 1, std::numeric_limits<std::int64_t>::max(), false},
        {"negative_start_reads_zero", -4, 5, true},
        {"ends_inside_a_character", 6, 3, false},
        {"starts_inside_a_character", 9, 1, false},
    };
    // "@lena x@é" : '@'0 'l'1 'e'2 'n'3 'a'4 ' '5 'x'6 '@'7 'é'8-9
    const std::string text = "@lena x@\xC3\xA9";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc;
        message_in(doc, [&](ObjId m) {
            ObjId t = MUST(ensure_text(doc, m, "text"));
            MUST(doc.splice_text(t, 0, 0, text));
            ObjId list = MUST(ensure_list(doc, m, "mentions"));
            ObjId e = MUST(doc.insert_object(list, 0, ObjType::Map));
            put_string(doc, e, "user", "u_lena");
            put_int(doc, e, "start", c.start);
            put_int(doc, e, "len", c.len);
        });
        EXPECT_EQ(only_message(doc).mentions.size(), c.kept ? 1u : 0u);
    }
}

TEST(RecordReaders, MentionsComeSortedWithoutOverlapsOrEmptyUsers) {
    Document doc;
    message_in(doc, [&](ObjId m) {
        ObjId t = MUST(ensure_text(doc, m, "text"));
        MUST(doc.splice_text(t, 0, 0, "@ann @bob @cy"));
        ObjId list = MUST(ensure_list(doc, m, "mentions"));
        // u_x spans 2..7 and overlaps both u_ann (0..4) and u_bob (5..9), and the empty user at 10
        // is dropped; the two kept mentions come back in start order although u_bob was stored
        // first.
        const std::tuple<const char*, int, int> rows[] = {
            {"u_bob", 5, 4}, {"u_ann", 0, 4}, {"u_x", 2, 5}, {"", 10, 3}};
        for (auto [user, start, len] : rows) {
            ObjId e = MUST(doc.insert_object(list, doc.length(list), ObjType::Map));
            put_string(doc, e, "user", user);
            put_int(doc, e, "start", start);
            put_int(doc, e, "len", len);
        }
    });
    auto mentions = only_message(doc).mentions;
    ASSERT_EQ(mentions.size(), 2u);
    EXPECT_EQ(mentions[0].user, "u_ann");
    EXPECT_EQ(mentions[1].user, "u_bob");
}

TEST(RecordReaders, AttachmentKindsAndTheOlderPathKey) {
    const struct {
        const char* name;
        std::function<void(Document&, ObjId)> shape;
        std::optional<Attachment> want;
    } cases[] = {
        {"path_when_no_blob",
         [](Document& d, ObjId a) {
             put_string(d, a, "kind", "image");
             put_string(d, a, "path", "orvu-demo://call-grid");
             // 2^32 + 7 reads as width 7, the low 32 bits; height is never stored and reads as 0.
             put_int(d, a, "w", (std::int64_t{1} << 32) + 7);
         },
         Attachment{Attachment::Image{"", "orvu-demo://call-grid", 7, 0}}},
        {"blob_wins_over_path",
         [](Document& d, ObjId a) {
             put_string(d, a, "kind", "file");
             // With blob and path both set, blob b is used and the path is ignored.
             put_string(d, a, "blob", "b");
             put_string(d, a, "path", "p");
             put_int(d, a, "size", 9);
         },
         Attachment{Attachment::File{"", "b", 9}}},
        {"empty_blob_falls_back",
         [](Document& d, ObjId a) {
             put_string(d, a, "kind", "video");
             // An empty blob counts as missing, so the path p is used; unset video fields read as
             // 0.
             put_string(d, a, "blob", "");
             put_string(d, a, "path", "p");
         },
         Attachment{Attachment::Video{"", "p", 0, 0, 0}}},
        {"unknown_kind", [](Document& d, ObjId a) { put_string(d, a, "kind", "Image"); }, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc;
        message_in(doc, [&](ObjId m) { c.shape(doc, MUST(ensure_map(doc, m, "attachment"))); });
        EXPECT_EQ(only_message(doc).attachment, c.want);
    }
}

// Expected work for the newer stored forms: a Doing state with its did and about texts, since 40,
// no reasoning and no steps.
AgentWork doing_work() {
    return AgentWork{AgentWorkState{AgentWorkState::Doing{"opened", "the draft"}}, 40, std::nullopt, {}};
}

TEST(RecordReaders, AgentWorkInEveryStoredForm) {
    const AgentStepOutcome refused{AgentStepOutcome::Refused{"no access"}};
    const struct {
        const char* name;
        std::function<void(Document&, ObjId)> shape;  // given the message map
        std::optional<AgentWork> want;
    } cases[] = {
        {"transition_wins_over_older_state",
         [](Document& d, ObjId m) {
             ObjId w = MUST(ensure_map(d, m, "work"));
             put_string(d, w, "transition",
                        R"({"state":{"state":"doing","did":"opened","about":"the draft"},"since":40})");
             ObjId s = MUST(ensure_map(d, w, "state"));
             put_string(d, s, "kind", "done");
             put_string(d, w, "reasoning", "null");
         },
         doing_work()},
        {"older_state_map",
         [](Document& d, ObjId m) {
             // With no transition the older state map is read: kind waiting gives Waiting with
             // empty text, since comes from the work map, and a reasoning map with present true
             // and route floor gives Floor with an empty reason.
             ObjId w = MUST(ensure_map(d, m, "work"));
             ObjId s = MUST(ensure_map(d, w, "state"));
             put_string(d, s, "kind", "waiting");
             put_int(d, w, "since", 7);
             ObjId r = MUST(ensure_map(d, w, "reasoning"));
             put_bool(d, r, "present", true);
             put_string(d, r, "route", "floor");
         },
         AgentWork{
             AgentWorkState{AgentWorkState::Waiting{""}}, 7, AgentReasoning{AgentRoute::Floor, ""}, {}}},
        {"older_state_of_unknown_kind",
         [](Document& d, ObjId m) {
             ObjId w = MUST(ensure_map(d, m, "work"));
             ObjId s = MUST(ensure_map(d, w, "state"));
             // An unknown older kind yields no work at all rather than a default state.
             put_string(d, s, "kind", "sleeping");
         },
         std::nullopt},
        {"whole_work_as_json_text",
         [](Document& d, ObjId m) {
             // The whole work may also be one JSON string stored directly under work, read the
             // same as the transition form.
             put_string(d, m, "work",
                        R"({"state":{"state":"doing","did":"opened","about":"the draft"},"since":40})");
         },
         doing_work()},
        {"json_text_nested_too_deep",
         [](Document& d, ObjId m) {
             // 5000 nested brackets are rejected and give no work.
             put_string(d, m, "work", std::string(5000, '[') + std::string(5000, ']'));
         },
         std::nullopt},
        {"legacy_steps_and_bare_outcomes",
         [](Document& d, ObjId m) {
             // Trace entries: s_a has present false and s_c an unknown outcome, so both are
             // skipped; s_b's sequence -3 reads as 0 with a JSON outcome; the entry under key
             // 00000012 uses a bare outcome refused with its why text and gets the id
             // legacy_step_00000012. Steps come out by sequence, 0 before 2, not by id.
             ObjId w = MUST(ensure_map(d, m, "work"));
             put_string(d, w, "transition",
                        R"({"state":{"state":"doing","did":"opened","about":"the draft"},"since":40})");
             ObjId t = MUST(ensure_map(d, w, "trace"));
             ObjId legacy = MUST(ensure_map(d, t, "00000012"));
             put_bool(d, legacy, "present", true);
             put_int(d, legacy, "sequence", 2);
             put_string(d, legacy, "outcome", "refused");
             put_string(d, legacy, "why", "no access");
             ObjId first = MUST(ensure_map(d, t, "s_b"));
             put_bool(d, first, "present", true);
             put_int(d, first, "sequence", -3);
             put_string(d, first, "outcome", R"({"outcome":"applied"})");
             ObjId hidden = MUST(ensure_map(d, t, "s_a"));
             put_bool(d, hidden, "present", false);
             put_string(d, hidden, "outcome", "asked");
             ObjId unknown = MUST(ensure_map(d, t, "s_c"));
             put_bool(d, unknown, "present", true);
             put_string(d, unknown, "outcome", "maybe");
         },
         AgentWork{AgentWorkState{AgentWorkState::Doing{"opened", "the draft"}},
                   40,
                   std::nullopt,
                   {AgentStep{"s_b", 0, "", "", AgentStepOutcome{AgentStepOutcome::Applied{}}},
                    AgentStep{"legacy_step_00000012", 2, "", "", refused}}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc;
        message_in(doc, [&](ObjId m) { c.shape(doc, m); });
        EXPECT_EQ(only_message(doc).work, c.want);
    }
}

TEST(RecordWriters, DemoAttachmentMigrationMovesPathToBlobWithinLimits) {
    Document doc;
    ObjId messages = child_map(doc, ObjId::root(), root_key::messages);
    ObjId list = MUST(ensure_list(doc, messages, "c"));
    const char* paths[] = {"orvu-demo://call-grid", "https://elsewhere", "orvu-demo://x"};
    for (const char* path : paths) {
        ObjId m = MUST(doc.insert_object(list, doc.length(list), ObjType::Map));
        ObjId a = MUST(ensure_map(doc, m, "attachment"));
        put_string(doc, a, "kind", "image");
        put_string(doc, a, "path", path);
    }
    ObjId m = MUST(doc.insert_object(list, doc.length(list), ObjType::Map));
    ObjId a = MUST(ensure_map(doc, m, "attachment"));
    put_string(doc, a, "path", "orvu-demo://" + std::string(300, 'x'));  // too long

    EXPECT_EQ(migrate_demo_attachments(doc), 2u);
    auto read = read_messages(doc, "c");
    EXPECT_EQ(read[0].attachment->blob(), "orvu-demo://call-grid");
    // After the move, the value sits under blob, the path key is gone, and read_messages reports
    // it through blob().
    ObjId first = *map_at(doc, list, 0);
    ObjId moved = *map_at(doc, first, "attachment");
    EXPECT_EQ(read_string(doc, moved, "blob"), "orvu-demo://call-grid");
    EXPECT_EQ(read_string(doc, moved, "path"), std::nullopt);
    ObjId second = *map_at(doc, *map_at(doc, list, 1), "attachment");
    EXPECT_EQ(read_string(doc, second, "path"), "https://elsewhere");
    EXPECT_EQ(migrate_demo_attachments(doc), 0u) << "a second run finds nothing";

    // At most 32 moves per run, and at most 256 messages visited.
    Document many;
    ObjId many_messages = child_map(many, ObjId::root(), root_key::messages);
    ObjId many_list = MUST(ensure_list(many, many_messages, "c"));
    // Each of the 300 messages has a movable path; eight runs of 32 moves reach the 256-message
    // cap, the remaining twelve runs add nothing, and the last 44 messages keep their path.
    for (int i = 0; i < 300; ++i) {
        ObjId mm = MUST(many.insert_object(many_list, many.length(many_list), ObjType::Map));
        ObjId aa = MUST(ensure_map(many, mm, "attachment"));
        put_string(many, aa, "path", "orvu-demo://p");
    }
    std::size_t total = 0;
    for (int run = 0; run < 20; ++run) total += migrate_demo_attachments(many);
    EXPECT_EQ(total, 256u) << "messages past the first 256 are never visited";
}

}  // namespace
}  // namespace orvu::chat

/*
 * Tests the read-side queries over a chat document and the search catalog built from them. Small
 * helpers build documents through the same action and writer calls the app uses, so each test
 * covers the writes and the reads together. The query tests check unread counts from per-user read
 * markers, the inbox, voice rosters and the participant list. The search tests share one snapshot
 * read from the seeded demo document and check titles, subtitles, tags, snippets, result limits
 * and opening without a handler.
 */
#include "apps/chat/doc/queries.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "apps/chat/doc/apply_action.hpp"
#include "apps/chat/doc/record_readers.hpp"
#include "apps/chat/doc/record_writers.hpp"
#include "apps/chat/doc/search_catalog_build.hpp"
#include "apps/chat/doc/seeds.hpp"

namespace orvu::chat {
namespace {

using A = ChatAction;

// The fourth field is always 1 here and the last two are left empty; parent, when given, makes the
// message a reply to that id, and attachment is passed on as is.
void send(Document& doc, std::string channel, std::string id, std::string author, std::string text,
          std::optional<std::string> parent = {}, std::optional<Attachment> attachment = {}) {
    MUST(apply_chat_action(doc, ChatAction{A::SendMessage{std::move(channel),
                                                          std::move(id),
                                                          std::move(author),
                                                          1,
                                                          std::move(text),
                                                          std::move(parent),
                                                          std::move(attachment),
                                                          {},
                                                          {}}}));
}

// m_r1 and m_r2 both reply to m_1, so top_level_count sees 3 messages, and unread counts are taken
// against those 3, not against all 5 inserted.
Document three_and_two_replies() {
    Document doc;
    MUST(put_channel(doc, "c", "ws", "", "c", "", ChannelKind::Text, 0));
    send(doc, "c", "m_1", "u_a", "one");
    send(doc, "c", "m_2", "u_a", "two");
    send(doc, "c", "m_r1", "u_a", "r", "m_1");
    send(doc, "c", "m_3", "u_a", "three");
    send(doc, "c", "m_r2", "u_a", "r", "m_1");
    return doc;
}

TEST(Queries, UnreadCountsFromReadMarkers) {
    // Cases: the float 1.9 truncates to 1, giving 3-1 = 2 unread; 9 is past the 3 top-level
    // messages and clamps to 0 rather than wrapping; INT64_MIN is read as 0, so all 3 are unread;
    // the string "2" is not a number and is ignored, as if no marker existed.
    const struct {
        const char* name;
        std::optional<automerge::ScalarValue> marker;
        std::uint32_t want;
    } cases[] = {
        {"no_marker", std::nullopt, 3},
        {"one_read", automerge::ScalarValue(std::int64_t{1}), 2},
        {"float_marker_truncates", automerge::ScalarValue(1.9), 2},
        {"marker_beyond_count", automerge::ScalarValue(std::int64_t{9}), 0},
        {"negative_marker_reads_zero", automerge::ScalarValue(std::numeric_limits<std::int64_t>::min()), 3},
        {"marker_not_a_number", automerge::ScalarValue(std::string("2")), 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc = three_and_two_replies();
        // The read map is only created for cases that have a marker, so no_marker also covers a
        // document with no read map at all; markers live at read/u_me/c.
        if (c.marker) {
            ObjId read = MUST(ensure_map(doc, ObjId::root(), root_key::read));
            ObjId mine = MUST(ensure_map(doc, read, "u_me"));
            MUST(doc.put(mine, "c", *c.marker));
        }
        EXPECT_EQ(top_level_count(doc, "c"), 3);
        EXPECT_EQ(unread_count(doc, "c", "u_me"), c.want);
    }
    // Three channels each at UINT32_MAX sum to 3 * 4294967295 = 12884901885, which needs the
    // 64-bit result of total_unread.
    std::vector<Channel> many(3);
    for (auto& channel : many) channel.unread = std::numeric_limits<std::uint32_t>::max();
    EXPECT_EQ(total_unread(many), 3ull * std::numeric_limits<std::uint32_t>::max())
        << "the badge sum is 64-bit";
}

TEST(Queries, InboxRostersAndParticipants) {
    Document doc;
    MUST(put_channel(doc, "c_a", "ws_1", "", "a", "", ChannelKind::Text, 0));
    MUST(put_channel(doc, "c_v", "ws_1", "", "v", "", ChannelKind::Voice, 1));
    MUST(put_channel(doc, "c_empty", "ws_1", "", "e", "", ChannelKind::Voice, 2));
    MUST(put_channel(doc, "c_other", "ws_2", "", "o", "", ChannelKind::Text, 0));
    for (auto [id, name] : {std::pair{"u_author", "Zed"},
                            {"u_react", "Amy"},
                            {"u_mention", "Amy"},
                            {"u_call", "Bo"},
                            {"u_elsewhere", "Cy"},
                            {"u_alias", "Me Too"}})
        MUST(put_person(doc, id, name, "", 0, PersonStatus::Idle));
    // m_1 mentions u_mention over the span 0..4 ("@amy"), u_react then reacts to it and u_call
    // joins the voice channel, giving three different ways into the ws_1 participant list;
    // u_elsewhere only posts in ws_2 and u_alias does nothing.
    MUST(apply_chat_action(
        doc, ChatAction{A::SendMessage{
                 "c_a", "m_1", "u_author", 1, "@amy", {}, {}, {Mention{"u_mention", 0, 4, false}}, {}}}));
    MUST(apply_chat_action(doc, ChatAction{A::AddReaction{"c_a", "m_1", "👍", "u_react"}}));
    send(doc, "c_other", "m_2", "u_elsewhere", "hi");
    MUST(apply_chat_action(doc, ChatAction{A::JoinCall{"c_v", "u_call"}}));

    auto channels = read_channels(doc);
    // The inbox is read over every channel passed in, so it holds m_1 and the ws_2 message m_2,
    // with m_1 first.
    auto inbox = inbox_messages(doc, channels);
    ASSERT_EQ(inbox.size(), 2u);
    EXPECT_EQ(inbox[0].id, "m_1");

    // c_empty is a ws_1 voice channel nobody joined, so only c_v comes back.
    auto rosters = voice_rosters(doc, channels, "ws_1");
    EXPECT_EQ(rosters.size(), 1u) << "empty rosters are left out";
    EXPECT_TRUE(rosters.contains("c_v"));

    Person local{"u_me", "Me", "ME", 4, PersonStatus::Dnd, true};
    std::vector<std::string> aliases;
    // The expected order matches sorting by display name with ties broken by id: Amy (u_mention,
    // u_react), Bo, Me, Zed. u_elsewhere is absent because it is only active in ws_2. The local
    // user is present without any activity, and comes back Online and not an agent although local
    // passes Dnd and true.
    auto people = participants(doc, channels, "ws_1", local, aliases, rosters);
    std::vector<std::string> ids;
    for (const auto& p : people) ids.push_back(p.id);
    EXPECT_EQ(ids, (std::vector<std::string>{"u_mention", "u_react", "u_call", "u_me", "u_author"}));
    const Person& me = people[3];
    EXPECT_EQ(me.status, PersonStatus::Online);
    EXPECT_FALSE(me.is_agent);

    // An empty ChannelCache is filled during the call; the result must match the uncached call
    // exactly.
    ChannelCache cache;
    EXPECT_EQ(participants(cache, doc, channels, "ws_1", local, aliases, rosters), people)
        << "reading through a cache gives the same people";

    // With u_alias listed as an alias, the test expects no entry with id u_me at all.
    aliases.push_back("u_alias");
    people = participants(doc, channels, "ws_1", local, aliases, rosters);
    EXPECT_EQ(std::count_if(people.begin(), people.end(), [](const Person& p) { return p.id == "u_me"; }), 0)
        << "an alias in the document stands for the local user";
}

// Built once on first use through a function-local static, so every search test reads the same
// seeded data; the ChannelCache only lives while the inbox is read.
const SearchSnapshot& demo_snapshot() {
    static const SearchSnapshot snapshot = [] {
        Document doc;
        MUST(seed_demo(doc));
        SearchSnapshot s;
        s.workspaces = read_workspaces(doc);
        s.channels = read_channels(doc);
        s.categories = read_categories(doc);
        ChannelCache cache;
        s.inbox_messages = inbox_messages(cache, doc, s.channels);
        s.all_people = read_people(doc);
        return s;
    }();
    return snapshot;
}

TEST(SearchBuild, EntriesCarryTheirTitlesSubtitlesAndTags) {
    ChatSearchProvider provider(demo_snapshot(), nullptr);
    EXPECT_EQ(provider.name(), "Chat");
    // The demo snapshot yields 3 + 13 + 5 + 12 + 6 = 39 entries.
    EXPECT_EQ(provider.stats().entries, 3u + 13u + 5u + 12u + 6u);
    const struct {
        const char* name;
        const char* query;
        const char* key;
        const char* title;
        std::optional<std::string> subtitle;
        std::uint8_t tag;
    } cases[] = {
        {"text_channel", "design crit", "chat.channel:c_crit", "#design-crit",
         "Acme Design \u00B7 Share work, get sharp feedback", search_tag_conversation},
        {"voice_channel_without_space", "huddle", "chat.channel:c_huddle",
         "\U0001F50A"
         "Design Huddle",
         "Acme Design", search_tag_conversation},
        {"category", "engineering", "chat.category:cat_orvu_eng", "Engineering", "Orvu Core \u00B7 expanded",
         255},
        {"person_misspelt", "hgo", "chat.person:u_hugo", "Hugo Marsh", "Person", 255},
        {"message_by_attachment_name", "tile promotion webm", "chat.message:m_clip",
         "Screen recording of the tile-promotion motion \u2014 this is the feel I'm after:",
         "Lena Brooks \u00B7 #design-crit \u00B7 Acme Design", search_tag_conversation},
        {"workspace", "weekend", "chat.workspace:ws_jam", "Weekend Jam", "Workspace", 255},
    };
    // Only the top hit of a page of 5 is checked. "hgo" still reaching Hugo Marsh shows matching
    // tolerates a missing letter; channel and message hits carry search_tag_conversation while
    // categories, people and workspaces carry 255; every hit's action opens the resource named by
    // its own key.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto page = provider.search(c.query, 5);
        ASSERT_FALSE(page.hits.empty());
        const auto& hit = page.hits.front();
        EXPECT_EQ(hit.key, c.key);
        EXPECT_EQ(hit.result.title, c.title);
        EXPECT_EQ(hit.result.subtitle, c.subtitle);
        EXPECT_EQ(hit.result.tag, c.tag);
        ASSERT_TRUE(hit.result.action);
        EXPECT_EQ(hit.result.action->resource, c.key);
        EXPECT_EQ(hit.result.action->action, "open");
    }
}

TEST(SearchBuild, SnippetsAndOrphanMessages) {
    // Whitespace-only text counts as empty: with no attachment the snippet is "Attachment", and
    // with one it is the attachment's file name.
    Message m{};
    m.text = "   ";
    EXPECT_EQ(message_snippet(m), "Attachment");
    m.attachment = Attachment{Attachment::Image{"pic.png", "", 1, 1}};
    EXPECT_EQ(message_snippet(m), "pic.png");
    // Leading spaces are trimmed and 96 characters kept, so the 150 a's are cut to 96 before the é
    // or the trailing b's are reached.
    m.text = "  " + std::string(150, 'a') + "\u00E9" + std::string(49, 'b') + " ";
    EXPECT_EQ(message_snippet(m), std::string(96, 'a'));
    // 95 a's and two é make 97 characters but 99 bytes; keeping 96 characters ends right after the
    // first é instead of splitting its two bytes.
    m.text = std::string(95, 'a') + "\u00E9\u00E9";
    EXPECT_EQ(message_snippet(m), std::string(95, 'a') + "\u00E9") << "cut by characters, not bytes";

    // The orphan's channel c_gone is not in the snapshot's channel list, so the message yields no
    // catalog entry.
    SearchSnapshot snapshot;
    Message orphan{};
    orphan.id = "m_x";
    orphan.channel = "c_gone";
    orphan.text = "hello";
    snapshot.inbox_messages.append(std::make_shared<const ChannelMessages>(ChannelMessages{{orphan}, {}}));
    EXPECT_EQ(build_search_catalog(snapshot).stats().entries, 0u);

    ChatSearchProvider provider(demo_snapshot(), nullptr);
    // A one-letter query asking for 1000 hits gets at most 256.
    EXPECT_LE(provider.search("a", 1000).hits.size(), 256u);
    // The provider is built with a nullptr handler; open then still returns a value rather than
    // nothing.
    EXPECT_TRUE(provider.open({"chat.channel:c_crit", "open"}).has_value()) << "no handler: an error text";
}

}  // namespace
}  // namespace orvu::chat

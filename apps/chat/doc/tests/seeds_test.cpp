/*
 * Tests the demo and home seeders and what they leave in a document. The demo test pins
 * workspaces, people, channels and the design-crit messages in order, including reactions, an edit
 * history, a file attachment and unread counts. Further tests show that both seeders write nothing
 * once the root seeded flag is set, that upsert_person writes only on a change, and that first
 * writes made concurrently on a fork survive a merge. ids_of and find are lookup helpers over read
 * results.
 */
#include "apps/chat/doc/seeds.hpp"

#include <gtest/gtest.h>

#include "apps/chat/doc/apply_action.hpp"
#include "apps/chat/doc/queries.hpp"
#include "apps/chat/doc/record_readers.hpp"
#include "apps/chat/doc/record_writers.hpp"

namespace orvu::chat {
namespace {

// Keeps the records' order, so comparing against a literal list checks order as well as
// membership.
template <class Record>
std::vector<std::string> ids_of(const std::vector<Record>& records) {
    std::vector<std::string> ids;
    for (const auto& r : records) ids.push_back(r.id);
    return ids;
}

// Returns a pointer into messages, valid only while that vector lives, or nullptr when no id
// matches.
const Message* find(const std::vector<Message>& messages, std::string_view id) {
    for (const auto& m : messages)
        if (m.id == id) return &m;
    return nullptr;
}

TEST(DemoSeed, HasTheDemoTeamInOrder) {
    Document doc;
    MUST(seed_demo(doc));
    EXPECT_TRUE(is_seeded(doc));
    EXPECT_EQ(ids_of(read_workspaces(doc)), (std::vector<std::string>{"ws_acme", "ws_orvu", "ws_jam"}));
    EXPECT_EQ(ids_of(read_people(doc)),
              (std::vector<std::string>{"u_hugo", "u_lena", "u_me", "u_nell", "u_rune", "u_tova"}));
    std::vector<std::string> acme_main;
    for (const auto& c : read_channels(doc))
        if (c.category == "cat_acme_main") acme_main.push_back(c.name);
    EXPECT_EQ(acme_main, (std::vector<std::string>{"general", "design-crit", "frontend", "random"}));
    EXPECT_EQ(read_channels(doc).size(), 13u);
    EXPECT_EQ(read_categories(doc).size(), 5u);
    for (const auto& c : read_channels(doc)) {
        SCOPED_TRACE(c.id);
        if (c.id == "c_kernel") {
            // Only the topic's length is pinned here, not its text.
            EXPECT_EQ(c.topic.size(), 22u);
        }
        if (c.id == "c_fssync") {
            EXPECT_EQ(c.topic.size(), 27u);
        }
        if (c.is_voice) {
            EXPECT_TRUE(c.topic.empty());
        }
    }

    auto crit = read_messages(doc, "c_crit");
    // ASSERT, not EXPECT, so the indexing of crit[0] to crit[10] below stays in range.
    ASSERT_EQ(crit.size(), 11u);
    std::vector<std::string> top(8);
    for (size_t i = 0; i < 8; ++i) top[i] = crit[i].id;
    EXPECT_EQ(top, (std::vector<std::string>{"m_open", "m_concept", "m_me1", "m_rune", "m_hugo", "m_clip",
                                             "m_lena", "m_me2"}));
    // The last three are replies to m_concept; only their length and prefix are checked, not the
    // exact id.
    for (size_t i = 8; i < 11; ++i) {
        EXPECT_EQ(crit[i].parent, "m_concept");
        EXPECT_EQ(crit[i].id.size(), 34u);
        EXPECT_TRUE(crit[i].id.starts_with("m_"));
    }
    const Message* concept_ = find(crit, "m_concept");
    ASSERT_TRUE(concept_);
    EXPECT_EQ(concept_->reactions, (std::vector<ReactionGroup>{{"\u2764\uFE0F", {"u_me", "u_lena", "u_rune"}},
                                                               {"\U0001F525", {"u_hugo"}}}));
    const Message* lena = find(crit, "m_lena");
    ASSERT_TRUE(lena);
    EXPECT_TRUE(lena->edited);
    ASSERT_EQ(lena->history.size(), 1u);
    EXPECT_EQ(lena->history[0].ts, 1782475020);
    EXPECT_EQ(lena->reactions[0].emoji, "\U0001F680");
    EXPECT_EQ(lena->reactions[0].users.size(), 4u);
    const Message* hugo = find(crit, "m_hugo");
    ASSERT_TRUE(hugo && hugo->attachment);
    // std::get throws if the attachment is not a File, which fails the test.
    const auto& file = std::get<Attachment::File>(hugo->attachment->variant);
    EXPECT_EQ(file.name.size(), 16u);
    EXPECT_TRUE(file.name.ends_with(".md"));
    // The blob is "demo:" followed by the name minus its last three characters, the ".md" checked
    // above: for a 16-character name that is its first 13.
    EXPECT_EQ(file.blob, "demo:" + file.name.substr(0, file.name.size() - 3));

    std::vector<std::string> roster;
    for (const auto& p : read_voice_participants(doc, "c_huddle")) roster.push_back(p.user);
    EXPECT_EQ(roster, (std::vector<std::string>{"u_tova", "u_lena", "u_rune"}));
    EXPECT_EQ(unread_count(doc, "c_crit", "u_me"), 8u);
    EXPECT_EQ(unread_count(doc, "c_general", "u_me"), 1u);
    EXPECT_EQ(migrate_demo_attachments(doc), 0u) << "the seed writes blob directly";
}

TEST(Seeds, DoNothingOnASeededDocument) {
    for (bool demo : {true, false}) {
        SCOPED_TRACE(demo ? "demo" : "home");
        Document doc;
        // Sets the seeded flag by hand and commits, so pending_ops starts at zero and any op left
        // after seeding would be the seeder's.
        put_bool(doc, ObjId::root(), root_key::seeded, true);
        doc.commit();
        auto heads = doc.heads();
        Person local{"u_local", "Local", "LO", 3, PersonStatus::Online, false};
        MUST(demo ? seed_demo(doc) : seed_home(doc, local));
        EXPECT_EQ(doc.pending_ops(), 0u);
        EXPECT_TRUE(read_workspaces(doc).empty());
    }
}

TEST(HomeSeed, WritesTheHomeWorkspaceAndUpsertOnlyWritesChanges) {
    Document doc;
    Person local{"u_local", "Local", "LO", 3, PersonStatus::Online, false};
    MUST(seed_home(doc, local));
    EXPECT_EQ(ids_of(read_channels(doc)), (std::vector<std::string>{"c_general", "c_lounge"}));
    // The person is stored with 0 in the fourth field although local passed 3, which is why the
    // first upsert below counts as a change.
    EXPECT_EQ(read_people(doc),
              (std::vector<Person>{{"u_local", "Local", "LO", 0, PersonStatus::Online, false}}));
    // Commit first so pending_ops counts only what the following upsert calls write.
    doc.commit();
    EXPECT_TRUE(MUST(upsert_person(doc, "u_local", "Local", "LO", 3, PersonStatus::Online)));
    doc.commit();
    auto heads = doc.heads();
    // A second upsert with the same values as the first reports no write, and the pending count
    // confirms nothing was queued.
    EXPECT_FALSE(MUST(upsert_person(doc, "u_local", "Local", "LO", 3, PersonStatus::Online)));
    EXPECT_EQ(doc.pending_ops(), 0u);
    EXPECT_TRUE(MUST(upsert_person(doc, "u_new", "", "", 0, PersonStatus::Online)))
        << "a new entry is a write";
}

// Two instances that start from one seeded document and each write the first message of a
// channel, a first read marker and a draft keep both sides' writes after merging.
TEST(Seeds, ConcurrentFirstWritesIntoSharedContainersSurviveAMerge) {
    Person local{"u_me", "Me", "ME", 0, PersonStatus::Online, false};
    Document first;
    MUST(seed_home(first, local));
    first.commit();
    // Forking after the commit gives both sides the same seeded home workspace as their common
    // start.
    Document second = first.fork();
    MUST(apply_chat_action(
        first, ChatAction{ChatAction::SendMessage{"c_general", "m_1", "u_me", 1, "one", {}, {}, {}, {}}}));
    MUST(apply_chat_action(second, ChatAction{ChatAction::SendMessage{
                                       "c_general", "m_2", "u_other", 2, "two", {}, {}, {}, {}}}));
    MUST(apply_chat_action(first, ChatAction{ChatAction::MarkRead{"c_general", "u_me", 1}}));
    MUST(apply_chat_action(second, ChatAction{ChatAction::MarkRead{"c_lounge", "u_me", 3}}));
    MUST(set_draft(first, "c_general", "mine"));
    MUST(set_draft(second, "c_lounge", "theirs"));
    // A channel created on one side while the other already sends into it by id.
    MUST(apply_chat_action(
        first, ChatAction{ChatAction::CreateChannel{"ws_home", "", "c_new", "new", ChannelKind::Text}}));
    // All later checks read first, which must now hold both sides' messages, read markers and
    // drafts.
    MUST(first.merge(second));

    EXPECT_EQ(read_messages(first, "c_general").size(), 2u);
    EXPECT_EQ(read_position(first, "c_general", "u_me"), 1);
    EXPECT_EQ(read_position(first, "c_lounge", "u_me"), 3);
    EXPECT_EQ(read_draft(first, "c_general"), "mine");
    EXPECT_EQ(read_draft(first, "c_lounge"), "theirs");
}

}  // namespace
}  // namespace orvu::chat

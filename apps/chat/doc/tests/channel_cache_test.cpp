#include "apps/chat/doc/channel_cache.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "apps/chat/doc/apply_action.hpp"
#include "apps/chat/doc/queries.hpp"
#include "apps/chat/doc/record_readers.hpp"
#include "apps/chat/doc/record_writers.hpp"

namespace orvu::chat {
namespace {

using A = ChatAction;

A send(std::string channel, std::string id, std::string author, std::optional<std::string> parent = {}) {
    return A{A::SendMessage{std::move(channel),
                            std::move(id),
                            std::move(author),
                            1,
                            "hello @bo",
                            std::move(parent),
                            {},
                            std::vector<Mention>{Mention{"u_bo", 6, 3, false}},
                            {}}};
}

Document two_channels() {
    Document doc;
    MUST(put_channel(doc, "c_a", "ws", "", "a", "", ChannelKind::Text, 0));
    MUST(put_channel(doc, "c_b", "ws", "", "b", "", ChannelKind::Text, 1));
    MUST(apply_chat_action(doc, send("c_a", "m_1", "u_al")));
    MUST(apply_chat_action(doc, send("c_b", "m_2", "u_cy")));
    doc.commit();
    return doc;
}

// What a fresh reading says, to compare the cache's readings with.
void expect_fresh(ChannelCache& cache, const Document& doc, std::string_view channel) {
    auto cached = cache.messages(doc, channel);
    EXPECT_EQ(cached->messages, read_messages(doc, channel));
    std::vector<std::string> people;
    for (const Message& m : cached->messages) {
        people.push_back(m.author);
        for (const auto& g : m.reactions) people.insert(people.end(), g.users.begin(), g.users.end());
        for (const auto& mention : m.mentions) people.push_back(mention.user);
    }
    std::sort(people.begin(), people.end());
    people.erase(std::unique(people.begin(), people.end()), people.end());
    EXPECT_EQ(cached->people, people);
    EXPECT_EQ(cache.summary(doc, channel).top_level, top_level_count(doc, channel));
    for (const Message& m : cached->messages) EXPECT_TRUE(cache.contains_message_id(doc, m.id)) << m.id;
}

// One cache follows a document through every kind of edit that reaches a message list,
// including ones deep inside a message, and never answers from a stale reading.
TEST(ChannelCache, EveryEditInsideAListIsSeen) {
    const struct {
        const char* name;
        std::function<void(Document&)> edit;
    } cases[] = {
        {"send", [](Document& d) { MUST(apply_chat_action(d, send("c_a", "m_3", "u_dee"))); }},
        {"reply", [](Document& d) { MUST(apply_chat_action(d, send("c_a", "m_4", "u_eve", "m_1"))); }},
        {"edit_text",
         [](Document& d) {
             MUST(apply_chat_action(d, A{A::EditMessage{"c_a", "m_1", "hi", 2}}));
         }},
        {"reaction",
         [](Document& d) {
             MUST(apply_chat_action(d, A{A::AddReaction{"c_a", "m_1", "👍", "u_fay"}}));
         }},
        {"unreact",
         [](Document& d) {
             MUST(apply_chat_action(d, A{A::RemoveReaction{"c_a", "m_1", "👍", "u_fay"}}));
         }},
        {"pin",
         [](Document& d) {
             MUST(apply_chat_action(d, A{A::PinMessage{"c_a", "m_1", true}}));
         }},
        {"delete",
         [](Document& d) {
             MUST(apply_chat_action(d, A{A::DeleteMessage{"c_a", "m_3"}}));
         }},
        {"list_replaced_by_a_concurrent_one",
         [](Document& d) {
             // Two replicas create a channel's list at once; after the merge one list wins
             // under the name, and the cache must not answer from the other.
             Document other = d.fork();
             MUST(put_channel(d, "c_b2", "ws", "", "b2", "", ChannelKind::Text, 2));
             MUST(apply_chat_action(d, send("c_b2", "m_here", "u_al")));
             MUST(put_channel(other, "c_b2", "ws", "", "b2", "", ChannelKind::Text, 2));
             MUST(apply_chat_action(other, send("c_b2", "m_there", "u_cy")));
             // Each side's cache has read its own list; whichever list wins, one of them
             // held the loser.
             ChannelCache here, there;
             (void)here.messages(d, "c_b2");
             (void)there.messages(other, "c_b2");
             MUST(d.merge(other));
             MUST(other.merge(d));
             expect_fresh(here, d, "c_b2");
             expect_fresh(there, other, "c_b2");
             EXPECT_EQ(here.messages(d, "c_b2")->messages.size(), 1u) << "one list survives";
         }},
        {"merged_from_a_fork",
         [](Document& d) {
             Document other = d.fork();
             MUST(apply_chat_action(other, send("c_a", "m_5", "u_gus")));
             MUST(d.merge(other));
         }},
    };
    Document doc = two_channels();
    ChannelCache cache;
    expect_fresh(cache, doc, "c_a");
    expect_fresh(cache, doc, "c_b");
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        c.edit(doc);
        expect_fresh(cache, doc, "c_a");
        expect_fresh(cache, doc, "c_b");
    }
    EXPECT_FALSE(cache.contains_message_id(doc, "m_3")) << "deleted";
    EXPECT_TRUE(cache.messages(doc, "c_none")->messages.empty());
    EXPECT_EQ(cache.summary(doc, "c_none").top_level, 0);
}

// A cache may serve a document and its forks alike: each gets readings of its own state.
TEST(ChannelCache, ForksSharingOneCacheEachSeeTheirOwnMessages) {
    Document doc = two_channels();
    ChannelCache cache;
    expect_fresh(cache, doc, "c_a");
    Document fork = doc.fork();
    MUST(apply_chat_action(fork, send("c_a", "m_fork", "u_al")));
    expect_fresh(cache, fork, "c_a");
    expect_fresh(cache, doc, "c_a");
    EXPECT_TRUE(cache.contains_message_id(fork, "m_fork"));
    EXPECT_FALSE(cache.contains_message_id(doc, "m_fork"));
}

// Sends checked through a cache refuse ids used in any list, also ones that arrived by merge
// after the cache read that list, and write exactly what an uncached send writes.
TEST(ChannelCache, CachedSendsRefuseEveryKnownId) {
    Document doc = two_channels();
    Document plain = doc.fork();
    ChannelCache cache;
    MUST(apply_chat_action(doc, send("c_a", "m_x", "u_al"), cache));
    MUST(apply_chat_action(plain, send("c_a", "m_x", "u_al")));
    EXPECT_EQ(read_messages(doc, "c_a"), read_messages(plain, "c_a"));

    Document other = doc.fork();
    MUST(apply_chat_action(other, send("c_b", "m_late", "u_cy")));
    MUST(doc.merge(other));
    for (const char* id : {"m_1", "m_2", "m_x", "m_late"}) {
        SCOPED_TRACE(id);
        auto heads = doc.heads();
        EXPECT_TRUE(
            check_send(doc, std::get<A::SendMessage>(send("c_a", id, "u_al").variant), cache).is_error());
        MUST(apply_chat_action(doc, send("c_a", id, "u_al"), cache));
        doc.commit();
        EXPECT_EQ(doc.heads(), heads) << "a send under a used id writes nothing";
    }
}

TEST(ChannelCache, InboxSharesEachChannelsListAndFlattensInOrder) {
    Document doc = two_channels();
    ChannelCache cache;
    auto channels = read_channels(doc);
    MessageLists inbox = inbox_messages(cache, doc, channels);
    ASSERT_EQ(inbox.size(), 2u);
    auto flat = inbox.flatten();
    EXPECT_EQ(flat, inbox_messages(doc, channels));
    EXPECT_EQ(flat[0].id, "m_1");
    EXPECT_EQ(flat[1].id, "m_2");
    // An unchanged channel is not read again: the same list object is handed out.
    EXPECT_EQ(cache.messages(doc, "c_a").get(), cache.messages(doc, "c_a").get());
}

}  // namespace
}  // namespace orvu::chat

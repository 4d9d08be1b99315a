/*
 * Checks that SearchIndex, updated after each document change, reindexes only the channels that
 * change affects while answering exactly like a catalog built from scratch. Live holds one seeded
 * document with a ChannelCache and the index. Its update hands the index the current records and a
 * callback that reads a channel's messages through that shared cache, and whole builds a reference
 * catalog with a new cache. The steps run in order on one Live, so each starts from the document
 * the previous step left.
 */
#include "apps/chat/doc/search_index.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "apps/chat/doc/apply_action.hpp"
#include "apps/chat/doc/queries.hpp"
#include "apps/chat/doc/record_readers.hpp"
#include "apps/chat/doc/record_writers.hpp"
#include "apps/chat/doc/seeds.hpp"

namespace orvu::chat {
namespace {

using A = ChatAction;

struct Live {
    Document doc;
    ChannelCache cache;
    SearchIndex index;

    Live() { MUST(seed_demo(doc)); }
    void apply(A::Variant action) { MUST(apply_chat_action(doc, ChatAction{std::move(action)})); }
    void update() {
        index.update(read_workspaces(doc), read_channels(doc), read_categories(doc), read_people(doc),
                     [&](const Channel& c) { return cache.messages(doc, c.id); });
    }
    orvu_ui::search::SearchCatalog whole() {
        // inbox_messages is left empty here and filled on the next lines, because it is computed
        // from the channels just read into s.
        SearchSnapshot s{
            read_workspaces(doc), read_channels(doc), read_categories(doc), {}, read_people(doc)};
        // A new cache, so the reference build reads nothing through the cache the incremental
        // index uses.
        ChannelCache fresh;
        s.inbox_messages = inbox_messages(fresh, doc, s.channels);
        return build_search_catalog(s);
    }
};

std::vector<std::pair<std::string, orvu_ui::search::SearchResult>> hits(
    const orvu_ui::search::SearchCatalog& c, std::string_view query) {
    std::vector<std::pair<std::string, orvu_ui::search::SearchResult>> out;
    for (auto& h : c.query_page(query, 0, 256, 256).hits) out.emplace_back(h.key, h.result);
    // Sorting by key makes the comparison ignore the order in which each catalog ranks its hits.
    std::sort(out.begin(), out.end(), [](auto& a, auto& b) { return a.first < b.first; });
    return out;
}

TEST(SearchIndex, FollowsEachChangeTouchingOnlyTheChannelsThatChanged) {
    Live live;
    live.update();
    const std::size_t all_channels = read_channels(live.doc).size();
    // The first update indexes every channel of the demo seed.
    EXPECT_EQ(live.index.channels_indexed(), all_channels);

    struct Step {
        std::string name;
        std::function<void(Live&)> change;
        // Expected channels_indexed after this step's update: 0 for no change, for deleting a
        // channel or for adding a category, 1 for a change inside one channel, and every channel
        // for renaming a person.
        std::size_t reindexed;
        std::vector<std::string> queries;  // answered the same as by a whole build
    };
    const Step steps[] = {
        {"nothing", [](Live&) {}, 0, {"tova"}},
        {"send",
         [](Live& l) {
             l.apply(A::SendMessage{"c_random", "m_new", "u_tova", 5, "zebra crossing", {}, {}, {}, {}});
         },
         1,
         {"zebra", "zebar", "crossing"}},
        {"edit",
         [](Live& l) {
             l.apply(A::EditMessage{"c_random", "m_new", "giraffe crossing", 6});
         },
         1,
         {"zebra", "giraffe", "crossing"}},
        {"delete message",
         [](Live& l) {
             l.apply(A::DeleteMessage{"c_random", "m_new"});
         },
         1,
         {"giraffe", "crossing"}},
        {"rename channel",
         [](Live& l) {
             l.apply(A::RenameChannel{"c_crit", "critique"});
         },
         1,
         {"critique", "design", "crit"}},
        {"rename person",
         [](Live& l) { MUST(put_person(l.doc, "u_tova", "Tova Lind", "TL", 1, PersonStatus::Online)); },
         all_channels,
         {"lind", "grant", "tova"}},
        {"delete channel",
         [](Live& l) { l.apply(A::DeleteChannel{"c_crit"}); },
         0,
         {"critique", "overlay", "tova"}},
        {"new category",
         [](Live& l) {
             l.apply(A::CreateCategory{"ws_acme", "cat_new", "Archive"});
         },
         0,
         {"archive"}},
    };
    for (const Step& step : steps) {
        step.change(live);
        live.update();
        EXPECT_EQ(live.index.channels_indexed(), step.reindexed) << step.name;
        auto whole = live.whole();
        EXPECT_EQ(live.index.catalog().stats().entries, whole.stats().entries) << step.name;
        for (const std::string& q : step.queries)
            EXPECT_EQ(hits(live.index.catalog(), q), hits(whole, q)) << step.name << ": " << q;
    }
}

}  // namespace
}  // namespace orvu::chat

/*
 * Tests the search catalog: text is normalized into lower-case, accent-free words, entries are
 * indexed by word and by two-character grams under a key, and queries return ranked, paged hits.
 * query_page takes the query, a cursor (0 for the first page), a window that caps how many ranked
 * hits count toward the total, and a page size. Any change to the catalog makes older cursors
 * stale.
 */
#include <gtest/gtest.h>

#include "orvu_ui/search.hpp"

namespace {

using namespace orvu_ui::search;

// Builds a result whose action points back at the given key. insert refuses an entry when the two
// keys differ.
SearchResult result_for(std::string key, std::string title = "t") {
    SearchResult r;
    r.section = "S";
    r.title = std::move(title);
    r.action = ActionAddress{std::move(key), "open"};
    return r;
}

std::vector<std::string> keys_of(const SearchPage& page) {
    std::vector<std::string> keys;
    for (const auto& hit : page.hits) keys.push_back(hit.key);
    return keys;
}

TEST(SearchNormalize, FoldsCaseRemovesAccentsAndSplitsWords) {
    const struct {
        const char* name;
        const char* in;
        const char* want;
    } cases[] = {
        {"ascii_case", "Hello World", "hello world"},
        {"latin_accents", "Crème Brûlée à Ålesund", "creme brulee a alesund"},
        {"combining_marks", "Cre\xCC\x80me", "creme"},
        {"ligatures_and_sharp_s", "Straße Œuvre", "strasse oeuvre"},
        {"punctuation_runs", "  design-crit!!  #general ", "design crit general"},
        {"emoji_separates", "ship\xF0\x9F\x9A\x80it", "ship it"},
        {"greek", "ΚΑΛΗΜΈΡΑ", "καλημερα"},
        {"cyrillic", "ПРИВЕТ Ёж", "привет ёж"},
        {"cjk_kept", "会議 notes", "会議 notes"},
        {"invalid_utf8",
         "ab\xFF"
         "cd",
         "ab cd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(normalize_search_text(c.in), c.want);
    }
    // Repeated words are indexed once, in order of first appearance.
    EXPECT_EQ(index_tokens("a b a c"), (std::vector<std::string>{"a", "b", "c"}));
    // The text is padded with a space on each side and cut into pairs, so "ab" gives three grams.
    EXPECT_EQ(index_grams("ab"), (std::vector<std::string>{" a", "ab", "b "}));
}

TEST(SearchCatalog, RefusesInvalidEntries) {
    SearchCatalog catalog("Chat");
    SearchResult no_action;
    no_action.title = "x";
    // Refused cases: an empty key, a result without an action, and an action naming another key.
    // None of them adds an entry.
    EXPECT_EQ(catalog.insert("", "x", result_for("")), InsertOutcome::Refused);
    EXPECT_EQ(catalog.insert("k:1", "x", no_action), InsertOutcome::Refused);
    EXPECT_EQ(catalog.insert("k:1", "x", result_for("k:2")), InsertOutcome::Refused);
    EXPECT_EQ(catalog.stats().entries, 0u);
}

TEST(SearchCatalog, ReplacesUnderTheSameKeyAndKeepsEqualEntries) {
    SearchCatalog catalog("Chat");
    EXPECT_EQ(catalog.insert("k:1", "alpha beta", result_for("k:1")), InsertOutcome::Inserted);
    auto generation = catalog.stats().generation;
    // "Alpha, beta" normalizes to the same words as "alpha beta", so nothing changes and the
    // generation stays the same.
    EXPECT_EQ(catalog.insert("k:1", "Alpha, beta", result_for("k:1")), InsertOutcome::Unchanged);
    EXPECT_EQ(catalog.stats().generation, generation);
    EXPECT_EQ(catalog.insert("k:1", "gamma", result_for("k:1")), InsertOutcome::Replaced);
    EXPECT_TRUE(catalog.query_page("alpha", 0, 256, 256).hits.empty()) << "old words must be gone";
    EXPECT_EQ(keys_of(catalog.query_page("gamma", 0, 256, 256)), (std::vector<std::string>{"k:1"}));
    auto stats = catalog.stats();
    EXPECT_EQ(stats.entries, 1u);
    EXPECT_EQ(stats.tokens, 1u);
    EXPECT_EQ(stats.postings, 1u);
    // Removing the postings drops both the word and the gram index for the entry.
    EXPECT_TRUE(catalog.remove_postings("k:1"));
    EXPECT_EQ(catalog.stats().tokens, 0u);
    EXPECT_EQ(catalog.stats().grams, 0u);
}

TEST(SearchCatalog, FindsWordsPrefixesAndMisspellingsRanked) {
    SearchCatalog catalog("Chat");
    catalog.insert("chat.channel:c_general", "general Company-wide announcements Acme Design",
                   result_for("chat.channel:c_general"));
    catalog.insert("chat.person:u_tova", "Tova Grant u_tova", result_for("chat.person:u_tova"));
    catalog.insert("chat.message:m_1", "Nell Welcome to Acme Design — general notes",
                   result_for("chat.message:m_1"));
    catalog.insert("chat.channel:c_crit", "design-crit Share work Acme Design",
                   result_for("chat.channel:c_crit"));
    const struct {
        const char* name;
        const char* query;
        std::vector<std::string> want;
    } cases[] = {
        {"word_channel_first", "general", {"chat.channel:c_general", "chat.message:m_1"}},
        {"prefix", "gene", {"chat.channel:c_general", "chat.message:m_1"}},
        {"misspelt_deletion", "genral", {"chat.channel:c_general", "chat.message:m_1"}},
        {"misspelt_transposition", "tvoa", {"chat.person:u_tova"}},
        {"accent_and_case_in_query", "TÓVA", {"chat.person:u_tova"}},
        {"all_words_must_match", "welcome acme", {"chat.message:m_1"}},
        {"person_by_id", "u_tova", {"chat.person:u_tova"}},
        {"nothing", "zebra", {}},
        {"short_words_are_not_fuzzy", "gx", {}},
        {"empty_query", "  !! ", {}},
    };
    // Hits are compared in order, so these cases also pin down the ranking, not just which entries
    // match.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(keys_of(catalog.query_page(c.query, 0, 256, 256)), c.want);
    }
}

// The ranking keeps the best hits without scoring everything in full: a narrow window must
// hold exactly the head of the full ranking, an entry's score per word is its best match
// (not the sum of several), and an entry missing any word is never a hit.
TEST(SearchCatalog, ANarrowWindowKeepsTheHeadOfTheFullRanking) {
    SearchCatalog catalog("Chat");
    const char* texts[] = {"release plan",       "plan planning release", "releases plans",
                           "relase plan notes",  "release notes",         "plan only",
                           "notes release plan", "relese planning",       "planning release plan now"};
    // 300 = 9 × 33 + 3, so texts 0 to 2 are used 34 times and the others 33 times. The " x" suffix
    // adds a word the query never uses.
    for (int i = 0; i < 300; ++i) {
        std::string key = "k:" + std::to_string(i);
        catalog.insert(key, std::string(texts[i % std::size(texts)]) + " x" + std::to_string(i % 7),
                       result_for(key));
    }
    SearchPage full = catalog.query_page("release plan", 0, 1000, 1000);
    // Entries of "release notes" and "plan only" lack a word; the other seven texts match.
    EXPECT_EQ(full.total, 234u);
    for (const SearchHit& hit : full.hits) {
        int index = std::stoi(hit.key.substr(2)) % static_cast<int>(std::size(texts));
        SCOPED_TRACE(texts[index]);
        EXPECT_NE(index, 4);
        EXPECT_NE(index, 5);
        if (index == 0) {  // both exact, leading word
            // Index 1 also has both words exact but scores 20 less because it lacks the lead, and
            // a second matching form of "plan" adds nothing.
            EXPECT_EQ(hit.score, 220u);
        }
        if (index == 1) {  // "plan" exact beats the "planning" prefix
            EXPECT_EQ(hit.score, 200u);
        }
        if (index == 7) {  // one edit (40) plus a prefix (60), no lead
            EXPECT_EQ(hit.score, 100u);
        }
    }
    // Each narrow window must give the same keys and scores, in the same order, as the first hits
    // of the 1000-wide ranking.
    for (size_t window : {1u, 5u, 64u, 200u}) {
        SCOPED_TRACE(window);
        SearchPage head = catalog.query_page("release plan", 0, window, 1000);
        ASSERT_EQ(head.hits.size(), std::min<size_t>(window, full.hits.size()));
        for (size_t i = 0; i < head.hits.size(); ++i) {
            EXPECT_EQ(head.hits[i].key, full.hits[i].key);
            EXPECT_EQ(head.hits[i].score, full.hits[i].score);
        }
    }
    // Word order in the query changes nothing but the leading-word bonus.
    EXPECT_EQ(catalog.query_page("plan release", 0, 1000, 1000).total, full.total);
}

TEST(SearchCatalog, PagesWithCursorsThatGoStaleWhenTheCatalogChanges) {
    SearchCatalog catalog("Chat");
    for (int i = 0; i < 5; ++i) {
        std::string key = "k:" + std::to_string(i);
        catalog.insert(key, "report " + std::to_string(i), result_for(key));
    }
    SearchPage first = catalog.query_page("report", 0, 256, 2);
    // Hits with equal scores come back in key order here, which makes the pages predictable.
    EXPECT_EQ(keys_of(first), (std::vector<std::string>{"k:0", "k:1"}));
    EXPECT_EQ(first.total, 5u);
    ASSERT_NE(first.next_cursor, 0u);
    EXPECT_TRUE(catalog.cursor_is_current(first.next_cursor));
    SearchPage second = catalog.query_page("report", first.next_cursor, 256, 2);
    EXPECT_EQ(keys_of(second), (std::vector<std::string>{"k:2", "k:3"}));
    SearchPage last = catalog.query_page("report", second.next_cursor, 256, 2);
    EXPECT_EQ(keys_of(last), (std::vector<std::string>{"k:4"}));
    EXPECT_EQ(last.next_cursor, 0u);

    // A window of 3 limits the total to 3, so after the first page of two only k:2 is left.
    SearchPage windowed = catalog.query_page("report", 0, 3, 2);
    EXPECT_EQ(windowed.total, 3u);
    EXPECT_EQ(keys_of(catalog.query_page("report", windowed.next_cursor, 3, 2)),
              (std::vector<std::string>{"k:2"}));

    // Any insert moves the catalog on, so cursors issued before it no longer count as current.
    catalog.insert("k:9", "report 9", result_for("k:9"));
    EXPECT_FALSE(catalog.cursor_is_current(second.next_cursor));
    SearchPage stale = catalog.query_page("report", second.next_cursor, 256, 2);
    EXPECT_TRUE(stale.stale);
    // A stale cursor gives an empty page marked stale instead of hits that may be shifted or
    // repeated.
    EXPECT_TRUE(stale.hits.empty());
    // Cursor 0 always starts from the top and is never stale.
    EXPECT_TRUE(catalog.cursor_is_current(0));
}

}  // namespace

/*
 * Keeps an inverted index from normalised words to entry slots, plus a second index from
 * three-code-point grams to word ids for misspelling lookup. insert normalises the text, drops any
 * old postings through remove_postings, interns each word and records the slot in that word's
 * posting list. A word id is recycled once its posting list empties. query_page matches each query
 * word against the dictionary, intersects the posting lists, keeps the best hits in a bounded heap
 * and pages through them with cursors. Every change to the index bumps a generation counter, which
 * makes earlier cursors stale.
 */
#include <algorithm>
#include <unordered_set>

#include "orvu_ui/search.hpp"

namespace orvu_ui::search {

namespace {

constexpr std::uint32_t exact_score = 100;
constexpr std::uint32_t prefix_score = 60;
constexpr std::uint32_t fuzzy_score = 40;  // minus 10 per edit beyond the first
constexpr std::uint32_t leading_word_bonus = 20;
constexpr size_t max_prefix_words = 4096;  // words a short prefix may expand to

// Decodes without checking continuation bytes. Its inputs here are normalised words, which are
// re-encoded as UTF-8 one code point at a time.
std::vector<char32_t> code_points(std::string_view text) {
    std::vector<char32_t> out;
    for (size_t i = 0; i < text.size();) {
        auto byte = static_cast<unsigned char>(text[i]);
        size_t length = byte < 0x80 ? 1 : (byte >> 5) == 0x6 ? 2 : (byte >> 4) == 0xE ? 3 : 4;
        // Clips a truncated tail so the loop never reads past the end.
        length = std::min(length, text.size() - i);
        char32_t cp = length == 1   ? byte
                      : length == 2 ? byte & 0x1F
                      : length == 3 ? byte & 0x0F
                                    : byte & 0x07;
        for (size_t k = 1; k < length; ++k) cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out.push_back(cp);
        i += length;
    }
    return out;
}

// Edit distance with adjacent transpositions, or limit + 1 once it exceeds limit.
size_t bounded_distance(const std::vector<char32_t>& a, const std::vector<char32_t>& b, size_t limit) {
    size_t n = a.size();
    size_t m = b.size();
    // The length difference alone needs that many edits, so "cat" against "catalog" with limit 2
    // returns 3 without building the table.
    if ((n > m ? n - m : m - n) > limit) return limit + 1;
    // Holds three rows: before is row i-2 for transpositions, previous is row i-1, current is row
    // i.
    std::vector<size_t> before(m + 1), previous(m + 1), current(m + 1);
    for (size_t j = 0; j <= m; ++j) previous[j] = j;
    for (size_t i = 1; i <= n; ++i) {
        current[0] = i;
        size_t row_best = current[0];
        for (size_t j = 1; j <= m; ++j) {
            size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1, previous[j - 1] + cost});
            // An adjacent swap costs one edit, so "ab" against "ba" gives before[0] + 1 = 1 rather
            // than 2.
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                current[j] = std::min(current[j], before[j - 2] + 1);
            row_best = std::min(row_best, current[j]);
        }
        // The row minimum never decreases in later rows, so once it is past the limit the result
        // is settled.
        if (row_best > limit) return limit + 1;
        std::swap(before, previous);
        std::swap(previous, current);
    }
    // After the swaps, previous holds the last row. When a is empty it is still the first row,
    // giving m.
    return previous[m];
}

// The generation goes in the high 32 bits and the offset in the low 32, so generation 5 and offset
// 20 give 0x0000000500000014.
std::uint64_t make_cursor(std::uint32_t generation, std::size_t offset) {
    return (std::uint64_t{generation} << 32) | static_cast<std::uint32_t>(offset);
}

}  // namespace

SearchCatalog::SearchCatalog(std::string name) : m_name(std::move(name)) {}

// New ids are appended so that m_token_text and m_postings stay the same length. A freed id
// already has an empty posting list, so only its text is restored. Grams are registered only when
// a word is first added.
std::uint32_t SearchCatalog::intern_token(const std::string& token) {
    if (auto found = m_token_ids.find(token); found != m_token_ids.end()) return found->second;
    std::uint32_t id = 0;
    if (!m_free_tokens.empty()) {
        id = m_free_tokens.back();
        m_free_tokens.pop_back();
        m_token_text[id] = token;
    } else {
        id = static_cast<std::uint32_t>(m_token_text.size());
        m_token_text.push_back(token);
        m_postings.emplace_back();
    }
    m_token_ids.emplace(token, id);
    for (std::string& gram : index_grams(token)) m_gram_tokens[std::move(gram)].push_back(id);
    return id;
}

// Called only once the word's posting list is empty. Gram lists left empty are erased, so stats
// count only grams that are in use.
void SearchCatalog::release_token(std::uint32_t token) {
    const std::string& text = m_token_text[token];
    for (const std::string& gram : index_grams(text)) {
        auto found = m_gram_tokens.find(gram);
        if (found == m_gram_tokens.end()) continue;
        auto& ids = found->second;
        ids.erase(std::remove(ids.begin(), ids.end(), token), ids.end());
        if (ids.empty()) m_gram_tokens.erase(found);
    }
    // text refers to m_token_text[token], so the dictionary entry must be erased before the text
    // is cleared.
    m_token_ids.erase(text);
    m_token_text[token].clear();
    m_free_tokens.push_back(token);
}

InsertOutcome SearchCatalog::insert(std::string_view key, std::string_view indexed_text,
                                    SearchResult result) {
    // The action must name the same resource as the key; otherwise nothing is stored.
    if (key.empty() || !result.action || result.action->resource != key) return InsertOutcome::Refused;
    std::string normalized = normalize_search_text(indexed_text);
    auto slot_of = m_slots.find(std::string(key));
    bool replacing = false;
    std::uint32_t slot = 0;
    if (slot_of != m_slots.end()) {
        slot = slot_of->second;
        Entry& existing = m_entries[slot];
        // An identical reinsert leaves the generation alone, so open cursors stay valid.
        if (existing.live && existing.normalized == normalized && existing.result == result)
            return InsertOutcome::Unchanged;
        replacing = existing.live;
        remove_postings(key);
    } else {
        slot = static_cast<std::uint32_t>(m_entries.size());
        m_entries.emplace_back();
        // Slots are never given back, so a removed key that is inserted again reuses its slot and
        // reports Inserted.
        m_slots.emplace(std::string(key), slot);
    }
    Entry& entry = m_entries[slot];
    entry.key = std::string(key);
    entry.tokens.clear();
    // index_tokens yields each word once, so a slot appears at most once in any posting list.
    for (const std::string& token : index_tokens(normalized)) {
        std::uint32_t id = intern_token(token);
        entry.tokens.push_back(id);
        m_postings[id].push_back(slot);
        ++m_posting_count;
    }
    entry.normalized = std::move(normalized);
    entry.result = std::move(result);
    entry.live = true;
    ++m_live_entries;
    ++m_generation;
    return replacing ? InsertOutcome::Replaced : InsertOutcome::Inserted;
}

bool SearchCatalog::remove_postings(std::string_view key) {
    auto slot_of = m_slots.find(std::string(key));
    // Returns false for an unknown key or one already removed. The slot itself stays mapped.
    if (slot_of == m_slots.end() || !m_entries[slot_of->second].live) return false;
    std::uint32_t slot = slot_of->second;
    Entry& entry = m_entries[slot];
    for (std::uint32_t token : entry.tokens) {
        auto& list = m_postings[token];
        list.erase(std::remove(list.begin(), list.end(), slot), list.end());
        --m_posting_count;
        if (list.empty()) release_token(token);
    }
    entry.tokens.clear();
    entry.live = false;
    --m_live_entries;
    ++m_generation;
    return true;
}

// Every word of the dictionary that matches `word`, with its score, best first.
std::vector<std::pair<std::uint32_t, std::uint32_t>> SearchCatalog::matching_tokens(
    std::string_view word) const {
    std::vector<std::pair<std::uint32_t, std::uint32_t>> found;
    // Whole words and prefixes: the dictionary is sorted, so they are one range.
    size_t expanded = 0;
    // lower_bound finds the first word not below the query. Because the dictionary is sorted,
    // every prefix match follows it contiguously, up to the cap.
    for (auto it = m_token_ids.lower_bound(word); it != m_token_ids.end() && expanded < max_prefix_words;
         ++it, ++expanded) {
        if (!std::string_view(it->first).starts_with(word)) break;
        found.emplace_back(it->second, it->first.size() == word.size() ? exact_score : prefix_score);
    }
    // Misspellings: words sharing enough grams, then checked by edit distance.
    std::vector<char32_t> query = code_points(word);
    // Misspellings are tried only for words of three or more code points. Three to five code
    // points allow one edit; six or more allow two.
    if (query.size() >= 3) {
        size_t limit = query.size() >= 6 ? 2 : 1;
        std::vector<std::string> grams = index_grams(word);
        // Requires the gram count minus three per allowed edit, with a minimum of one. For
        // example, "hello" has 5 grams and limit 1, so 2 must be shared.
        size_t needed = grams.size() > 3 * limit ? grams.size() - 3 * limit : 1;
        std::unordered_map<std::uint32_t, size_t> shared;
        for (const std::string& gram : grams) {
            auto hit = m_gram_tokens.find(gram);
            if (hit == m_gram_tokens.end()) continue;
            for (std::uint32_t token : hit->second) ++shared[token];
        }
        for (const auto& [token, count] : shared) {
            if (count < needed) continue;
            const std::string& text = m_token_text[token];
            if (std::string_view(text).starts_with(word)) continue;  // already found as a prefix
            size_t distance = bounded_distance(query, code_points(text), limit);
            // Distance 0 is an exact word, which the prefix range already scored at 100.
            if (distance == 0 || distance > limit) continue;
            // Distance 1 scores 40 and distance 2 scores 30.
            found.emplace_back(token, fuzzy_score - 10 * static_cast<std::uint32_t>(distance - 1));
        }
    }
    // Best first, so an entry's first credit for the word is its best.
    std::stable_sort(found.begin(), found.end(),
                     [](const auto& a, const auto& b) { return a.second > b.second; });
    return found;
}

SearchPage SearchCatalog::query_page(std::string_view query, std::uint64_t cursor, std::size_t window,
                                     std::size_t page_size) const {
    SearchPage page;
    // A cursor from an older generation returns an empty page with only the stale flag set.
    if (!cursor_is_current(cursor)) {
        page.stale = true;
        return page;
    }
    // The query is folded the same way as the indexed text, so "Café" finds "cafe".
    std::vector<std::string> words = index_tokens(normalize_search_text(query));
    if (words.empty() || window == 0) return page;

    // Every query word must match; an entry's score is the sum of its words' best matches.
    // The words are matched in the dictionary first (cheap), then the one with the fewest
    // postings seeds the candidates and the others only add to those still standing, in
    // flat per-slot arrays rather than maps: a query whose words every entry holds touches
    // each posting once.
    std::vector<std::vector<std::pair<std::uint32_t, std::uint32_t>>> matched;
    matched.reserve(words.size());
    std::vector<size_t> order(words.size());
    std::vector<size_t> weight(words.size(), 0);
    for (size_t i = 0; i < words.size(); ++i) {
        matched.push_back(matching_tokens(words[i]));
        // A word with no dictionary match means no entry can hold every word.
        if (matched.back().empty()) return page;
        // A word's weight is the total number of postings across all its matches. The lightest
        // word goes first and yields the fewest candidates.
        for (const auto& [token, score] : matched.back()) weight[i] += m_postings[token].size();
        order[i] = i;
    }
    std::stable_sort(order.begin(), order.end(), [&](size_t a, size_t b) { return weight[a] < weight[b]; });

    // Indexed by slot, including dead slots. Dead slots have no postings, so they are never
    // touched.
    std::vector<std::uint32_t> totals(m_entries.size(), 0);
    std::vector<std::uint32_t> rounds(m_entries.size(), 0);  // query words matched so far
    std::vector<std::uint32_t> candidates;
    for (size_t round = 0; round < order.size(); ++round) {
        auto done = static_cast<std::uint32_t>(round);
        for (const auto& [token, score] : matched[order[round]]) {
            for (std::uint32_t slot : m_postings[token]) {
                if (rounds[slot] != done) continue;  // missed an earlier word, or credited already
                // Because matches are sorted best first, the first credit is the best one. For
                // example, a slot holding both "general" and "generic" is credited 100 for the
                // query "general", not 60.
                rounds[slot] = done + 1;
                totals[slot] += score;
                // The rounds gate lets each slot join the candidates at most once.
                if (round == 0) candidates.push_back(slot);
            }
        }
    }
    auto all = static_cast<std::uint32_t>(order.size());

    struct Ranked {
        std::uint32_t slot;
        std::uint32_t score;
        size_t words;
    };
    auto better = [](const Ranked& a, const Ranked& b) {
        if (a.score != b.score) return a.score > b.score;
        // On equal score, the entry with fewer words wins. The slot number then makes the order
        // deterministic.
        if (a.words != b.words) return a.words < b.words;
        return a.slot < b.slot;
    };
    // The best `window` hits, kept in a heap whose top is the worst of them.
    std::vector<Ranked> ranked;
    // With better as the comparison, the heap front is the worst kept hit. A new hit replaces it
    // only if it beats that hit.
    ranked.reserve(std::min(window, candidates.size()));
    for (std::uint32_t slot : candidates) {
        if (rounds[slot] != all) continue;
        const Entry& entry = m_entries[slot];
        std::uint32_t total = totals[slot];
        // An entry whose text starts with the query is what the user most likely means
        // (a channel named "general" before a message mentioning it).
        if (!entry.tokens.empty() && m_token_text[entry.tokens.front()].starts_with(words.front()))
            total += leading_word_bonus;
        Ranked item{slot, total, entry.tokens.size()};
        if (ranked.size() < window) {
            ranked.push_back(item);
            std::push_heap(ranked.begin(), ranked.end(), better);
        } else if (better(item, ranked.front())) {
            std::pop_heap(ranked.begin(), ranked.end(), better);
            ranked.back() = item;
            std::push_heap(ranked.begin(), ranked.end(), better);
        }
    }
    // sort_heap orders by better, so the best hit comes first.
    std::sort_heap(ranked.begin(), ranked.end(), better);

    // A zero cursor starts at the first hit. page.total counts only the hits kept within the
    // window.
    size_t offset = cursor == 0 ? 0 : static_cast<std::uint32_t>(cursor);
    page.total = ranked.size();
    for (size_t i = offset; i < ranked.size() && page.hits.size() < page_size; ++i) {
        const Entry& entry = m_entries[ranked[i].slot];
        page.hits.push_back(SearchHit{entry.key, entry.result, ranked[i].score});
    }
    size_t next = offset + page.hits.size();
    // With window 50, page size 20 and offset 40, ten hits are returned and next is 50. Next is
    // not below 50, so no cursor is issued.
    if (!page.hits.empty() && next < ranked.size()) page.next_cursor = make_cursor(m_generation, next);
    return page;
}

SearchStats SearchCatalog::stats() const {
    return SearchStats{m_live_entries, m_token_ids.size(), m_gram_tokens.size(), m_posting_count,
                       m_generation};
}

bool SearchCatalog::cursor_is_current(std::uint64_t cursor) const {
    // Zero is the first-page cursor and is accepted in any generation.
    return cursor == 0 || static_cast<std::uint32_t>(cursor >> 32) == m_generation;
}

}  // namespace orvu_ui::search

#include <orvu_ui/search.hpp>

#include <algorithm>
#include <vector>

#include "apps/chat/app/palette.hpp"

namespace chat {

namespace {

std::vector<std::string> words_of(std::string_view text) {
    return orvu_ui::search::index_tokens(orvu_ui::search::normalize_search_text(text));
}

// Edit distance with adjacent swaps, stopping early once it exceeds `limit`.
size_t edits_within(std::string_view a, std::string_view b, size_t limit) {
    if (a.size() > b.size() + limit || b.size() > a.size() + limit) return limit + 1;
    std::vector<size_t> prev2(b.size() + 1), prev(b.size() + 1), row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) prev[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        size_t best = row[0];
        for (size_t j = 1; j <= b.size(); ++j) {
            size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({prev[j] + 1, row[j - 1] + 1, prev[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
                row[j] = std::min(row[j], prev2[j - 2] + 1);
            best = std::min(best, row[j]);
        }
        if (best > limit) return limit + 1;
        prev2 = prev;
        prev = row;
    }
    return prev[b.size()];
}

// 4 whole word, 3 prefix, 2 misspelt word, 1 misspelt prefix, 0 no match.
uint32_t word_score(std::string_view query, std::string_view word) {
    if (word == query) return 4;
    if (word.starts_with(query)) return 3;
    size_t limit = query.size() >= 7 ? 2 : query.size() >= 4 ? 1 : 0;
    if (limit == 0) return 0;
    if (edits_within(query, word, limit) <= limit) return 2;
    // A misspelt beginning of a longer word: compare with the word's start of the same length.
    if (word.size() > query.size() && edits_within(query, word.substr(0, query.size()), limit) <= limit)
        return 1;
    return 0;
}

uint32_t best_in(std::string_view query, const std::vector<std::string>& words) {
    uint32_t best = 0;
    for (const auto& w : words) best = std::max(best, word_score(query, w));
    return best;
}

}  // namespace

uint32_t palette_match_score(std::string_view query, std::string_view label_words,
                             std::string_view other_words) {
    auto q = words_of(query);
    if (q.empty()) return 1;
    auto label = words_of(label_words);
    auto other = words_of(other_words);
    uint32_t total = 0;
    bool label_hit = false;
    for (const auto& word : q) {
        uint32_t in_label = best_in(word, label);
        uint32_t in_other = best_in(word, other);
        if (in_label == 0 && in_other == 0) return 0;
        label_hit = label_hit || in_label > 0;
        // Words of the label count double: "mute" should find "Mute" before "#muted-chat".
        total += std::max(in_label * 2, in_other);
    }
    return label_hit ? total : 0;
}

}  // namespace chat

#pragma once

// The toolkit's search: a catalog of entries, each a key, an indexed text and the result to
// show, queried by words, prefixes and misspellings; and the provider interface through
// which an application hands its catalog to the toolkit's search surface.

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace orvu_ui::search {

// Where a result leads: a resource address and the action to run on it.
struct ActionAddress {
    std::string resource;
    std::string action;

    bool operator==(const ActionAddress&) const = default;
};

struct SearchResult {
    static constexpr std::uint8_t unset_tag = 255;

    std::string section;  // heading the result is grouped under
    std::string title;
    std::optional<std::string> subtitle;
    std::optional<ActionAddress> action;
    std::uint8_t tag = unset_tag;  // free for the application

    bool operator==(const SearchResult&) const = default;
};

struct SearchHit {
    std::string key;
    SearchResult result;
    std::uint32_t score;  // higher is better
};

// One page of ranked hits. A cursor names the page after this one; 0 means there is none.
struct SearchPage {
    std::vector<SearchHit> hits;
    std::uint64_t next_cursor = 0;
    std::size_t total = 0;  // ranked hits within the window the page was cut from
    bool stale = false;     // the cursor was made before the catalog last changed
};

struct SearchStats {
    std::size_t entries = 0;
    std::size_t tokens = 0;        // distinct indexed words
    std::size_t grams = 0;         // distinct grams of those words
    std::size_t postings = 0;      // (word, entry) pairs
    std::uint32_t generation = 0;  // changes whenever the catalog's content does
};

enum class InsertOutcome : std::uint8_t { Inserted, Replaced, Unchanged, Refused };

// Lower case, accents removed, every run of characters that are neither letters nor digits
// turned into one space, trimmed.
[[nodiscard]] std::string normalize_search_text(std::string_view text);
// Distinct words of a normalised text, in first-seen order.
[[nodiscard]] std::vector<std::string> index_tokens(std::string_view normalized);
// Distinct two-character grams of each word padded with a space on both sides; they find
// words within a small edit distance of a misspelt query word.
[[nodiscard]] std::vector<std::string> index_grams(std::string_view normalized);

class SearchCatalog {
  public:
    explicit SearchCatalog(std::string name);

    [[nodiscard]] const std::string& name() const { return m_name; }

    // Stores the entry under key. Refused: an empty key, a result without an action address,
    // or one whose resource differs from the key. An entry equal to the stored one is left
    // alone; a different one replaces it.
    InsertOutcome insert(std::string_view key, std::string_view indexed_text, SearchResult result);
    // Removes the entry's words from the postings; returns whether the key was present.
    bool remove_postings(std::string_view key);

    // Ranked hits of every query word (as a whole word, a prefix of a word, or within one
    // or two edits of a word). The ranking keeps the best `window` hits; the page holds up
    // to `page_size` of them starting where `cursor` points (0: the first page).
    [[nodiscard]] SearchPage query_page(std::string_view query, std::uint64_t cursor, std::size_t window,
                                        std::size_t page_size) const;

    [[nodiscard]] SearchStats stats() const;
    // Whether a cursor was made by this catalog since its last change (0 always is).
    [[nodiscard]] bool cursor_is_current(std::uint64_t cursor) const;

  private:
    struct Entry {
        std::string key;
        std::string normalized;
        std::vector<std::uint32_t> tokens;  // word ids
        SearchResult result;
        bool live = false;
    };

    std::uint32_t intern_token(const std::string& token);
    void release_token(std::uint32_t token);
    [[nodiscard]] std::vector<std::pair<std::uint32_t, std::uint32_t>> matching_tokens(
        std::string_view word) const;

    std::string m_name;
    std::vector<Entry> m_entries;  // slots; removed entries stay dead
    std::unordered_map<std::string, std::uint32_t> m_slots;
    std::map<std::string, std::uint32_t, std::less<>> m_token_ids;  // sorted for prefix search
    std::vector<std::string> m_token_text;
    std::vector<std::vector<std::uint32_t>> m_postings;  // token id to entry slots, ascending
    std::unordered_map<std::string, std::vector<std::uint32_t>> m_gram_tokens;
    std::vector<std::uint32_t> m_free_tokens;
    std::size_t m_live_entries = 0;
    std::size_t m_posting_count = 0;
    std::uint32_t m_generation = 1;
};

// What an application hands to the toolkit's search surface.
class SearchProvider {
  public:
    virtual ~SearchProvider() = default;
    [[nodiscard]] virtual std::string name() const = 0;
    [[nodiscard]] virtual SearchStats stats() const = 0;
    [[nodiscard]] virtual bool cursor_is_current(std::uint64_t cursor) const = 0;
    // The first page of up to limit hits (at most 256).
    [[nodiscard]] virtual SearchPage search(std::string_view query,
                                            std::optional<std::size_t> limit) const = 0;
    [[nodiscard]] virtual SearchPage query_page(std::string_view query, std::uint64_t cursor,
                                                std::size_t window, std::size_t page_size) const = 0;
    // Runs the result's action; an error text when it cannot.
    [[nodiscard]] virtual std::optional<std::string> open(const ActionAddress& address) = 0;
};

}  // namespace orvu_ui::search

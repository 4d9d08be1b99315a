#pragma once

// The application's entries in the toolkit's search: workspaces, channels, categories,
// messages and people, each under its resource address.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/chat/doc/channel_cache.hpp"
#include "apps/chat/doc/records.hpp"
#include "orvu_ui/search.hpp"

namespace orvu::chat {

inline constexpr std::uint8_t search_tag_conversation = 83;  // channel and message results
inline constexpr std::size_t search_max_results = 256;
inline constexpr std::size_t search_snippet_chars = 96;

// The snapshot lists the catalog is built from.
struct SearchSnapshot {
    std::vector<Workspace> workspaces;
    std::vector<Channel> channels;
    std::vector<Category> categories;
    MessageLists inbox_messages;
    std::vector<Person> all_people;
};

[[nodiscard]] orvu_ui::search::SearchCatalog build_search_catalog(const SearchSnapshot& snapshot);

// One entry of the catalog: its key (the resource address), the text its words come from
// and the result shown. The whole build and the incremental index make the same entries.
struct SearchEntry {
    std::string key;
    std::string indexed;
    orvu_ui::search::SearchResult result;
};
[[nodiscard]] SearchEntry workspace_search_entry(const Workspace& workspace);
[[nodiscard]] SearchEntry channel_search_entry(const Channel& channel, std::string_view workspace_name);
[[nodiscard]] SearchEntry category_search_entry(const Category& category, std::string_view workspace_name);
[[nodiscard]] SearchEntry message_search_entry(const Message& message, const Channel& channel,
                                               std::string_view author_name, std::string_view workspace_name);
[[nodiscard]] SearchEntry person_search_entry(const Person& person);

// The first 96 characters of the trimmed text; the attachment's name, or "Attachment",
// when the trimmed text is empty.
[[nodiscard]] std::string message_snippet(const Message& message);

// A provider named "Chat" over a copy of the lists as they were when it was made.
class ChatSearchProvider final : public orvu_ui::search::SearchProvider {
  public:
    using OpenHandler = std::function<std::optional<std::string>(const orvu_ui::search::ActionAddress&)>;

    ChatSearchProvider(SearchSnapshot snapshot, OpenHandler on_open);

    [[nodiscard]] std::string name() const override { return "Chat"; }
    [[nodiscard]] orvu_ui::search::SearchStats stats() const override { return m_catalog.stats(); }
    [[nodiscard]] bool cursor_is_current(std::uint64_t cursor) const override {
        return m_catalog.cursor_is_current(cursor);
    }
    [[nodiscard]] orvu_ui::search::SearchPage search(std::string_view query,
                                                     std::optional<std::size_t> limit) const override;
    [[nodiscard]] orvu_ui::search::SearchPage query_page(std::string_view query, std::uint64_t cursor,
                                                         std::size_t window,
                                                         std::size_t page_size) const override {
        return m_catalog.query_page(query, cursor, window, page_size);
    }
    [[nodiscard]] std::optional<std::string> open(const orvu_ui::search::ActionAddress& address) override;

    [[nodiscard]] const SearchSnapshot& snapshot() const { return m_snapshot; }

  private:
    SearchSnapshot m_snapshot;
    orvu_ui::search::SearchCatalog m_catalog;
    OpenHandler m_on_open;
};

}  // namespace orvu::chat

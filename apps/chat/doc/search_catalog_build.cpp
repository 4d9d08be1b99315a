/*
 * Turns chat records into search catalog entries. Each builder makes a key of the form
 * "chat.<kind>:<id>", the text whose words are indexed and the result shown. build_search_catalog
 * inserts entries for a whole snapshot, looking up workspace, channel and author names by id.
 * ChatSearchProvider keeps the snapshot and the catalog built from it, answers searches and page
 * queries from that catalog, and hands opening a result to the caller's handler.
 */
#include "apps/chat/doc/search_catalog_build.hpp"

#include <algorithm>
#include <string_view>
#include <unordered_map>

namespace orvu::chat {

using orvu_ui::search::ActionAddress;
using orvu_ui::search::SearchCatalog;
using orvu_ui::search::SearchResult;

namespace {

constexpr std::string_view speaker = "\U0001F50A";

// ASCII whitespace only; bytes of multi-byte UTF-8 characters never match, so trim leaves
// non-ASCII spaces in place.
bool is_white(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && is_white(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_white(text.back())) text.remove_suffix(1);
    return text;
}

// Counts UTF-8 characters by their lead bytes (any byte not of the form 10xxxxxx). It stops at the
// lead byte of character count+1, so the last kept character keeps all its continuation bytes.
// Example: "héllo" with count 2 gives "hé", three bytes.
std::string first_chars(std::string_view text, std::size_t count) {
    std::size_t end = 0;
    std::size_t seen = 0;
    while (end < text.size()) {
        if ((static_cast<unsigned char>(text[end]) & 0xC0) != 0x80) {
            if (seen == count) break;
            ++seen;
        }
        ++end;
    }
    return std::string(text.substr(0, end));
}

SearchResult result(std::string section, std::string title, std::optional<std::string> subtitle,
                    std::string key, std::uint8_t tag = SearchResult::unset_tag) {
    SearchResult r;
    r.section = std::move(section);
    r.title = std::move(title);
    r.subtitle = std::move(subtitle);
    // Every result opens through the action "open" at the entry's key.
    r.action = ActionAddress{std::move(key), "open"};
    r.tag = tag;
    return r;
}

template <class Record>
std::unordered_map<std::string_view, const Record*> index_by_id(const std::vector<Record>& records) {
    std::unordered_map<std::string_view, const Record*> index;
    // try_emplace keeps the first record of a duplicated id. Keys view the records' own id
    // strings, so the map is usable only while the vector stays unchanged.
    for (const Record& record : records) index.try_emplace(record.id, &record);
    return index;
}

}  // namespace

std::string message_snippet(const Message& message) {
    std::string_view text = trim(message.text);
    if (!text.empty()) return first_chars(text, search_snippet_chars);
    if (message.attachment) return message.attachment->name();
    return "Attachment";
}

SearchEntry workspace_search_entry(const Workspace& workspace) {
    std::string key = "chat.workspace:" + workspace.id;
    return {key, workspace.name, result("Workspaces", workspace.name, "Workspace", key)};
}

SearchEntry channel_search_entry(const Channel& channel, std::string_view workspace_name) {
    std::string key = "chat.channel:" + channel.id;
    std::string w(workspace_name);
    std::string title = std::string(channel.is_voice ? speaker : "#") + channel.name;
    // A topic of only whitespace counts as none, but a shown topic keeps its untrimmed text.
    std::string subtitle = trim(channel.topic).empty() ? w : w + " \u00B7 " + channel.topic;
    std::string indexed = channel.name + " " + channel.topic + " " + w;
    return {key, std::move(indexed),
            result("Conversations", std::move(title), std::move(subtitle), key, search_tag_conversation)};
}

SearchEntry category_search_entry(const Category& category, std::string_view workspace_name) {
    std::string key = "chat.category:" + category.id;
    std::string w(workspace_name);
    std::string subtitle = w + " \u00B7 " + (category.collapsed ? "collapsed" : "expanded");
    return {key, category.name + " " + w, result("Categories", category.name, std::move(subtitle), key)};
}

SearchEntry message_search_entry(const Message& message, const Channel& channel, std::string_view author_name,
                                 std::string_view workspace_name) {
    std::string key = "chat.message:" + message.id;
    std::string a(author_name);
    std::string subtitle = a + " \u00B7 " + (channel.is_voice ? std::string(speaker) : "#") + channel.name +
                           " \u00B7 " + std::string(workspace_name);
    std::string indexed =
        a + " " + message.text + " " + (message.attachment ? message.attachment->name() : "");
    return {key, std::move(indexed),
            result("Messages", message_snippet(message), std::move(subtitle), key, search_tag_conversation)};
}

SearchEntry person_search_entry(const Person& person) {
    std::string key = "chat.person:" + person.id;
    return {key, person.name + " " + person.id,
            result("People", person.name, person.is_agent ? "Agent" : "Person", key)};
}

SearchCatalog build_search_catalog(const SearchSnapshot& snapshot) {
    SearchCatalog catalog("Chat");
    auto workspaces = index_by_id(snapshot.workspaces);
    auto channels = index_by_id(snapshot.channels);
    auto people = index_by_id(snapshot.all_people);
    // An id with no workspace in the snapshot shows as "Workspace".
    auto workspace_name = [&](std::string_view id) -> std::string {
        auto found = workspaces.find(id);
        return found == workspaces.end() ? "Workspace" : found->second->name;
    };
    auto add = [&](SearchEntry entry) {
        (void)catalog.insert(entry.key, entry.indexed, std::move(entry.result));
    };

    for (const Workspace& workspace : snapshot.workspaces) add(workspace_search_entry(workspace));
    for (const Channel& channel : snapshot.channels)
        add(channel_search_entry(channel, workspace_name(channel.workspace)));
    for (const Category& category : snapshot.categories)
        add(category_search_entry(category, workspace_name(category.workspace)));
    // Messages in a channel absent from the snapshot are skipped, and an author absent from
    // all_people is shown by id.
    snapshot.inbox_messages.for_each([&](const Message& message) {
        auto channel = channels.find(message.channel);
        if (channel == channels.end()) return;
        auto author = people.find(message.author);
        std::string a = author == people.end() ? message.author : author->second->name;
        add(message_search_entry(message, *channel->second, a, workspace_name(channel->second->workspace)));
    });
    for (const Person& person : snapshot.all_people) add(person_search_entry(person));
    return catalog;
}

// m_snapshot is declared before m_catalog, so the catalog is built from the moved-in member and
// not from the moved-from parameter.
ChatSearchProvider::ChatSearchProvider(SearchSnapshot snapshot, OpenHandler on_open)
    : m_snapshot(std::move(snapshot)),
      m_catalog(build_search_catalog(m_snapshot)),
      m_on_open(std::move(on_open)) {}

orvu_ui::search::SearchPage ChatSearchProvider::search(std::string_view query,
                                                       std::optional<std::size_t> limit) const {
    // Clamps the page to 256 results: no limit or 1000 gives 256, and 10 gives 10. The query
    // always starts at cursor 0 with a window of 256.
    std::size_t page_size = std::min(limit.value_or(search_max_results), search_max_results);
    return m_catalog.query_page(query, 0, search_max_results, page_size);
}

std::optional<std::string> ChatSearchProvider::open(const ActionAddress& address) {
    // Without a handler, this text is returned and nothing is opened.
    if (!m_on_open) return "search results cannot be opened here";
    return m_on_open(address);
}

}  // namespace orvu::chat

#pragma once

// The search catalog kept in step with the document: each update re-indexes only the
// channels whose message list changed (the channel cache hands out the same shared reading
// until a list changes) or whose names shown in results changed, and drops what is gone.

#include <cstddef>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "apps/chat/doc/channel_cache.hpp"
#include "apps/chat/doc/search_catalog_build.hpp"

namespace orvu::chat {

class SearchIndex {
  public:
    SearchIndex() : m_catalog("Chat") {}

    // `messages` answers a channel's current list.
    void update(const std::vector<Workspace>& workspaces, const std::vector<Channel>& channels,
                const std::vector<Category>& categories, const std::vector<Person>& people,
                const std::function<SharedMessages(const Channel&)>& messages);

    [[nodiscard]] const orvu_ui::search::SearchCatalog& catalog() const { return m_catalog; }
    // How many channels the last update re-indexed.
    [[nodiscard]] std::size_t channels_indexed() const { return m_channels_indexed; }

  private:
    struct ChannelSeen {
        SharedMessages list;
        std::string shown;  // what message results show of the channel and its workspace
        std::vector<std::string> keys;
    };

    orvu_ui::search::SearchCatalog m_catalog;
    std::map<std::string, ChannelSeen, std::less<>> m_channels;
    std::set<std::string, std::less<>> m_other_keys;  // workspaces, channels, categories, people
    std::string m_people_seen;                        // every person's id and name
    std::size_t m_channels_indexed = 0;
};

}  // namespace orvu::chat

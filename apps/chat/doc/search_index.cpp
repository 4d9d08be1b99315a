/*
 * Keeps one catalog current across repeated updates. Workspaces, channels, categories and people
 * are reinserted every time. A channel's messages are reinserted only when its list, its name, its
 * workspace name or any person's id or name changed. Keys written by the previous update but not
 * by this one lose their postings, and channels gone from the list drop all their message keys.
 */
#include "apps/chat/doc/search_index.hpp"

#include <unordered_map>

namespace orvu::chat {

void SearchIndex::update(const std::vector<Workspace>& workspaces, const std::vector<Channel>& channels,
                         const std::vector<Category>& categories, const std::vector<Person>& people,
                         const std::function<SharedMessages(const Channel&)>& messages) {
    std::unordered_map<std::string_view, const Workspace*> workspace_by_id;
    for (const Workspace& w : workspaces) workspace_by_id.try_emplace(w.id, &w);
    std::unordered_map<std::string_view, const Person*> person_by_id;
    for (const Person& p : people) person_by_id.try_emplace(p.id, &p);
    auto workspace_name = [&](std::string_view id) -> std::string {
        auto found = workspace_by_id.find(id);
        return found == workspace_by_id.end() ? "Workspace" : found->second->name;
    };

    // The small lists are inserted whole: an unchanged entry is left alone by the catalog.
    std::set<std::string, std::less<>> keys;
    // keys collects every non-message key of this update. m_other_keys holds those of the previous
    // update, and any key absent now has its postings removed.
    auto add = [&](SearchEntry entry) {
        keys.insert(entry.key);
        (void)m_catalog.insert(entry.key, entry.indexed, std::move(entry.result));
    };
    for (const Workspace& w : workspaces) add(workspace_search_entry(w));
    for (const Channel& c : channels) add(channel_search_entry(c, workspace_name(c.workspace)));
    for (const Category& c : categories) add(category_search_entry(c, workspace_name(c.workspace)));
    for (const Person& p : people) add(person_search_entry(p));
    for (const std::string& key : m_other_keys)
        if (!keys.contains(key)) m_catalog.remove_postings(key);
    m_other_keys = std::move(keys);

    // Author names appear in every message result.
    std::string people_seen;
    // The separators keep pairs apart, so renaming, adding, removing or reordering people changes
    // the text and forces every channel to be re-indexed.
    for (const Person& p : people) people_seen += p.id + '\x1f' + p.name + '\x1e';
    bool people_changed = people_seen != m_people_seen;
    m_people_seen = std::move(people_seen);

    m_channels_indexed = 0;
    std::set<std::string_view> present;
    for (const Channel& c : channels) {
        present.insert(c.id);
        SharedMessages list = messages(c);
        // Kind letter, channel name and workspace name: a change in any of them re-indexes just
        // this channel.
        std::string shown =
            std::string(c.is_voice ? "v" : "t") + c.name + '\x1f' + workspace_name(c.workspace);
        auto seen = m_channels.find(c.id);
        // Skipped only when the stored list compares equal to the current one, the shown text
        // matches and people are unchanged.
        if (seen != m_channels.end() && seen->second.list == list && seen->second.shown == shown &&
            !people_changed)
            continue;
        ++m_channels_indexed;
        ChannelSeen next{list, shown, {}};
        std::set<std::string_view> now;
        if (list) {
            next.keys.reserve(list->messages.size());
            for (const Message& m : list->messages) {
                auto author = person_by_id.find(m.author);
                std::string a = author == person_by_id.end() ? m.author : author->second->name;
                SearchEntry entry = message_search_entry(m, c, a, workspace_name(c.workspace));
                next.keys.push_back(entry.key);
                (void)m_catalog.insert(entry.key, entry.indexed, std::move(entry.result));
            }
            // now holds views into next.keys and is used only before next is moved.
            for (const std::string& key : next.keys) now.insert(key);
        }
        if (seen != m_channels.end()) {
            // Message keys in the old reading but not in the new one are removed. When there is no
            // list now, every old key goes.
            for (const std::string& key : seen->second.keys)
                if (!now.contains(key)) m_catalog.remove_postings(key);
            seen->second = std::move(next);
        } else {
            m_channels.emplace(c.id, std::move(next));
        }
    }
    // Channels not in this update's list lose all their message postings and their record.
    for (auto it = m_channels.begin(); it != m_channels.end();) {
        if (present.contains(it->first)) {
            ++it;
            continue;
        }
        for (const std::string& key : it->second.keys) m_catalog.remove_postings(key);
        it = m_channels.erase(it);
    }
}

}  // namespace orvu::chat

/*
 * Caches what each channel's message list yields, so repeated questions need not reread every
 * message. Each channel name maps to an entry bound to the list object it was built from, holding
 * an id summary and a message snapshot, each stamped with the list's revision when it was built. A
 * lookup resolves the list, resets the entry if the list object changed, and rebuilds only the
 * stale part. forget_missing drops entries whose list is gone or was replaced.
 */
#include "apps/chat/doc/channel_cache.hpp"

#include <algorithm>

#include "apps/chat/doc/record_readers.hpp"

namespace orvu::chat {

namespace {

// Returned for a channel without a list, so summary always has a reference to give.
const ChannelSummary no_summary;

// One empty snapshot, created once and shared by every channel that has no list.
SharedMessages no_messages() {
    static const SharedMessages empty = std::make_shared<const ChannelMessages>();
    return empty;
}

std::optional<ObjId> list_of(const Document& doc, std::string_view channel) {
    auto all = map_at(doc, ObjId::root(), root_key::messages);
    if (!all) return std::nullopt;
    return list_at(doc, *all, channel);
}

// Reads the messages of `list` that `summary` has not seen. When the list changed other than
// by growing at the end (an edit, a reaction, a delete, a merge that inserted in between),
// everything is read again.
void summarise(const Document& doc, ObjId list, ChannelSummary& summary) {
    std::vector<ChannelSummary::Seen> now;
    now.reserve(doc.length(list));
    doc.for_each_element_ref(list, [&](size_t, const automerge::ValueRef& value) {
        if (value.object_type == automerge::ObjType::Map)
            now.push_back(ChannelSummary::Seen{value.object, doc.revision(value.object)});
    });
    // Resuming needs an unchanged prefix: if seen holds 3 messages and now has 5 whose first 3
    // match in object and revision, only indices 3 and 4 are read. Any mismatch, or a shorter
    // list, restarts at 0.
    std::size_t start = summary.seen.size();
    if (start > now.size() || !std::equal(summary.seen.begin(), summary.seen.end(), now.begin())) {
        summary = ChannelSummary{};
        start = 0;
    }
    summary.ids.reserve(now.size());
    // Two keys of every message: resolved once, they are found by number.
    auto id_key = doc.find_key("id");
    auto parent_key = doc.find_key("parent");
    for (std::size_t i = start; i < now.size(); ++i) {
        ObjId message = now[i].message;
        if (auto id = id_key ? doc.get_ref(message, *id_key) : std::nullopt)
            if (auto text = id->str()) summary.ids.emplace(*text);
        auto parent = parent_key ? doc.get_ref(message, *parent_key) : std::nullopt;
        auto text = parent ? parent->str() : std::nullopt;
        // A missing, non-string or empty parent counts as top-level.
        if (!text || text->empty()) ++summary.top_level;
    }
    summary.seen = std::move(now);
}

SharedMessages read_all(const Document& doc, ObjId list, std::string_view channel) {
    auto read = std::make_shared<ChannelMessages>();
    read->messages.reserve(doc.length(list));
    doc.for_each_element_ref(list, [&](size_t, const automerge::ValueRef& value) {
        if (value.object_type == automerge::ObjType::Map)
            read->messages.push_back(read_message(doc, value.object, channel));
    });
    // Collects authors, reactors and mentioned users; sort and unique then leave each name once,
    // in order.
    std::vector<std::string>& people = read->people;
    for (const Message& message : read->messages) {
        people.push_back(message.author);
        for (const ReactionGroup& group : message.reactions)
            people.insert(people.end(), group.users.begin(), group.users.end());
        for (const Mention& mention : message.mentions) people.push_back(mention.user);
    }
    std::sort(people.begin(), people.end());
    people.erase(std::unique(people.begin(), people.end()), people.end());
    return read;
}

}  // namespace

ChannelCache::Entry* ChannelCache::entry(std::string_view channel, std::optional<ObjId> list) {
    if (!list) return nullptr;
    auto found = m_entries.find(channel);
    if (found == m_entries.end()) found = m_entries.emplace(std::string(channel), Entry{}).first;
    Entry& e = found->second;
    if (!(e.list == *list)) {
        // Another list under the same name (written concurrently and merged): start over.
        e = Entry{};
        e.list = *list;
    }
    return &e;
}

const ChannelSummary& ChannelCache::fresh_summary(const Document& doc, Entry& e) {
    std::uint64_t revision = doc.revision(e.list);
    // The summary is refreshed only when the list's revision moved since it was last built.
    if (e.summary_revision != revision) {
        summarise(doc, e.list, e.summary);
        e.summary_revision = revision;
    }
    return e.summary;
}

const ChannelSummary& ChannelCache::summary(const Document& doc, std::string_view channel) {
    Entry* e = entry(channel, list_of(doc, channel));
    return e ? fresh_summary(doc, *e) : no_summary;
}

SharedMessages ChannelCache::messages(const Document& doc, std::string_view channel) {
    Entry* e = entry(channel, list_of(doc, channel));
    if (!e) return no_messages();
    std::uint64_t revision = doc.revision(e->list);
    // Unlike the summary, the snapshot is reread whole on any change; a missing snapshot forces
    // the first read.
    if (e->messages_revision != revision || !e->messages) {
        e->messages = read_all(doc, e->list, channel);
        e->messages_revision = revision;
    }
    return e->messages;
}

bool ChannelCache::contains_message_id(const Document& doc, std::string_view id) {
    auto all = map_at(doc, ObjId::root(), root_key::messages);
    if (!all) return false;
    bool found = false;
    doc.for_each_entry_ref(*all, [&](std::string_view channel, const automerge::ValueRef& value) {
        if (found || value.object_type != automerge::ObjType::List) return;
        // entry cannot return null here, since the list is known; each channel's summary is
        // refreshed only as it is checked, and after a hit the rest are skipped.
        found = fresh_summary(doc, *entry(channel, value.object)).ids.contains(id);
    });
    return found;
}

void ChannelCache::forget_missing(const Document& doc) {
    auto all = map_at(doc, ObjId::root(), root_key::messages);
    std::erase_if(m_entries, [&](const auto& item) {
        // An entry stays only while its name still resolves to the same list object.
        auto list = all ? list_at(doc, *all, item.first) : std::nullopt;
        return !list || !(*list == item.second.list);
    });
}

// Copies every message into one vector in for_each's order, reserving m_size places first.
std::vector<Message> MessageLists::flatten() const {
    std::vector<Message> out;
    out.reserve(m_size);
    for_each([&](const Message& message) { out.push_back(message); });
    return out;
}

}  // namespace orvu::chat

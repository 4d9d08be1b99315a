#include "apps/chat/doc/queries.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <tuple>

#include "apps/chat/doc/record_readers.hpp"
#include "apps/chat/doc/time_helpers.hpp"

namespace orvu::chat {

std::int64_t top_level_count(const Document& doc, std::string_view channel) {
    auto all = map_at(doc, ObjId::root(), root_key::messages);
    if (!all) return 0;
    auto list = list_at(doc, *all, channel);
    if (!list) return 0;
    // Only "parent" matters here, so the messages are not read in full.
    std::int64_t count = 0;
    doc.for_each_element_ref(*list, [&](size_t, const automerge::ValueRef& value) {
        if (value.object_type != automerge::ObjType::Map) return;
        auto parent = doc.get_ref(value.object, "parent");
        auto text = parent ? parent->str() : std::nullopt;
        if (!text || text->empty()) ++count;
    });
    return count;
}

std::int64_t read_position(const Document& doc, std::string_view channel, std::string_view person) {
    auto read = map_at(doc, ObjId::root(), root_key::read);
    if (!read) return 0;
    auto mine = map_at(doc, *read, person);
    if (!mine) return 0;
    return std::max<std::int64_t>(0, int_or_zero(doc, *mine, channel));
}

std::uint32_t unread_count(const Document& doc, std::string_view channel, std::string_view person) {
    return chat::unread_count(top_level_count(doc, channel), read_position(doc, channel, person));
}

void fill_unread_counts(const Document& doc, std::span<Channel> channels, std::string_view person) {
    for (Channel& channel : channels) channel.unread = unread_count(doc, channel.id, person);
}

std::uint64_t total_unread(std::span<const Channel> channels) {
    std::uint64_t total = 0;
    for (const Channel& channel : channels)
        if (__builtin_add_overflow(total, std::uint64_t{channel.unread}, &total))
            return std::numeric_limits<std::uint64_t>::max();
    return total;
}

std::vector<Message> inbox_messages(const Document& doc, std::span<const Channel> channels) {
    std::vector<Message> inbox;
    // Sized up front: growing a vector of messages moves every one of them again.
    if (auto all = map_at(doc, ObjId::root(), root_key::messages)) {
        std::size_t total = 0;
        for (const Channel& channel : channels)
            if (auto list = list_at(doc, *all, channel.id)) total += doc.length(*list);
        inbox.reserve(total);
    }
    for (const Channel& channel : channels) append_messages(doc, channel.id, inbox);
    return inbox;
}

VoiceRosters voice_rosters(const Document& doc, std::span<const Channel> channels,
                           std::string_view selected_workspace) {
    VoiceRosters rosters;
    for (const Channel& channel : channels) {
        if (channel.workspace != selected_workspace || !channel.is_voice) continue;
        auto roster = read_voice_participants(doc, channel.id);
        if (!roster.empty()) rosters.insert_or_assign(channel.id, std::move(roster));
    }
    return rosters;
}

namespace {

void add_message_people(std::set<std::string, std::less<>>& ids, const Message& message) {
    ids.insert(message.author);
    for (const ReactionGroup& group : message.reactions) ids.insert(group.users.begin(), group.users.end());
    for (const Mention& mention : message.mentions) ids.insert(mention.user);
}

}  // namespace

std::vector<Person> participants(const Document& doc, std::span<const Channel> channels,
                                 std::string_view selected_workspace, const Person& local,
                                 std::span<const std::string> identity_aliases, const VoiceRosters& rosters) {
    std::vector<Message> messages;
    for (const Channel& channel : channels) {
        if (channel.workspace != selected_workspace) continue;
        append_messages(doc, channel.id, messages);
    }
    return participants_of(doc, channels, messages, selected_workspace, local, identity_aliases, rosters);
}

std::vector<Person> participants_of(const Document& doc, std::span<const Channel> channels,
                                    std::span<const Message> messages, std::string_view selected_workspace,
                                    const Person& local, std::span<const std::string> identity_aliases,
                                    const VoiceRosters& rosters) {
    std::set<std::string, std::less<>> ids;
    ids.insert(local.id);
    ids.insert(identity_aliases.begin(), identity_aliases.end());
    std::set<std::string_view> in_workspace;
    for (const Channel& channel : channels)
        if (channel.workspace == selected_workspace) in_workspace.insert(channel.id);
    for (const Message& message : messages)
        if (in_workspace.contains(message.channel)) add_message_people(ids, message);
    for (const auto& [channel, roster] : rosters)
        for (const VoiceParticipant& participant : roster) ids.insert(participant.user);

    auto is_local = [&](std::string_view id) {
        return id == local.id ||
               std::find(identity_aliases.begin(), identity_aliases.end(), id) != identity_aliases.end();
    };
    std::vector<Person> people;
    bool local_listed = false;
    for (Person& person : read_people(doc)) {
        if (!ids.contains(person.id)) continue;
        local_listed = local_listed || is_local(person.id);
        people.push_back(std::move(person));
    }
    if (!local_listed) {
        Person me = local;
        me.status = PersonStatus::Online;
        me.is_agent = false;
        people.push_back(std::move(me));
    }
    std::stable_sort(people.begin(), people.end(), [](const Person& a, const Person& b) {
        return std::tie(a.name, a.id) < std::tie(b.name, b.id);
    });
    return people;
}

}  // namespace orvu::chat

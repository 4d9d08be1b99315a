#include "apps/chat/doc/queries.hpp"

#include <algorithm>
#include <limits>
#include <set>
#include <tuple>

#include "apps/chat/doc/record_readers.hpp"
#include "apps/chat/doc/time_helpers.hpp"

namespace orvu::chat {

std::int64_t top_level_count(const Document& doc, std::string_view channel) {
    ChannelCache cache;
    return cache.summary(doc, channel).top_level;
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
    ChannelCache cache;
    fill_unread_counts(cache, doc, channels, person);
}

void fill_unread_counts(ChannelCache& cache, const Document& doc, std::span<Channel> channels,
                        std::string_view person) {
    for (Channel& channel : channels)
        channel.unread = chat::unread_count(cache.summary(doc, channel.id).top_level,
                                            read_position(doc, channel.id, person));
}

std::uint64_t total_unread(std::span<const Channel> channels) {
    std::uint64_t total = 0;
    for (const Channel& channel : channels)
        if (__builtin_add_overflow(total, std::uint64_t{channel.unread}, &total))
            return std::numeric_limits<std::uint64_t>::max();
    return total;
}

std::vector<Message> inbox_messages(const Document& doc, std::span<const Channel> channels) {
    ChannelCache cache;
    return inbox_messages(cache, doc, channels).flatten();
}

MessageLists inbox_messages(ChannelCache& cache, const Document& doc, std::span<const Channel> channels) {
    MessageLists inbox;
    for (const Channel& channel : channels) inbox.append(cache.messages(doc, channel.id));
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

std::vector<Person> participants(const Document& doc, std::span<const Channel> channels,
                                 std::string_view selected_workspace, const Person& local,
                                 std::span<const std::string> identity_aliases, const VoiceRosters& rosters) {
    ChannelCache cache;
    return participants(cache, doc, channels, selected_workspace, local, identity_aliases, rosters);
}

std::vector<Person> participants(ChannelCache& cache, const Document& doc, std::span<const Channel> channels,
                                 std::string_view selected_workspace, const Person& local,
                                 std::span<const std::string> identity_aliases, const VoiceRosters& rosters) {
    std::set<std::string, std::less<>> ids;
    ids.insert(local.id);
    ids.insert(identity_aliases.begin(), identity_aliases.end());
    for (const Channel& channel : channels) {
        if (channel.workspace != selected_workspace) continue;
        const auto& people = cache.messages(doc, channel.id)->people;
        ids.insert(people.begin(), people.end());
    }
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

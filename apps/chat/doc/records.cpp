/*
 * Converts channel kinds and person statuses between enum values and the texts used by the
 * document and by chat actions, and orders reaction groups and voice rosters for display.
 */
#include "apps/chat/doc/records.hpp"

#include <algorithm>
#include <tuple>

#include "apps/chat/json/decode.hpp"

namespace orvu::chat {

namespace {
// Indexed by the enum's numeric value, so the order must follow ChannelKind: Text at 0, Voice at
// 1.
constexpr std::string_view channel_kind_names[] = {"Text", "Voice"};
}

std::string_view channel_kind_name(ChannelKind kind) {
    return channel_kind_names[static_cast<std::size_t>(kind)];
}

std::string_view channel_kind_text(ChannelKind kind) {
    return kind == ChannelKind::Voice ? "voice" : "text";
}

// Matching is exact: "Text" or " voice" gives nullopt.
std::optional<ChannelKind> parse_channel_kind_text(std::string_view text) {
    if (text == "text") return ChannelKind::Text;
    if (text == "voice") return ChannelKind::Voice;
    return std::nullopt;
}

json::Value to_json(ChannelKind kind) {
    return json::Value(channel_kind_name(kind));
}

Result<void> read_json(const json::Value& value, ChannelKind& out) {
    // read_unit_variant yields a position in channel_kind_names, which is cast back to the enum.
    // On error it returns before out is assigned.
    out =
        static_cast<ChannelKind>(TRY(json::read_unit_variant(value, "enum ChannelKind", channel_kind_names)));
    return {};
}

PersonStatus parse_person_status(std::string_view text) {
    if (text == "idle") return PersonStatus::Idle;
    if (text == "dnd") return PersonStatus::Dnd;
    if (text == "offline") return PersonStatus::Offline;
    return PersonStatus::Online;
}

std::string_view person_status_text(PersonStatus status) {
    switch (status) {
        case PersonStatus::Idle:
            return "idle";
        case PersonStatus::Dnd:
            return "dnd";
        case PersonStatus::Offline:
            return "offline";
        case PersonStatus::Online:
            break;
    }
    // Online, and any value outside the four named cases, ends up here.
    return "online";
}

void order_reaction_groups(std::vector<ReactionGroup>& groups) {
    // Stable, so that groups equal in both keys keep their stored order.
    std::stable_sort(groups.begin(), groups.end(), [](const ReactionGroup& a, const ReactionGroup& b) {
        // Example: {"b", 3 users}, {"a", 1 user}, {"c", 3 users} sorts to b, c, a.
        if (a.users.size() != b.users.size()) return a.users.size() > b.users.size();
        return a.emoji < b.emoji;  // std::string compares bytes as unsigned char
    });
}

void order_roster(std::vector<VoiceParticipant>& roster) {
    std::stable_sort(roster.begin(), roster.end(), [](const VoiceParticipant& a, const VoiceParticipant& b) {
        // false sorts before true, so negating talking puts talkers first; e.g. amy (silent), bob
        // (talking), cat (talking) becomes bob, cat, amy.
        return std::tuple(!a.talking, std::string_view(a.user)) <
               std::tuple(!b.talking, std::string_view(b.user));
    });
}

}  // namespace orvu::chat

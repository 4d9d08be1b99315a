#pragma once

// What the application sees of the workspace. These records exist only as the result of
// reading the document; they have no JSON form of their own.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/doc/wire_records.hpp"

namespace orvu::chat {

// One entry of the workspace rail.
struct Workspace {
    std::string id;
    std::string name;
    std::string glyph;  // short text drawn in the rail tile
    std::uint64_t color_idx;
    std::uint32_t order;  // ascending among workspaces

    bool operator==(const Workspace&) const = default;
};

// A sidebar heading that groups channels of one workspace.
struct Category {
    std::string id;
    std::string workspace;
    std::string name;
    std::uint32_t order;  // ascending among the workspace's categories
    bool collapsed;

    bool operator==(const Category&) const = default;
};

enum class ChannelKind { Text, Voice };

// "Text" / "Voice", as chat actions write the kind.
[[nodiscard]] std::string_view channel_kind_name(ChannelKind kind);
// "text" / "voice", as the document stores it.
[[nodiscard]] std::string_view channel_kind_text(ChannelKind kind);
[[nodiscard]] std::optional<ChannelKind> parse_channel_kind_text(std::string_view text);

json::Value to_json(ChannelKind kind);
Result<void> read_json(const json::Value& value, ChannelKind& out);

struct Channel {
    std::string id;
    std::string workspace;
    std::string category;  // empty when the channel is in no category
    std::string name;
    std::string topic;
    std::uint32_t order;   // ascending among channels of the same workspace and category
    std::uint32_t unread;  // derived by the unread query; never stored
    bool is_voice;
    bool archived;

    bool operator==(const Channel&) const = default;
};

enum class PersonStatus { Online, Idle, Dnd, Offline };

// Every text but "idle", "dnd" and "offline" reads as Online, the empty text included.
[[nodiscard]] PersonStatus parse_person_status(std::string_view text);
[[nodiscard]] std::string_view person_status_text(PersonStatus status);

struct Person {
    std::string id;
    std::string name;
    std::string initials;  // drawn in the avatar
    std::uint64_t color_idx;
    PersonStatus status;
    bool is_agent;

    bool operator==(const Person&) const = default;
};

struct EditRecord {
    std::int64_t ts;   // seconds since the Unix epoch when the edit was made
    std::string text;  // the text before that edit

    bool operator==(const EditRecord&) const = default;
};

struct ReactionGroup {
    std::string emoji;
    std::vector<std::string> users;  // person ids, each once, in stored order

    bool operator==(const ReactionGroup&) const = default;
};

// Orders groups by number of users, most first, then by emoji in ascending byte order.
void order_reaction_groups(std::vector<ReactionGroup>& groups);

struct Message {
    std::string id;
    std::string channel;
    std::string author;  // person id
    std::int64_t ts;     // seconds since the Unix epoch when the message was sent
    std::string text;
    bool edited;
    bool pinned;
    std::optional<std::string> parent;  // thread root, for replies
    std::vector<EditRecord> history;    // oldest edit first
    std::vector<ReactionGroup> reactions;
    std::vector<Mention> mentions;
    std::optional<ResourceRef> reference;
    std::optional<Attachment> attachment;
    std::optional<AgentWork> work;

    bool operator==(const Message&) const = default;
};

// One user's entry in the call roster of a voice channel.
struct VoiceParticipant {
    std::string user;
    std::optional<std::string> ticket;  // absent when the stored text is empty
    bool talking;
    bool muted;
    bool deafened;
    bool audio_only;
    bool sharing;

    bool operator==(const VoiceParticipant&) const = default;
};

// Orders a roster with talking participants first, then by user id ascending.
void order_roster(std::vector<VoiceParticipant>& roster);

}  // namespace orvu::chat

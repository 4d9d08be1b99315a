#pragma once

// The rules the main view follows, as pure functions: author groups, display names, day
// labels, the composer's height, scrolling, people ordering and the nouns that count them.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/doc/queries.hpp"
#include "apps/chat/doc/records.hpp"

namespace chat {

using orvu::chat::Channel;
using orvu::chat::Message;
using orvu::chat::Person;

// The fixed "now" of screenshots, and the clock's value when it reads before the epoch.
inline constexpr int64_t reference_time = 1782477600;  // 2026-06-26 12:40:00 UTC
inline constexpr int64_t group_gap_seconds = 300;

// Indexes into `messages` of the top-level messages, grouped by author: a message joins
// the group when the author matches and it is at most 300 seconds from the group's last.
[[nodiscard]] std::vector<std::vector<size_t>> author_groups(std::span<const Message> messages);

// "You" for the local user and its aliases; the person's name when known and not blank;
// else "Someone (" + four characters after the id's last "@" or ":" + ")".
[[nodiscard]] std::string display_name(std::string_view author, std::span<const Person> people,
                                       std::string_view local_id, std::span<const std::string> aliases);
[[nodiscard]] bool is_local_author(std::string_view author, std::string_view local_id,
                                   std::span<const std::string> aliases);

// "Today", "Yesterday" or "{d} days ago" for the first message relative to `now`.
[[nodiscard]] std::string day_label(std::optional<int64_t> first_message_ts, int64_t now);

// Whole seconds now: the system clock, or the reference time when it reads before 1970.
[[nodiscard]] int64_t clock_now_seconds();

// Stored times are UTC seconds; what a person reads is their wall clock. The time shifted by
// the local zone's offset at that moment (daylight saving included) when `local`, else
// unchanged (screenshots stay in UTC so they do not depend on the machine). A time the C
// library cannot place keeps its UTC value.
[[nodiscard]] int64_t wall_clock_seconds(int64_t ts, bool local);

// clamp(76 + max(text_height − 19, 0), 76, 200), logical pixels.
[[nodiscard]] double composer_height(double text_height);

// The list's scroll state and the paint step that keeps it consistent.
struct ScrollState {
    double from_bottom = 0;  // offset upward from the newest message
    double last_content_height = 0;
    bool stick_to_bottom = true;
    bool reveal_pending = false;
};

// One paint's scroll step: follows content growth while scrolled up, performs a pending
// reveal (row middle at the viewport middle), clamps, and sets stickiness.
// `reveal_row` is the revealed row's top and height within the content, when found.
void scroll_step(ScrollState& state, double content_height, double viewport_height,
                 std::optional<std::pair<double, double>> reveal_row);
// Where the content's top lies relative to the viewport's top for the current offset.
[[nodiscard]] double content_top(const ScrollState& state, double content_height, double viewport_height);

struct Member {
    Person person;
    std::optional<std::string> voice_channel;  // name of the call the person is in
};

// People with their call, stably sorted by rank (in a call first, then status) and name.
[[nodiscard]] std::vector<Member> ordered_members(std::span<const Person> people,
                                                  const orvu::chat::VoiceRosters& rosters,
                                                  std::span<const Channel> channels);

// "person"/"people", or "collaborator"/"collaborators" when any of the people is an agent.
[[nodiscard]] std::string people_noun(std::span<const Person> people, uint64_t count);

// The inbox badge: the count, or "99+" above 99; empty for none.
[[nodiscard]] std::string inbox_badge_text(uint64_t total_unread);

// "Online", "Idle", "Do not disturb", "Offline".
[[nodiscard]] std::string_view status_label(orvu::chat::PersonStatus status);

}  // namespace chat

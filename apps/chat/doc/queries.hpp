#pragma once

// Views derived from the document and from the snapshot lists: read positions, unread
// counts, the inbox, call rosters and participants. None of them is stored.

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/doc/channel_cache.hpp"
#include "apps/chat/doc/doc_access.hpp"
#include "apps/chat/doc/records.hpp"

namespace orvu::chat {

using VoiceRosters = std::map<std::string, std::vector<VoiceParticipant>, std::less<>>;

// Messages of the channel's list without a parent.
[[nodiscard]] std::int64_t top_level_count(const Document& doc, std::string_view channel);
// The person's read marker for the channel; 0 when absent, not a number or negative.
[[nodiscard]] std::int64_t read_position(const Document& doc, std::string_view channel,
                                         std::string_view person);
// Top-level count minus read position, 0 when not positive, at most the largest u32.
[[nodiscard]] std::uint32_t unread_count(const Document& doc, std::string_view channel,
                                         std::string_view person);
// Fills in the unread count of every channel for the person.
void fill_unread_counts(const Document& doc, std::span<Channel> channels, std::string_view person);
// The same, re-reading only the channels whose lists changed since the cache last saw them.
void fill_unread_counts(ChannelCache& cache, const Document& doc, std::span<Channel> channels,
                        std::string_view person);
// The sum of the channels' unread counts, saturating (the inbox badge).
[[nodiscard]] std::uint64_t total_unread(std::span<const Channel> channels);

// Every channel's messages in list order, channels in the given order.
[[nodiscard]] std::vector<Message> inbox_messages(const Document& doc, std::span<const Channel> channels);
// The same, sharing each channel's list with the cache.
[[nodiscard]] MessageLists inbox_messages(ChannelCache& cache, const Document& doc,
                                          std::span<const Channel> channels);

// Non-empty rosters of the voice channels of the workspace.
[[nodiscard]] VoiceRosters voice_rosters(const Document& doc, std::span<const Channel> channels,
                                         std::string_view selected_workspace);

// Who takes part in the workspace: authors, reactors and mentioned people of its channels,
// everyone in its calls, and the local user (built from local when the document has no
// entry for it or its aliases). Sorted by name, then id.
[[nodiscard]] std::vector<Person> participants(const Document& doc, std::span<const Channel> channels,
                                               std::string_view selected_workspace, const Person& local,
                                               std::span<const std::string> identity_aliases,
                                               const VoiceRosters& rosters);
// The same, re-reading only the channels whose lists changed since the cache last saw them.
[[nodiscard]] std::vector<Person> participants(ChannelCache& cache, const Document& doc,
                                               std::span<const Channel> channels,
                                               std::string_view selected_workspace, const Person& local,
                                               std::span<const std::string> identity_aliases,
                                               const VoiceRosters& rosters);

}  // namespace orvu::chat

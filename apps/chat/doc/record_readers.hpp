#pragma once

// Reading records out of the workspace document. Nothing here fails: a missing or mistyped
// key reads as its default, an entry that is not a map is skipped, and the JSON texts other
// peers stored are parsed with bounded size and depth, anything else reading as absent.

#include <optional>
#include <string_view>
#include <vector>

#include "apps/chat/doc/doc_access.hpp"
#include "apps/chat/doc/records.hpp"

namespace orvu::chat {

// JSON texts stored in the document are at most this long; longer ones read as absent.
inline constexpr std::size_t max_stored_json_bytes = 1 << 20;

// By order ascending, equal orders in key order.
[[nodiscard]] std::vector<Workspace> read_workspaces(const Document& doc);
[[nodiscard]] std::vector<Category> read_categories(const Document& doc);
// Unread counts are 0 here; the unread query fills them in.
[[nodiscard]] std::vector<Channel> read_channels(const Document& doc);
// In key order.
[[nodiscard]] std::vector<Person> read_people(const Document& doc);
// In list order; empty when the channel has no list.
[[nodiscard]] std::vector<Message> read_messages(const Document& doc, std::string_view channel);
// The same, appended to out: gathering many channels then moves no message twice.
void append_messages(const Document& doc, std::string_view channel, std::vector<Message>& out);
// Talking first, then by user id.
[[nodiscard]] std::vector<VoiceParticipant> read_voice_participants(const Document& doc,
                                                                    std::string_view channel);
[[nodiscard]] bool is_seeded(const Document& doc);

[[nodiscard]] Workspace read_workspace(const Document& doc, ObjId map, std::string_view id);
[[nodiscard]] Category read_category(const Document& doc, ObjId map, std::string_view id);
[[nodiscard]] Channel read_channel(const Document& doc, ObjId map, std::string_view id);
[[nodiscard]] Person read_person(const Document& doc, ObjId map, std::string_view id);
[[nodiscard]] Message read_message(const Document& doc, ObjId map, std::string_view channel);
[[nodiscard]] VoiceParticipant read_participant(const Document& doc, ObjId map, std::string_view user);

// Parts of a message map.
[[nodiscard]] std::vector<ReactionGroup> read_reactions(const Document& doc, ObjId message);
// Spans that do not lie within text on character boundaries are dropped; the rest come
// sorted by start, without overlaps.
[[nodiscard]] std::vector<Mention> read_mentions(const Document& doc, ObjId message, std::string_view text);
[[nodiscard]] std::optional<Attachment> read_attachment(const Document& doc, ObjId message);
// The same, given the list or map itself.
[[nodiscard]] std::vector<ReactionGroup> read_reaction_list(const Document& doc, ObjId list);
[[nodiscard]] std::vector<Mention> read_mention_list(const Document& doc, ObjId list, std::string_view text);
[[nodiscard]] std::optional<Attachment> read_attachment_map(const Document& doc, ObjId attachment);
// The message's "work": a map in the current or an older form, or the JSON text of a whole
// AgentWork.
[[nodiscard]] std::optional<AgentWork> read_work(const Document& doc, ObjId message);
[[nodiscard]] std::optional<AgentWork> read_work_map(const Document& doc, ObjId work);

// "legacy_step_" + key for a legacy step key (exactly eight ASCII digits), else the key.
[[nodiscard]] bool is_legacy_step_key(std::string_view key);
[[nodiscard]] std::string step_id_for_key(std::string_view key);

// Decodes a JSON text from the document: nullopt when too long, too deep or not a T.
template <class T>
[[nodiscard]] std::optional<T> decode_stored(std::string_view text);

// The JSON text of an optional AgentReasoning; null, unparsable or too long read as none.
[[nodiscard]] std::optional<AgentReasoning> decode_stored_reasoning(std::string_view text);

// A message's "parent": absent when empty or missing.
[[nodiscard]] std::optional<std::string> read_parent(const Document& doc, ObjId message);

}  // namespace orvu::chat

#include "apps/chat/json/decode.hpp"

namespace orvu::chat {

template <class T>
std::optional<T> decode_stored(std::string_view text) {
    if (text.size() > max_stored_json_bytes) return std::nullopt;
    auto decoded = json::decode<T>(text);
    if (decoded.is_error()) return std::nullopt;
    return decoded.release_value();
}

}  // namespace orvu::chat

#pragma once

// Applying chat actions to the workspace document. Applying is forgiving: an action that
// names something absent, or that would change nothing, writes nothing and succeeds. The
// one failure is an object that cannot be created, which is our bug, not the user's.

#include <optional>
#include <string>
#include <string_view>

#include "apps/chat/actions/chat_action.hpp"
#include "apps/chat/doc/channel_cache.hpp"
#include "apps/chat/doc/doc_access.hpp"
#include "apps/chat/doc/records.hpp"

namespace orvu::chat {

// Writes the action's change. Rejected sends and no-ops succeed; an error means an object
// could not be created and the action is only partly applied.
Result<void> apply_chat_action(Document& doc, const ChatAction& action);
// The same, with the cache that makes a send's id check cost one channel's re-reading
// instead of every message's; keep one per document (or per registry) across actions.
Result<void> apply_chat_action(Document& doc, const ChatAction& action, ChannelCache& cache);

// Whether a send would be written: the message rules, plus the channel exists, the id is new
// in the whole document and a parent found in the channel is not itself a reply. Callers
// check before dispatching so that a refused send keeps the user's text.
Result<void> check_send(const Document& doc, const ChatAction::SendMessage& send);
Result<void> check_send(const Document& doc, const ChatAction::SendMessage& send, ChannelCache& cache);

// True when any channel's list holds a message with this id.
[[nodiscard]] bool message_exists(const Document& doc, std::string_view id);
// The first map in the channel's list whose "id" is id.
[[nodiscard]] std::optional<ObjId> find_message(const Document& doc, std::string_view channel,
                                                std::string_view id);
// One more than the largest order among the channels of that workspace and category, 0 when
// there are none. Saturates at the largest u32.
[[nodiscard]] std::uint32_t next_channel_order(const Document& doc, std::string_view workspace,
                                               std::string_view category);
[[nodiscard]] std::uint32_t next_category_order(const Document& doc, std::string_view workspace);

// Appends a message to the channel's list unless its id exists anywhere; returns the id.
// Besides what a send writes, it writes the record's reactions (one entry per user),
// history, "edited" and agent work; the demo seed uses those.
Result<std::string> insert_message(Document& doc, std::string_view channel, const Message& message);

}  // namespace orvu::chat

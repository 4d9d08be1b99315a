/*
 * Turns each chat action into writes on the workspace document, dispatching on the action's
 * variant to one apply overload per kind. Messages are maps in a per-channel list under the
 * messages root, found by a linear scan on "id"; channels, categories, users, read markers and
 * call rosters are keyed maps under their own root keys. A send is checked separately so that a
 * refused send writes nothing, and the cached entry point differs only in how that check tests an
 * id for uniqueness. Several overloads compare before writing so that a repeated action adds
 * nothing.
 */
#include "apps/chat/doc/apply_action.hpp"

#include <algorithm>
#include <limits>
#include <vector>

#include "apps/chat/doc/agent_work_writer.hpp"
#include "apps/chat/doc/message_validity.hpp"
#include "apps/chat/doc/record_readers.hpp"
#include "apps/chat/doc/record_writers.hpp"
#include "apps/chat/json/encode.hpp"
#include "orvu_ui/doc.hpp"

namespace orvu::chat {

namespace {

// Where a message sits: its channel list, its index there (which a delete needs) and the message
// map itself.
struct Located {
    ObjId list;
    std::size_t index;
    ObjId message;
};

// Scans the channel's list in order and returns the first map whose "id" equals id. A missing
// messages root, a missing channel list or no match gives nullopt, and the cost grows with the
// channel's length.
std::optional<Located> locate_message(const Document& doc, std::string_view channel, std::string_view id) {
    auto all = map_at(doc, ObjId::root(), root_key::messages);
    if (!all) return std::nullopt;
    auto list = list_at(doc, *all, channel);
    if (!list) return std::nullopt;
    std::size_t length = doc.length(*list);
    for (std::size_t i = 0; i < length; ++i) {
        auto message = map_at(doc, *list, i);
        if (message && read_string(doc, *message, "id") == id) return Located{*list, i, *message};
    }
    return std::nullopt;
}

// The insert behind "SendMessage" and the seeds, once the id is known to be new.
Result<void> write_message(Document& doc, std::string_view channel, const Message& message);

// A collection entry is acted on only when it exists as a map.
std::optional<ObjId> entry_at(const Document& doc, std::string_view collection, std::string_view id) {
    auto map = map_at(doc, ObjId::root(), collection);
    if (!map) return std::nullopt;
    return map_at(doc, *map, id);
}

// The order after the largest one seen: none gives 0, 4 gives 5, and the u32 maximum stays at the
// maximum instead of wrapping to 0.
std::uint32_t one_more(std::optional<std::uint32_t> largest) {
    if (!largest) return 0;
    if (*largest == std::numeric_limits<std::uint32_t>::max()) return *largest;
    return *largest + 1;
}

// Appends a new map at the end of the list and turns a document failure into this module's error.
Result<ObjId> append_map(Document& doc, ObjId list) {
    auto created = doc.insert_object(list, doc.length(list), automerge::ObjType::Map);
    if (created.is_error()) return document_error(created.error());
    return created.value();
}

Result<ObjId> create_object(Document& doc, ObjId parent, std::string_view key, automerge::ObjType type) {
    auto created = doc.put_object(parent, key, type);
    if (created.is_error()) return document_error(created.error());
    return created.value();
}

// Sets the text object's content through orvu_ui's diffed splice and maps its failure to a
// document error.
Result<void> replace_text(Document& doc, ObjId text, std::string_view content) {
    auto spliced = orvu_ui::doc::splice_text_diffed(doc, text, content);
    if (spliced.is_error()) return document_error(spliced.error());
    return {};
}

// Reaches the user's entry through voice, then the channel's roster, then the user, creating each
// level only when it is missing.
Result<ObjId> ensure_roster_entry(Document& doc, std::string_view channel, std::string_view user) {
    ObjId voice = TRY(ensure_map(doc, ObjId::root(), root_key::voice));
    ObjId roster = TRY(ensure_map(doc, voice, channel));
    return ensure_map(doc, roster, user);
}

// Writes a new "attachment" map whose "kind" names the variant. Every kind gets "name" and "blob",
// images and videos get "w" and "h", and videos and files get "size"; so a video gets all five
// fields and a file gets neither size in pixels.
Result<void> write_attachment(Document& doc, ObjId message, const Attachment& attachment) {
    ObjId map = TRY(create_object(doc, message, "attachment", automerge::ObjType::Map));
    std::visit(
        [&](const auto& variant) {
            using T = std::decay_t<decltype(variant)>;
            if constexpr (std::is_same_v<T, Attachment::Image>) {
                put_string(doc, map, "kind", "image");
            } else if constexpr (std::is_same_v<T, Attachment::Video>) {
                put_string(doc, map, "kind", "video");
            } else {
                put_string(doc, map, "kind", "file");
            }
            put_string(doc, map, "name", variant.name);
            put_string(doc, map, "blob", variant.blob);
            if constexpr (!std::is_same_v<T, Attachment::File>) {
                put_int(doc, map, "w", variant.w);
                put_int(doc, map, "h", variant.h);
            }
            if constexpr (!std::is_same_v<T, Attachment::Image>)
                put_int(doc, map, "size", static_cast<std::int64_t>(variant.size));
        },
        attachment.variant);
    return {};
}

// --- Messages ---

// `checked` is check_send's verdict: a refused send writes nothing.
Result<void> send_message(Document& doc, const ChatAction::SendMessage& send, const Result<void>& checked) {
    // A refusal is reported only by check_send itself; here it only means that nothing is written.
    if (checked.is_error()) return {};
    Message message{};
    message.id = send.id;
    message.author = send.author;
    message.ts = send.ts;
    message.text = send.text;
    message.parent = send.parent;
    message.attachment = send.attachment;
    message.mentions = send.mentions;
    message.reference = send.reference;
    // check_send has just ruled out an existing id; scanning again would double the cost.
    TRY(write_message(doc, send.channel, message));
    return {};
}

// The uncached path: the id check walks every message of every channel.
Result<void> apply(Document& doc, const ChatAction::SendMessage& send) {
    return send_message(doc, send, check_send(doc, send));
}

Result<void> apply(Document& doc, const ChatAction::EditMessage& edit) {
    // Text over the limit makes the edit a no-op; it is not truncated.
    if (edit.text.size() > max_message_text_bytes) return {};
    auto found = locate_message(doc, edit.channel, edit.id);
    if (!found) return {};
    std::string current = read_text(doc, found->message, "text").value_or(std::string());
    // An edit to identical text writes no history entry and leaves "edited" as it is.
    if (current == edit.text) return {};
    ObjId history = TRY(ensure_list(doc, found->message, "history"));
    // The history entry keeps the text being replaced, stamped with the edit's time, so "history"
    // holds earlier versions and "text" holds the latest.
    ObjId entry = TRY(append_map(doc, history));
    put_int(doc, entry, "ts", edit.ts);
    put_string(doc, entry, "text", current);
    ObjId text = TRY(ensure_text(doc, found->message, "text"));
    TRY(replace_text(doc, text, edit.text));
    put_bool(doc, found->message, "edited", true);
    return {};
}

Result<void> apply(Document& doc, const ChatAction::DeleteMessage& del) {
    auto found = locate_message(doc, del.channel, del.id);
    // Only the first message with this id is removed, and the result of the delete is ignored.
    if (found) (void)doc.delete_index(found->list, found->index);
    return {};
}

Result<void> apply(Document& doc, const ChatAction::AddReaction& add) {
    auto found = locate_message(doc, add.channel, add.msg);
    if (!found) return {};
    ObjId reactions = TRY(ensure_list(doc, found->message, "reactions"));
    std::size_t length = doc.length(reactions);
    // One reaction per emoji and user: an existing pair makes the add a no-op.
    for (std::size_t i = 0; i < length; ++i) {
        auto entry = map_at(doc, reactions, i);
        if (entry && read_string(doc, *entry, "emoji") == add.emoji &&
            read_string(doc, *entry, "user") == add.user)
            return {};
    }
    ObjId entry = TRY(append_map(doc, reactions));
    put_string(doc, entry, "emoji", add.emoji);
    put_string(doc, entry, "user", add.user);
    return {};
}

Result<void> apply(Document& doc, const ChatAction::RemoveReaction& remove) {
    auto found = locate_message(doc, remove.channel, remove.msg);
    if (!found) return {};
    auto reactions = list_at(doc, found->message, "reactions");
    if (!reactions) return {};
    // Two devices of one person can react at once; every copy goes so that one removal undoes it.
    for (std::size_t i = doc.length(*reactions); i-- > 0;) {
        auto entry = map_at(doc, *reactions, i);
        if (entry && read_string(doc, *entry, "emoji") == remove.emoji &&
            read_string(doc, *entry, "user") == remove.user)
            (void)doc.delete_index(*reactions, i);
    }
    return {};
}

Result<void> apply(Document& doc, const ChatAction::PinMessage& pin) {
    if (auto found = locate_message(doc, pin.channel, pin.msg))
        put_bool_if_changed(doc, found->message, "pinned", pin.pinned);
    return {};
}

// --- Channels and categories ---

Result<void> apply(Document& doc, const ChatAction::CreateChannel& create) {
    // A new channel goes after all existing siblings of its workspace and category.
    std::uint32_t order = next_channel_order(doc, create.workspace, create.category);
    return put_channel(doc, create.id, create.workspace, create.category, create.name, "", create.kind,
                       order);
}

Result<void> apply(Document& doc, const ChatAction::CreateCategory& create) {
    return put_category(doc, create.id, create.workspace, create.name,
                        next_category_order(doc, create.workspace));
}

Result<void> apply(Document& doc, const ChatAction::RenameCategory& rename) {
    if (auto entry = entry_at(doc, root_key::categories, rename.id))
        put_string(doc, *entry, "name", rename.name);
    return {};
}

Result<void> apply(Document& doc, const ChatAction::DeleteCategory& del) {
    auto entry = entry_at(doc, root_key::categories, del.id);
    if (!entry) return {};
    // Every channel of the deleted category moves to category "" of its workspace, at the end. For
    // example, with "" holding orders 0 to 2, moved channels at orders 0 and 1 get 3 and 4.
    for (const Channel& channel : read_channels(doc)) {
        if (channel.category != del.id) continue;
        auto map = entry_at(doc, root_key::channels, channel.id);
        if (!map) continue;
        // Each move sees the previous ones, so the moved channels keep their relative order.
        std::uint32_t order = next_channel_order(doc, channel.workspace, "");
        put_string(doc, *map, "category", "");
        put_int(doc, *map, "order", order);
    }
    // The category entry goes only after its channels have been moved.
    if (auto categories = map_at(doc, ObjId::root(), root_key::categories))
        (void)doc.delete_key(*categories, del.id);
    return {};
}

Result<void> apply(Document& doc, const ChatAction::SetCategoryCollapsed& collapse) {
    if (auto entry = entry_at(doc, root_key::categories, collapse.id))
        put_bool(doc, *entry, "collapsed", collapse.collapsed);
    return {};
}

Result<void> apply(Document& doc, const ChatAction::ReorderChannel& reorder) {
    std::vector<Channel> channels = read_channels(doc);
    auto self =
        std::find_if(channels.begin(), channels.end(), [&](const Channel& c) { return c.id == reorder.id; });
    if (self == channels.end()) return {};
    // Siblings share the channel's workspace and category; only among them does up or down have a
    // meaning.
    std::vector<Channel> siblings;
    for (const Channel& channel : channels)
        if (channel.workspace == self->workspace && channel.category == self->category)
            siblings.push_back(channel);
    // read_channels already sorted by order with key order among equals.
    auto position = static_cast<std::size_t>(
        std::find_if(siblings.begin(), siblings.end(), [&](const Channel& c) { return c.id == reorder.id; }) -
        siblings.begin());
    // Up swaps with the previous sibling, down with the next; the first channel moving up or the
    // last moving down is a no-op.
    std::size_t neighbour = 0;
    if (reorder.up) {
        if (position == 0) return {};
        neighbour = position - 1;
    } else {
        if (position + 1 >= siblings.size()) return {};
        neighbour = position + 1;
    }
    auto own_map = entry_at(doc, root_key::channels, siblings[position].id);
    auto other_map = entry_at(doc, root_key::channels, siblings[neighbour].id);
    if (!own_map || !other_map) return {};
    // The two channels trade their stored order values. For example, orders 2 and 5 become 5 and
    // 2, and every other sibling keeps its own.
    put_int(doc, *own_map, "order", siblings[neighbour].order);
    put_int(doc, *other_map, "order", siblings[position].order);
    return {};
}

Result<void> apply(Document& doc, const ChatAction::RenameChannel& rename) {
    if (auto entry = entry_at(doc, root_key::channels, rename.id))
        put_string(doc, *entry, "name", rename.name);
    return {};
}

Result<void> apply(Document& doc, const ChatAction::DeleteChannel& del) {
    // The id goes from channels, messages, voice and drafts, each only where that root is a map
    // holding the key, so the channel's messages, call roster and drafts go with it.
    for (std::string_view root :
         {root_key::channels, root_key::messages, root_key::voice, root_key::drafts}) {
        auto map = doc.get(ObjId::root(), root);
        if (map && map->object_type == automerge::ObjType::Map && doc.get(map->object, del.id))
            (void)doc.delete_key(map->object, del.id);
    }
    return {};
}

Result<void> apply(Document& doc, const ChatAction::ArchiveChannel& archive) {
    if (auto entry = entry_at(doc, root_key::channels, archive.id))
        put_bool_if_changed(doc, *entry, "archived", archive.archived);
    return {};
}

// --- Read markers and agents ---

Result<void> apply(Document& doc, const ChatAction::MarkRead& mark) {
    // Compare first so that an unchanged marker does not even create the maps.
    std::int64_t stored = 0;
    // A missing read map, user map or channel key reads as 0, so any positive count is written.
    if (auto read = map_at(doc, ObjId::root(), root_key::read))
        if (auto mine = map_at(doc, *read, mark.user)) stored = int_or_zero(doc, *mine, mark.channel);
    // A marker only moves forward: a mark-read built before more messages were read (a
    // resource action kept for later, a late peer) must not make them unread again.
    if (mark.count <= stored) return {};
    ObjId read = TRY(ensure_map(doc, ObjId::root(), root_key::read));
    ObjId mine = TRY(ensure_map(doc, read, mark.user));
    put_int(doc, mine, mark.channel, mark.count);
    return {};
}

// A person is an agent only when their users entry is a map with "agent" set to true; unknown
// people are not agents.
bool is_agent(const Document& doc, std::string_view person) {
    auto entry = entry_at(doc, root_key::users, person);
    return entry && bool_or_false(doc, *entry, "agent");
}

Result<void> apply(Document& doc, const ChatAction::SetAgentWork& set) {
    auto found = locate_message(doc, set.channel, set.msg);
    if (!found) return {};
    // Work and words go only onto an agent's own messages; anyone else's message is not
    // theirs to speak through.
    if (!is_agent(doc, string_or_empty(doc, found->message, "author"))) return {};
    // Work is written only when it differs from what is read back, and write_agent_work then
    // writes only the keys that changed.
    std::optional<AgentWork> current = read_work(doc, found->message);
    if (!current || *current != set.work) TRY(write_agent_work(doc, found->message, set.work));
    // Words fill a message only while its text is still empty, and only when they are non-empty
    // and within the message size limit; text that is already there is kept.
    if (set.say && !set.say->empty() && set.say->size() <= max_message_text_bytes) {
        auto text = text_at(doc, found->message, "text");
        if (text && doc.text(*text).empty()) TRY(replace_text(doc, *text, *set.say));
    }
    return {};
}

// --- Calls ---

Result<void> apply(Document& doc, const ChatAction::JoinCall& join) {
    ObjId entry = TRY(ensure_roster_entry(doc, join.channel, join.user));
    // A "talking" key marks a user already in the roster; joining again keeps their current flags
    // instead of resetting them.
    if (doc.get(entry, "talking")) return {};
    // A new entry starts with all five flags false.
    for (std::string_view flag : {"talking", "muted", "deafened", "audio_only", "sharing"})
        put_bool(doc, entry, flag, false);
    return {};
}

Result<void> apply(Document& doc, const ChatAction::LeaveCall& leave) {
    auto voice = map_at(doc, ObjId::root(), root_key::voice);
    if (!voice) return {};
    auto roster = map_at(doc, *voice, leave.channel);
    // Leaving removes the user's whole roster entry, the ticket included.
    if (roster && doc.get(*roster, leave.user)) (void)doc.delete_key(*roster, leave.user);
    return {};
}

Result<void> apply(Document& doc, const ChatAction::SetCallState& state) {
    // Sets these four flags without comparing; "sharing" is left to SetScreenShare.
    ObjId entry = TRY(ensure_roster_entry(doc, state.channel, state.user));
    put_bool(doc, entry, "talking", state.talking);
    put_bool(doc, entry, "muted", state.muted);
    put_bool(doc, entry, "deafened", state.deafened);
    put_bool(doc, entry, "audio_only", state.audio_only);
    return {};
}

Result<void> apply(Document& doc, const ChatAction::SetScreenShare& share) {
    ObjId entry = TRY(ensure_roster_entry(doc, share.channel, share.user));
    put_bool_if_changed(doc, entry, "sharing", share.sharing);
    return {};
}

Result<void> apply(Document& doc, const ChatAction::SetCallTicket& ticket) {
    ObjId entry = TRY(ensure_roster_entry(doc, ticket.channel, ticket.user));
    // Writes only when the ticket differs.
    put_string_if_changed(doc, entry, "ticket", ticket.ticket);
    return {};
}

}  // namespace

// --- Public entry points ---

Result<void> apply_chat_action(Document& doc, const ChatAction& action) {
    // Each alternative goes to the apply overload for its type.
    return std::visit([&](const auto& variant) { return apply(doc, variant); }, action.variant);
}

Result<void> apply_chat_action(Document& doc, const ChatAction& action, ChannelCache& cache) {
    return std::visit(
        [&]<class T>(const T& variant) -> Result<void> {
            // Only a send uses the cache; every other action is applied exactly as without it.
            if constexpr (std::is_same_v<T, ChatAction::SendMessage>)
                return send_message(doc, variant, check_send(doc, variant, cache));
            else
                return apply(doc, variant);
        },
        action.variant);
}

namespace {

template <class Exists>
Result<void> check_send_with(const Document& doc, const ChatAction::SendMessage& send, Exists&& exists) {
    // The checks run in this order, so the first one to fail names the reason: the channel, then
    // the message rules on id, text and attachment, then a new id, then the parent.
    if (!entry_at(doc, root_key::channels, send.channel)) return Error::from("no such channel");
    TRY(check_sent_message(send.id, send.text, send.attachment));
    if (exists(send.id)) return Error::from("a message with this id exists");
    // An absent or empty parent means a top-level message; a parent not found in this channel is
    // not refused.
    if (send.parent && !send.parent->empty()) {
        // Replying to a message that has a parent itself is refused, which keeps threads one level
        // deep.
        if (auto parent = locate_message(doc, send.channel, *send.parent);
            parent && read_parent(doc, parent->message))
            return Error::from("replies cannot have replies");
    }
    return {};
}

}  // namespace

Result<void> check_send(const Document& doc, const ChatAction::SendMessage& send) {
    // Here the id check walks every message in the document.
    return check_send_with(doc, send, [&](std::string_view id) { return message_exists(doc, id); });
}

Result<void> check_send(const Document& doc, const ChatAction::SendMessage& send, ChannelCache& cache) {
    // Here the id check asks the cache, which rereads a channel's ids only after its list has
    // changed.
    return check_send_with(doc, send,
                           [&](std::string_view id) { return cache.contains_message_id(doc, id); });
}

// Every message of every channel is looked at on each send, so this reads in place: no
// value is copied and only "id" is looked up.
bool message_exists(const Document& doc, std::string_view id) {
    auto all = map_at(doc, ObjId::root(), root_key::messages);
    if (!all) return false;
    bool found = false;
    doc.for_each_entry_ref(*all, [&](std::string_view, const automerge::ValueRef& value) {
        // Non-list values under the messages root and non-map elements are skipped; after a match
        // each remaining callback returns at once.
        if (found || value.object_type != automerge::ObjType::List) return;
        doc.for_each_element_ref(value.object, [&](size_t, const automerge::ValueRef& element) {
            if (found || element.object_type != automerge::ObjType::Map) return;
            if (auto stored = doc.get_ref(element.object, "id"))
                if (stored->str() == id) found = true;
        });
    });
    return found;
}

// Same scan as locate_message, keeping only the message map.
std::optional<ObjId> find_message(const Document& doc, std::string_view channel, std::string_view id) {
    auto found = locate_message(doc, channel, id);
    if (!found) return std::nullopt;
    return found->message;
}

std::uint32_t next_channel_order(const Document& doc, std::string_view workspace, std::string_view category) {
    std::optional<std::uint32_t> largest;
    for (const Channel& channel : read_channels(doc))
        if (channel.workspace == workspace && channel.category == category)
            largest = std::max(largest.value_or(0), channel.order);
    return one_more(largest);
}

std::uint32_t next_category_order(const Document& doc, std::string_view workspace) {
    std::optional<std::uint32_t> largest;
    for (const Category& category : read_categories(doc))
        if (category.workspace == workspace) largest = std::max(largest.value_or(0), category.order);
    return one_more(largest);
}

Result<std::string> insert_message(Document& doc, std::string_view channel, const Message& message) {
    // An id already present anywhere returns that id without writing, so seeding twice adds
    // nothing.
    if (message_exists(doc, message.id)) return message.id;
    TRY(write_message(doc, channel, message));
    return message.id;
}

namespace {

Result<void> write_message(Document& doc, std::string_view channel, const Message& message) {
    ObjId all = TRY(ensure_map(doc, ObjId::root(), root_key::messages));
    ObjId list = TRY(ensure_list(doc, all, channel));
    ObjId map = TRY(append_map(doc, list));
    put_string(doc, map, "id", message.id);
    put_string(doc, map, "author", message.author);
    put_int(doc, map, "ts", message.ts);
    // A missing parent is stored as an empty string, which the channel summary counts as
    // top-level.
    put_string(doc, map, "parent", message.parent.value_or(std::string()));
    put_bool(doc, map, "edited", message.edited);
    // "text" is always created as a text object, even for an empty message, so later edits and
    // agent words have a target.
    ObjId text = TRY(create_object(doc, map, "text", automerge::ObjType::Text));
    if (!message.text.empty()) TRY(replace_text(doc, text, message.text));

    ObjId reactions = TRY(create_object(doc, map, "reactions", automerge::ObjType::List));
    // Grouped reactions are stored flat, one map per user, the form that AddReaction and
    // RemoveReaction match on.
    for (const ReactionGroup& group : message.reactions) {
        for (const std::string& user : group.users) {
            ObjId entry = TRY(append_map(doc, reactions));
            put_string(doc, entry, "emoji", group.emoji);
            put_string(doc, entry, "user", user);
        }
    }
    ObjId mentions = TRY(create_object(doc, map, "mentions", automerge::ObjType::List));
    for (const Mention& mention : message.mentions) {
        ObjId entry = TRY(append_map(doc, mentions));
        put_string(doc, entry, "user", mention.user);
        put_int(doc, entry, "start", static_cast<std::int64_t>(mention.start));
        put_int(doc, entry, "len", static_cast<std::int64_t>(mention.len));
        put_bool(doc, entry, "agent", mention.is_agent);
    }
    if (message.reference) put_string(doc, map, "reference", json::encode(*message.reference));
    ObjId history = TRY(create_object(doc, map, "history", automerge::ObjType::List));
    for (const EditRecord& record : message.history) {
        ObjId entry = TRY(append_map(doc, history));
        put_int(doc, entry, "ts", record.ts);
        put_string(doc, entry, "text", record.text);
    }
    // Attachment and agent work come last, each written only when the record has one.
    if (message.attachment) TRY(write_attachment(doc, map, *message.attachment));
    if (message.work) TRY(write_agent_work(doc, map, *message.work));
    return {};
}

}  // namespace

}  // namespace orvu::chat

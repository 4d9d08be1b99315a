// The commands behind clicks, keys and context menus: send, edit, emoji, rename, reactions
// and channel actions. Each change leaves as a chat action after the permission test.

#include <orvu_ui/action_host.hpp>
#include <orvu_ui/clipboard.hpp>

#include <algorithm>

#include "apps/chat/actions/mention_detection.hpp"
#include "apps/chat/app/chat_app.hpp"
#include "apps/chat/doc/apply_action.hpp"
#include "apps/chat/doc/doc_access.hpp"
#include "apps/chat/doc/message_validity.hpp"
#include "apps/chat/sync/sync_host.hpp"
#include "base/random_uuid.hpp"

namespace chat {

namespace oc = orvu::chat;
using oc::ChatAction;

namespace {

// True for an empty string or one made only of ASCII whitespace, e.g. " \n" is blank.
bool blank(std::string_view text) {
    return text.find_first_not_of(" \t\r\n\f\v") == std::string_view::npos;
}

// Strips ASCII whitespace from both ends, e.g. "  general \n" becomes "general"; all-whitespace
// input gives an empty string.
std::string trimmed(std::string_view text) {
    size_t first = text.find_first_not_of(" \t\r\n\f\v");
    if (first == std::string_view::npos) return {};
    size_t last = text.find_last_not_of(" \t\r\n\f\v");
    return std::string(text.substr(first, last - first + 1));
}

}  // namespace

// For example, "c_" followed by a random hex string; the prefix marks the kind of object.
std::string ChatApp::new_id(std::string_view prefix) const {
    return std::string(prefix) + orvu::random_uuid_hex();
}

// Thread focus alone is not enough: with no thread open, the main composer stays active.
bool ChatApp::thread_composer_active() const {
    return m_view.thread_focus && m_view.open_thread.has_value();
}

InputField& ChatApp::active_composer() {
    return thread_composer_active() ? m_view.thread_composer : m_view.composer;
}

std::string ChatApp::active_draft_key() const {
    // A thread draft is keyed by both the channel and the thread root, so each thread keeps its
    // own draft apart from the channel's.
    if (thread_composer_active()) return oc::thread_draft_key(m_view.selected_channel, *m_view.open_thread);
    return m_view.selected_channel;
}

void ChatApp::store_draft(const std::string& key, const std::string& text, orvu_ui::Instant now) {
    // A draft belongs to a conversation; with none selected there is nowhere to keep it.
    if (!m_document || m_view.selected_channel.empty()) return;
    m_drafts.store(*m_document, key, text, now);
}

void ChatApp::flush_drafts() {
    if (m_document) m_drafts.flush_all(*m_document);
}

// Sends the active composer's draft. A waiting text comes first because it is newer than what the
// document holds. The checks run in order: permission and document, blank text, channel, size,
// then the document's own validity. Every refusal returns before dispatch and leaves the draft in
// place.
void ChatApp::send() {
    ViewState& v = m_view;
    if (!can_write() || !m_document) return;
    automerge::Document& doc = *m_document;
    bool thread = thread_composer_active();
    std::string key = active_draft_key();
    const std::string* waiting = m_drafts.waiting(key);
    std::string text = waiting ? *waiting : oc::read_draft(doc, key);
    if (blank(text)) return;

    // A send the document would refuse keeps the draft and says why.
    const oc::Channel* channel = find_channel(v.selected_channel);
    if (v.selected_channel.empty() || !channel) {
        v.status_notice = "Choose a conversation to send this message to.";
        return;
    }
    // The size is counted in bytes, not characters, so multi-byte text reaches the limit sooner.
    if (text.size() > oc::max_message_text_bytes) {
        v.status_notice = "This message is too long to send (" + std::to_string(text.size()) +
                          " bytes; the limit is 65,536). Your text is kept.";
        return;
    }
    // The mention candidates are taken from the snapshot's people, agents included.
    std::vector<oc::MentionCandidate> people;
    people.reserve(m_snapshot.people.size());
    for (const auto& p : m_snapshot.people) people.push_back({p.id, p.name, p.is_agent});
    // The open thread's root is set only for a thread send; a main send has no parent.
    ChatAction::SendMessage message{v.selected_channel,
                                    new_id("m_"),
                                    m_identity.id,
                                    now_seconds(),
                                    text,
                                    thread ? v.open_thread : std::nullopt,
                                    std::nullopt,
                                    oc::detect_mentions(text, people),
                                    std::nullopt};
    // Checking with the same rules the document applies turns a refusal into a visible notice
    // instead of a silent drop.
    if (auto valid = oc::check_send(doc, message, m_channel_cache); valid.is_error()) {
        v.status_notice = "The message was not sent: " + valid.error().message + ". Your text is kept.";
        return;
    }
    // The ids are copied before the action is moved into dispatch, because they are needed
    // afterwards to confirm the message landed.
    std::string channel_id = message.channel;
    std::string id = message.id;
    dispatch(ChatAction{std::move(message)});
    // The draft goes only once the message is in the document.
    if (!oc::find_message(doc, channel_id, id)) {
        v.status_notice = "The message could not be sent. Your text is kept.";
        return;
    }
    // The waiting copy is dropped first so a later flush cannot write the sent text back as a
    // draft. The document draft is then cleared and committed as its own change.
    m_drafts.forget(key);
    (void)oc::clear_draft(doc, key);
    if (doc.pending_ops() > 0) doc.commit(automerge::CommitOptions{"Draft", std::nullopt});
    (thread ? v.thread_composer : v.composer).clear();
    v.status_notice.reset();
    // Only a main-timeline send scrolls to the newest message; a thread send leaves the timeline
    // where it was.
    if (!thread) {
        v.scroll.from_bottom = 0;
        v.scroll.stick_to_bottom = true;
    }
    refresh();
}

void ChatApp::start_edit(std::string_view id) {
    ViewState& v = m_view;
    if (!can_write()) return;
    const oc::Message* m = find_message(id);
    // Only the local user's own messages can be edited, and messages written under any of the
    // user's aliases count too.
    if (!m || !is_local_author(m->author, m_identity.id, m_identity_aliases)) return;
    v.edit_input.set_text(m->text);
    v.editing_message = std::string(id);
    // Until the next paint shows the editor, keys already go to it.
    v.painted.edit_input = true;
    // Opening the editor ends any rename, menu, emoji picker and edit-history popup, so only one
    // inline field is active.
    v.rename_target.reset();
    v.rename_input.clear();
    v.thread_focus = false;
    v.context_menu.reset();
    v.emoji_picker_open = false;
    v.emoji_picker_target.reset();
    v.history_popup_target.reset();
    apply_focus_rule();
}

void ChatApp::save_edit() {
    ViewState& v = m_view;
    if (!can_write() || !v.editing_message) return;
    std::string text = v.edit_input.text();
    // The length check runs before the edit is taken, so a refused edit keeps the editor open.
    if (text.size() > oc::max_message_text_bytes) {
        // The editor stays open with its text; nothing is lost.
        v.status_notice =
            "This edit is too long to save (" + std::to_string(text.size()) + " bytes; the limit is 65,536).";
        return;
    }
    std::string id = *std::exchange(v.editing_message, std::nullopt);
    v.edit_input.clear();
    apply_focus_rule();
    // Blank text closes the editor without dispatching, so the message keeps its old text.
    if (blank(text)) return;
    dispatch(ChatAction{ChatAction::EditMessage{v.selected_channel, id, std::move(text), now_seconds()}});
    refresh();
}

void ChatApp::cancel_edit() {
    m_view.editing_message.reset();
    m_view.edit_input.clear();
    apply_focus_rule();
}

void ChatApp::insert_emoji(std::string_view emoji) {
    ViewState& v = m_view;
    if (!can_write()) return;
    // The editor takes the emoji in preference to the composer, and editor text is never stored as
    // a draft.
    if (v.editing_message) {
        v.edit_input.insert_at_caret(emoji);
        (void)v.edit_input.take_dirty();
        return;
    }
    InputField& input = active_composer();
    std::string before = input.text();
    input.insert_at_caret(emoji);
    (void)input.take_dirty();
    // The draft is stored only when the insertion actually changed the text.
    if (input.text() != before) {
        store_draft(active_draft_key(), input.text(), orvu_ui::Clock::now());
        refresh();
    }
}

void ChatApp::toggle_reaction(std::string_view msg, std::string_view emoji) {
    // The toggle direction comes from whether the local id is among that emoji's users. An unknown
    // message or emoji adds a reaction.
    bool mine = false;
    if (const auto* m = find_message(msg))
        for (const auto& g : m->reactions)
            if (g.emoji == emoji)
                mine = std::find(g.users.begin(), g.users.end(), m_identity.id) != g.users.end();
    std::string channel = m_view.selected_channel;
    if (mine)
        dispatch(ChatAction{
            ChatAction::RemoveReaction{channel, std::string(msg), std::string(emoji), m_identity.id}});
    else
        dispatch(ChatAction{
            ChatAction::AddReaction{channel, std::string(msg), std::string(emoji), m_identity.id}});
    refresh();
}

// A known name wins over a lookup. A channel or category that cannot be found starts the field
// empty.
void ChatApp::start_rename(std::string_view id, RenameKind kind, std::optional<std::string> known_name) {
    ViewState& v = m_view;
    std::string name;
    if (known_name) {
        name = std::move(*known_name);
    } else if (kind == RenameKind::Channel) {
        if (const auto* c = find_channel(id)) name = c->name;
    } else if (const auto* c = find_category(id)) {
        name = c->name;
    }
    // One inline field at a time: an edit in progress ends.
    if (v.editing_message) {
        v.editing_message.reset();
        v.edit_input.clear();
    }
    v.rename_input.set_text(name);
    v.rename_target = std::string(id);
    v.rename_kind = kind;
    v.painted.rename_input = true;
    apply_focus_rule();
}

void ChatApp::commit_rename() {
    ViewState& v = m_view;
    // The target is taken even when nothing is dispatched. An empty trimmed name or missing
    // permission closes the field and leaves the name as it was.
    auto target = std::exchange(v.rename_target, std::nullopt);
    std::string name = trimmed(v.rename_input.text());
    if (target && !name.empty() && can_write()) {
        if (v.rename_kind == RenameKind::Channel)
            dispatch(ChatAction{ChatAction::RenameChannel{*target, name}});
        else
            dispatch(ChatAction{ChatAction::RenameCategory{*target, name}});
    }
    v.rename_input.clear();
    apply_focus_rule();
    refresh();
}

void ChatApp::cancel_rename() {
    m_view.rename_target.reset();
    m_view.rename_input.clear();
    apply_focus_rule();
}

void ChatApp::channel_action(std::string_view id, ChannelActionKind kind) {
    ViewState& v = m_view;
    std::string channel(id);
    switch (kind) {
        case ChannelActionKind::Rename:
            start_rename(channel, RenameKind::Channel);
            break;
        case ChannelActionKind::Delete:
            if (!can_write()) break;
            dispatch(ChatAction{ChatAction::DeleteChannel{channel}});
            // Deleting the selected channel clears the selection; a rename open on it is
            // cancelled.
            if (v.selected_channel == channel) v.selected_channel.clear();
            if (v.rename_target == channel) cancel_rename();
            break;
        case ChannelActionKind::MoveUp:
        case ChannelActionKind::MoveDown:
            if (!can_write()) break;
            dispatch(ChatAction{ChatAction::ReorderChannel{channel, kind == ChannelActionKind::MoveUp}});
            break;
        case ChannelActionKind::ArchiveToggle: {
            if (!can_write()) break;
            const auto* c = find_channel(channel);
            // A channel that cannot be found is archived. Only archiving clears the selection;
            // unarchiving leaves it alone.
            bool archive = !(c && c->archived);
            dispatch(ChatAction{ChatAction::ArchiveChannel{channel, archive}});
            if (archive && v.selected_channel == channel) v.selected_channel.clear();
            break;
        }
    }
    refresh();
}

void ChatApp::run_menu_command(OpenMenu::Subject subject, const std::string& id, int command) {
    ViewState& v = m_view;
    using S = OpenMenu::Subject;
    // Commands 12, 16 and 13 are handled before the permission test, so they work without write
    // access; 12 and 13 only read.
    if (command == 12) {
        // "Copy text" only reads: the message's text as stored, mentions and all.
        if (subject == S::Message)
            if (const auto* m = find_message(id)) orvu_ui::clipboard::set_text(m->text);
        return;
    }
    if (command == 16) {
        if (subject == S::Message) save_attachment(id);
        return;
    }
    if (command == 13) {
        // An invite link is offered only for a workspace, and only when a sync host exists.
        if (subject == S::Workspace && m_sync) {
            auto link = m_sync->invite_link();
            if (link.is_error()) {
                v.status_notice = link.error().message;
            } else {
                orvu_ui::clipboard::set_text(link.value());
                v.status_notice = "Invite link copied. Anyone with it can join this workspace.";
            }
        }
        return;
    }
    if (!can_write()) return;
    switch (command) {
        case 0:
            if (subject == S::Channel) start_rename(id, RenameKind::Channel);
            if (subject == S::Category) start_rename(id, RenameKind::Category);
            break;
        case 1:
            if (subject == S::Channel) channel_action(id, ChannelActionKind::Delete);
            if (subject == S::Category) {
                dispatch(ChatAction{ChatAction::DeleteCategory{id}});
                if (v.rename_target == id) cancel_rename();
            }
            break;
        case 2:
            if (subject == S::Channel) channel_action(id, ChannelActionKind::MoveUp);
            break;
        case 3:
            if (subject == S::Channel) channel_action(id, ChannelActionKind::MoveDown);
            break;
        case 4:
        case 5:
            if (subject == S::Category) {
                // Command 4 makes a text channel and 5 a voice channel, in the selected workspace
                // under category id.
                bool voice = command == 5;
                std::string channel = new_id("c_");
                std::string name = voice ? "New Voice" : "new-channel";
                dispatch(ChatAction{
                    ChatAction::CreateChannel{v.selected_workspace, id, channel, name,
                                              voice ? oc::ChannelKind::Voice : oc::ChannelKind::Text}});
                start_rename(channel, RenameKind::Channel, name);
            }
            break;
        case 6:
            if (subject == S::Workspace) {
                std::string category = new_id("cat_");
                dispatch(ChatAction{ChatAction::CreateCategory{id, category, "New Category"}});
                start_rename(category, RenameKind::Category, "New Category");
            }
            break;
        case 7:
            if (subject == S::Category) {
                const auto* c = find_category(id);
                dispatch(ChatAction{ChatAction::SetCategoryCollapsed{id, c ? !c->collapsed : true}});
            }
            break;
        case 8:
            if (subject == S::Channel) channel_action(id, ChannelActionKind::ArchiveToggle);
            break;
        case 9:
            if (subject == S::Message) start_edit(id);
            break;
        case 10:
            if (subject == S::Message) {
                const auto* m = find_message(id);
                // Pinning flips the current state; a message not in the snapshot is pinned.
                dispatch(ChatAction{ChatAction::PinMessage{v.selected_channel, id, m ? !m->pinned : true}});
            }
            break;
        case 11:
            if (subject == S::Message) {
                // The menu offers it only on your own; a command run another way is held to
                // the same rule.
                const auto* m = find_message(id);
                if (m && !is_local_author(m->author, m_identity.id, m_identity_aliases)) break;
                dispatch(ChatAction{ChatAction::DeleteMessage{v.selected_channel, id}});
                // An edit open on the deleted message is closed.
                if (v.editing_message == id) cancel_edit();
            }
            break;
        case 14:
            if (subject == S::Message) {
                // A reply answers in its root's thread: a thread never hangs off a reply.
                const auto* m = find_message(id);
                if (!m) break;
                // For example, a reply whose parent is m_1 opens thread m_1, while a root message
                // opens its own id.
                v.open_thread = m->parent.value_or(m->id);
                v.thread_focus = true;
                v.details_pane.user_override = true;
                apply_focus_rule();
            }
            break;
        case 15:
            if (subject == S::Message && find_message(id)) {
                v.emoji_picker_open = true;
                v.emoji_picker_target = id;
                v.emoji_picker_anchor = v.pointer;  // where the menu was opened
            }
            break;
        default:
            break;
    }
    refresh();
}

// Walks the snapshot's messages from the end and opens the editor on the first one by the local
// user that fits the active composer. In a thread this means a reply in the open thread; in the
// main timeline, a top-level message. If none fits, nothing happens.
void ChatApp::edit_last_own_message() {
    const auto& messages = m_snapshot.messages;
    bool thread = thread_composer_active();
    for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
        if (!is_local_author(it->author, m_identity.id, m_identity_aliases)) continue;
        bool fits = thread ? it->parent == m_view.open_thread : !it->parent.has_value();
        if (!fits) continue;
        start_edit(it->id);
        return;
    }
}

}  // namespace chat

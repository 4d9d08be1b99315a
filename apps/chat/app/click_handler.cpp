// The click handler: what each hit target does when clicked, activated from the keyboard
// or by an assistive client.

#include <cstdlib>

#include "apps/chat/app/chat_app.hpp"

namespace chat {

namespace oc = orvu::chat;
using oc::ChatAction;

// Closes the open thread and returns the timeline to its bottom with stick-to-bottom on. Changing
// conversation calls this so a thread or a scroll offset from the previous channel does not carry
// over.
void ChatApp::thread_reset() {
    ViewState& v = m_view;
    v.open_thread.reset();
    v.scroll.from_bottom = 0;
    v.scroll.last_content_height = 0;
    v.scroll.stick_to_bottom = true;
    v.thread_focus = false;
}

// Every click first clears the pending reveal, the selected person and the context menu, so any
// click closes them. Each case ends with break rather than return, so the refresh at the end runs
// for every target.
void ChatApp::click(const HitTarget& t) {
    ViewState& v = m_view;
    v.reveal_message.reset();
    v.scroll.reveal_pending = false;
    v.selected_person.reset();
    v.context_menu.reset();

    // The composer controls act on the composer they belong to.
    auto take_side = [&] {
        // A thread-side control takes focus only while a thread is open; with none open, focus is
        // left as it was. A main-side control always takes focus back to the main composer.
        if (t.side == ComposerSide::Thread && v.open_thread)
            v.thread_focus = true;
        else if (t.side == ComposerSide::Main)
            v.thread_focus = false;
    };

    switch (t.tag) {
        // Opening the inbox also closes any open thread.
        case HitTag::Inbox:
            v.inbox_open = true;
            v.open_thread.reset();
            v.thread_focus = false;
            break;
        case HitTag::CurrentContext:
            v.inbox_open = false;
            // Only a change of workspace clears the channel and the thread; returning to the
            // workspace already selected keeps both.
            if (v.return_workspace != v.selected_workspace) {
                v.selected_workspace = v.return_workspace;
                v.selected_channel.clear();
                thread_reset();
            }
            break;
        case HitTag::Channel: {
            const oc::Channel* c = find_channel(t.id);
            // A voice channel joins its call instead of becoming the selected conversation. An id
            // with no channel is still selected, with the workspace left unchanged.
            if (c && c->is_voice) {
                join_call(t.id);
                break;
            }
            if (c) v.selected_workspace = c->workspace;
            v.selected_channel = t.id;
            thread_reset();
            // On narrow layouts, choosing a conversation drops the user's override of the
            // navigation pane.
            if (v.narrow) v.nav_pane.user_override = false;
            refresh();
            // The refresh comes first so the read mark is set against the newly selected channel's
            // content.
            mark_read();
            break;
        }
        case HitTag::VoiceChannel:
            join_call(t.id);
            break;
        case HitTag::StartCall:
            call_command(calls::CallCommand::Start);
            break;
        case HitTag::CallParticipantsToggle:
            call_command(calls::CallCommand::ParticipantsToggle);
            break;
        case HitTag::CallMute:
            call_command(calls::CallCommand::Mute);
            break;
        case HitTag::CallDeafen:
            call_command(calls::CallCommand::Deafen);
            break;
        case HitTag::CallAudioOnly:
            call_command(calls::CallCommand::AudioOnly);
            break;
        case HitTag::CallShareScreen:
            call_command(calls::CallCommand::ShareScreen);
            break;
        case HitTag::CallExpand:
            call_command(calls::CallCommand::Expand);
            break;
        case HitTag::CallLeave:
            call_command(calls::CallCommand::Leave);
            break;
        case HitTag::CategoryToggle:
            // The new collapsed state is the opposite of the current one; a category that cannot
            // be found is collapsed.
            if (can_write()) {
                const oc::Category* c = find_category(t.id);
                dispatch(ChatAction{ChatAction::SetCategoryCollapsed{t.id, c ? !c->collapsed : true}});
            }
            break;
        case HitTag::AddChannel:
            if (can_write()) {
                std::string id = new_id("c_");
                dispatch(ChatAction{
                    ChatAction::CreateChannel{t.second, t.id, id, "new-channel", oc::ChannelKind::Text}});
                start_rename(id, RenameKind::Channel, "new-channel");
            }
            break;
        case HitTag::AddCategory:
            if (can_write()) {
                std::string id = new_id("cat_");
                dispatch(ChatAction{ChatAction::CreateCategory{t.id, id, "New Category"}});
                start_rename(id, RenameKind::Category, "New Category");
            }
            break;
        case HitTag::Reaction:
            // For a reaction chip, t.id is the message and t.second the emoji.
            if (can_write()) toggle_reaction(t.id, t.second);
            break;
        case HitTag::AddReaction:
            v.emoji_picker_open = true;
            // The target marks this picker as a reaction picker: a later EmojiChoice toggles a
            // reaction on this message instead of inserting text.
            v.emoji_picker_target = t.id;
            v.emoji_picker_anchor = t.anchor;
            break;
        case HitTag::OpenThread:
            // Clicking the thread that is already open closes it.
            if (v.open_thread == t.id) {
                v.open_thread.reset();
                v.thread_focus = false;
            } else {
                v.open_thread = t.id;
                v.thread_focus = true;
                v.details_pane.user_override = true;
            }
            break;
        case HitTag::EditHistory:
            v.history_popup_target = t.id;
            v.history_popup_anchor = t.anchor;
            break;
        case HitTag::EditSave:
            save_edit();
            break;
        case HitTag::EditCancel:
            cancel_edit();
            break;
        case HitTag::EmojiChoice: {
            // The target is taken and cleared in one step so it cannot carry over into the next
            // use of the picker. With no target, the emoji goes into the editor or the active
            // composer.
            auto target = std::exchange(v.emoji_picker_target, std::nullopt);
            if (target) {
                if (can_write()) toggle_reaction(*target, t.id);
            } else {
                insert_emoji(t.id);
            }
            v.emoji_picker_open = false;
            break;
        }
        case HitTag::FocusMain:
            v.thread_focus = false;
            break;
        case HitTag::FocusThread:
            v.thread_focus = true;
            break;
        case HitTag::Send:
            // Focus is settled before sending, because send picks the draft and the composer from
            // the thread focus.
            take_side();
            apply_focus_rule();
            send();
            break;
        case HitTag::JumpToLatest:
            v.scroll.from_bottom = 0;
            v.scroll.stick_to_bottom = true;
            break;
        case HitTag::ComposerEmoji:
            if (can_write()) {
                take_side();
                v.emoji_picker_open = true;
                // Clearing the target makes the chosen emoji go into the composer as text.
                v.emoji_picker_target.reset();
                v.emoji_picker_anchor = t.anchor;
            }
            break;
        case HitTag::Attach:
            if (can_write()) {
                take_side();
                open_attachment_tray();
            }
            break;
        case HitTag::AttachPick:
            // The tray closes whether or not the import starts; t.id names the picked file.
            v.attachment_tray_open = false;
            if (v.selected_channel.empty() || !find_channel(v.selected_channel))
                v.status_notice = "Choose a conversation before attaching a file.";
            else
                (void)start_import(v.selected_channel, t.id);
            break;
        case HitTag::CloseThread:
            v.open_thread.reset();
            v.thread_focus = false;
            break;
        case HitTag::ToggleLeftFlap:
            // The override becomes the opposite of the pane's effective state, so one click flips
            // the pane whether or not an override was already set.
            v.nav_pane.user_override = !v.nav_pane.effectively_open();
            break;
        case HitTag::ToggleRightFlap:
            v.details_pane.user_override = !v.details_pane.effectively_open();
            break;
        case HitTag::Dismiss:
            dismiss();
            break;
        case HitTag::OpenPalette:
            open_palette();
            break;
        case HitTag::PaletteRow:
            // The row index travels as decimal text, e.g. "3" runs row 3; text with no leading
            // digits parses to 0.
            if (v.palette.open) palette_run(std::strtoul(t.id.c_str(), nullptr, 10));
            break;
        // These targets do nothing here beyond the shared reset and refresh.
        case HitTag::FocusRename:
        case HitTag::FocusEdit:
        case HitTag::MessageMenu:
        case HitTag::CallDragHandle:
            break;
    }
    refresh();
}

}  // namespace chat

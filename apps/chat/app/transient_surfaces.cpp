// The behaviour of the transient surfaces that the click handler and the screenshot
// scenarios share: opening a context menu and the Dismiss target.

#include "apps/chat/app/chat_app.hpp"
#include "apps/chat/app/emoji_table.hpp"

namespace chat {

void ChatApp::open_context_menu(OpenMenu::Subject subject, std::string id, orvu_ui::Point at) {
    OpenMenu open;
    open.subject = subject;
    open.id = std::move(id);
    switch (subject) {
        case OpenMenu::Subject::Channel:
            open.commands = {1, 8, 0, 2, 3};
            break;
        case OpenMenu::Subject::Category:
            open.commands = {4, 5, 0, 7, 1};
            break;
        case OpenMenu::Subject::Message: {
            // Anyone's message can be answered, reacted to, pinned and copied; only your own
            // can be edited or deleted. A message not read yet (a menu staged before the first
            // frame) gets every entry: editing and deleting check the author again.
            const auto* m = find_message(open.id);
            bool mine = !m || is_local_author(m->author, m_identity.id, m_identity_aliases);
            if (mine)
                open.commands = {9, 10, 12, 14, 15, 11};
            else
                open.commands = {14, 15, 10, 12};
            if (can_save_attachment(open.id)) open.commands.push_back(16);
            break;
        }
        case OpenMenu::Subject::Workspace:
            open.commands = {6};
            if (m_sync) open.commands.push_back(13);
            break;
    }
    for (int command : open.commands) open.menu.push(context_menu_item(command));
    // Before the first layout the bounds are empty and the menu opens where it was asked to;
    // the paint then moves it inside the window.
    open.menu.open_at_clamped(at, m_view.bounds);
    m_view.context_menu = std::move(open);
}

void ChatApp::dismiss() {
    ViewState& v = m_view;
    if (v.palette.open) {
        close_palette();
    } else if (v.attachment_tray_open) {
        v.attachment_tray_open = false;
    } else if (v.emoji_picker_open) {
        v.emoji_picker_open = false;
        v.emoji_picker_target.reset();
    } else if (v.history_popup_target) {
        v.history_popup_target.reset();
    } else if (v.narrow && v.nav_pane.effectively_open()) {
        v.nav_pane.user_override = false;
    } else if (v.medium && v.details_pane.effectively_open()) {
        v.details_pane.user_override = false;
        // The pane is the thread's only place in this mode: a thread left open would come
        // back with the next pane toggle and keep the reply composer's focus meanwhile.
        if (v.open_thread) {
            v.open_thread.reset();
            v.thread_focus = false;
            apply_focus_rule();
        }
    }
}

}  // namespace chat

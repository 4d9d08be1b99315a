// Keys and input-method text: the open context menu first, then the rename and edit
// fields, the shortcuts, keyboard activation, Tab, the active composer and Escape.

#include <orvu_ui/window_close.hpp>

#include "apps/chat/app/chat_app.hpp"

namespace chat {

using orvu_ui::Key;

namespace {

// These tags focus a text field, so Enter and Space on them must reach typing rather than act as a
// click.
bool is_text_target(HitTag tag) {
    return tag == HitTag::FocusMain || tag == HitTag::FocusThread || tag == HitTag::FocusEdit ||
           tag == HitTag::FocusRename;
}

}  // namespace

// Returns whether the event was consumed. The open context menu and palette get the first chance
// at every kind of event; everything else is routed by its type.
bool ChatApp::handle_event(const orvu_ui::Event& event, const orvu_ui::EventContext& context) {
    // Drafts due for writing are flushed on every event, using the event's time, whenever a
    // document is loaded.
    if (m_document) m_drafts.flush_due(*m_document, context.now);
    if (m_view.context_menu) {
        bool handled = false;
        // Routing stops only when the menu router returns true; `handled` then carries the result
        // to report.
        if (route_to_context_menu(event, context, handled)) return handled;
    }
    if (m_view.palette.open && route_to_palette(event, context)) return true;
    if (const auto* key = std::get_if<orvu_ui::KeyEvent>(&event)) {
        // Control+K opens the command palette from anywhere.
        if (key->pressed && key->modifiers.control && !key->modifiers.alt &&
            key->key == orvu_ui::Key::Character && (key->character == "k" || key->character == "K")) {
            open_palette();
            return true;
        }
        // Control+K is checked before route_key, so it opens the palette even while a rename or
        // edit field holds the keys.
        return route_key(*key, context);
    }
    if (std::holds_alternative<orvu_ui::TextInputEvent>(event) ||
        std::holds_alternative<orvu_ui::CompositionEvent>(event))
        return route_text(event, context);
    if (const auto* pointer = std::get_if<orvu_ui::PointerEvent>(&event))
        return route_pointer(*pointer, context);
    if (const auto* wheel = std::get_if<orvu_ui::WheelEvent>(&event)) return route_wheel(*wheel, context);
    // The dropped file's path is handed on, and that call's result is reported.
    if (const auto* drop = std::get_if<orvu_ui::FileDropEvent>(&event)) return drop_file(drop->path);
    return false;
}

// Returns whether routing stops here; the caller reads `handled` only in that case.
bool ChatApp::route_to_context_menu(const orvu_ui::Event& event, const orvu_ui::EventContext& context,
                                    bool& handled) {
    ViewState& v = m_view;
    OpenMenu& open = *v.context_menu;
    auto outcome = open.menu.handle_event(event, context);
    if (outcome.chosen) {
        // Subject and id are copied out because `open` refers into v.context_menu, which the reset
        // below destroys before the command runs.
        OpenMenu::Subject subject = open.subject;
        std::string id = open.id;
        // The menu's chosen index is mapped through this menu's command list; an index past the
        // list becomes -1.
        int command = *outcome.chosen < open.commands.size() ? open.commands[*outcome.chosen] : -1;
        v.context_menu.reset();
        run_menu_command(subject, id, command);
        handled = true;
        return true;
    }
    // The menu may have closed itself without a choice, and its state is then dropped.
    bool closed = !open.menu.is_open();
    if (closed) v.context_menu.reset();
    if (outcome.consumed) {
        handled = true;
        return true;
    }
    // While a menu is open, keys, text and wheel events reach nothing behind it. For pointers,
    // only primary presses and releases are swallowed, so moves and other buttons pass through.
    bool swallow = std::holds_alternative<orvu_ui::KeyEvent>(event) ||
                   std::holds_alternative<orvu_ui::TextInputEvent>(event) ||
                   std::holds_alternative<orvu_ui::CompositionEvent>(event) ||
                   std::holds_alternative<orvu_ui::WheelEvent>(event);
    if (const auto* p = std::get_if<orvu_ui::PointerEvent>(&event))
        swallow = (p->kind == orvu_ui::PointerEvent::Kind::Press ||
                   p->kind == orvu_ui::PointerEvent::Kind::Release) &&
                  p->button == orvu_ui::PointerButton::Primary;
    handled = swallow || closed;
    return swallow;
}

void ChatApp::close_on_request() {
    // Pending drafts are written before the window is asked to close.
    flush_drafts();
    m_close_requested = true;
    orvu_ui::window::request_close();
}

bool ChatApp::composer_accepts_keys() const {
    const ViewState& v = m_view;
    // A composer takes keys only when the user can write and no popup is open.
    if (!can_write() || v.context_menu || v.emoji_picker_open || v.history_popup_target ||
        v.attachment_tray_open)
        return false;
    // The active composer must also have been drawn in the last paint.
    return thread_composer_active() ? v.painted.thread_composer : v.painted.composer;
}

// Always returns true. A submit sends and skips the draft store; otherwise a change is stored
// under the draft key read before the field handled the event.
bool ChatApp::type_into_composer(const orvu_ui::Event& event, const orvu_ui::EventContext& context) {
    InputField& input = active_composer();
    std::string key = active_draft_key();
    input.handle_event(event, context);
    if (input.take_submit()) {
        send();
        return true;
    }
    if (input.take_dirty()) store_draft(key, input.text(), context.now);
    return true;
}

bool ChatApp::route_key(const orvu_ui::KeyEvent& key, const orvu_ui::EventContext& context) {
    ViewState& v = m_view;
    // Key releases are never handled.
    if (!key.pressed) return false;
    // The flag is cleared on each key press, so only a Space press directly before its text event
    // can swallow that text.
    m_swallow_space_text = false;
    orvu_ui::Event event = key;
    const auto& mods = key.modifiers;

    // Control+Q and Control+W close the window, drafts written first.
    if (mods.control && !mods.alt && key.key == Key::Character &&
        (key.character == "q" || key.character == "w")) {
        close_on_request();
        return true;
    }
    // While a rename is active it has priority and consumes every key. It is checked before
    // editing, the shortcuts and the composer.
    if (v.rename_target) {
        if (key.key == Key::Escape) {
            cancel_rename();
            return true;
        }
        // A field that is not on screen takes no keys (nothing typed where it cannot be seen).
        if (!v.painted.rename_input) return true;
        v.rename_input.handle_event(event, context);
        (void)v.rename_input.take_dirty();
        if (v.rename_input.take_submit()) commit_rename();
        return true;
    }
    if (v.editing_message) {
        if (key.key == Key::Escape) {
            cancel_edit();
            return true;
        }
        if (!v.painted.edit_input) return true;
        v.edit_input.handle_event(event, context);
        (void)v.edit_input.take_dirty();
        if (v.edit_input.take_submit()) save_edit();
        return true;
    }
    // Control+End jumps to the newest message and keeps the view there.
    if (mods.control && key.key == Key::End) {
        v.scroll.from_bottom = 0;
        v.scroll.stick_to_bottom = true;
        return true;
    }
    bool activation = key.key == Key::Enter || (key.key == Key::Character && key.character == " ");
    if (activation && v.synthetic_focus) {
        auto nodes = focus_nodes();
        // A focus index left stale by a repaint is cleared, and the key continues down the chain.
        if (*v.synthetic_focus < nodes.size()) {
            const HitTarget target = nodes[*v.synthetic_focus]->target;
            // A text field keeps Space and Enter: a keyboard user types a space and sends.
            if (!is_text_target(target.tag)) {
                // The space bar also sends its character as text; it was used up here.
                m_swallow_space_text = key.key == Key::Character;
                click(target);
                return true;
            }
        } else {
            v.synthetic_focus.reset();
        }
    }
    // Shift+Tab steps backwards; Tab with Control or Alt falls through.
    if (key.key == Key::Tab && !mods.control && !mods.alt) return tab_focus(mods.shift);

    bool popup = v.context_menu || v.emoji_picker_open || v.history_popup_target || v.attachment_tray_open;
    // Escape never reaches the composer, so it can always close something.
    if (key.key != Key::Escape && composer_accepts_keys()) {
        // ArrowUp in an empty composer edits the user's last message; with text in the composer,
        // it goes to the field.
        if (key.key == Key::ArrowUp && !mods.shift && !mods.control && active_composer().text().empty()) {
            edit_last_own_message();
            return true;
        }
        return type_into_composer(event, context);
    }
    // Each press closes one layer, innermost first: tray, menu, picker, history popup, expanded
    // call, then thread. When there is nothing to close, the key is unhandled.
    if (key.key == Key::Escape) {
        if (v.attachment_tray_open) {
            v.attachment_tray_open = false;
        } else if (v.context_menu) {
            v.context_menu.reset();
        } else if (v.emoji_picker_open) {
            v.emoji_picker_open = false;
            v.emoji_picker_target.reset();
        } else if (v.history_popup_target) {
            v.history_popup_target.reset();
        } else if (v.call.expanded) {
            v.call.expanded = false;
            m_relayout_requested = true;
        } else if (v.open_thread) {
            v.open_thread.reset();
            v.thread_focus = false;
            apply_focus_rule();
        } else {
            return false;
        }
        return true;
    }
    // While a popup is open, all remaining keys are consumed.
    if (popup) return true;
    // No composer takes keys (the permission test failed, or it is not on screen): Enter
    // and ArrowUp do nothing rather than reach anything else.
    if (key.key == Key::Enter) {
        // Shift+Enter is consumed without sending.
        if (!mods.shift) send();
        return true;
    }
    // ArrowUp is reported as consumed; any other key is left unhandled.
    return key.key == Key::ArrowUp;
}

bool ChatApp::route_text(const orvu_ui::Event& event, const orvu_ui::EventContext& context) {
    ViewState& v = m_view;
    // The space text event that follows a Space activation is dropped once; the exchange clears
    // the flag, so the next space is typed.
    if (const auto* text = std::get_if<orvu_ui::TextInputEvent>(&event);
        text && std::exchange(m_swallow_space_text, false) && text->text == " ")
        return true;
    // Text follows the same order as keys: the rename field, then the edit field, then the
    // composer.
    if (v.rename_target) {
        if (!v.painted.rename_input) return true;
        v.rename_input.handle_event(event, context);
        (void)v.rename_input.take_dirty();
        return true;
    }
    if (v.editing_message) {
        if (!v.painted.edit_input) return true;
        v.edit_input.handle_event(event, context);
        (void)v.edit_input.take_dirty();
        return true;
    }
    if (!composer_accepts_keys()) return false;
    return type_into_composer(event, context);
}

}  // namespace chat

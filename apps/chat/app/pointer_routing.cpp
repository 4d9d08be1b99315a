// Pointer and wheel: hover tooltips, presses on the hit regions of the last paint, the
// swipe gesture on channel rows, context menus and scrolling.

#include <algorithm>

#include "apps/chat/app/chat_app.hpp"
#include "apps/chat/app/input_rules.hpp"

namespace chat {

using orvu_ui::PointerEvent;

namespace {

// Only these tags get a tooltip from their accessible label; a region with any other tag under the
// pointer shows no tooltip, and it also stops the channel-header fallback in move_pointer, which
// applies only when no region is under the pointer.
bool has_tooltip(HitTag tag) {
    switch (tag) {
        case HitTag::Inbox:
        case HitTag::CurrentContext:
        case HitTag::AddReaction:
        case HitTag::Send:
        case HitTag::ComposerEmoji:
        case HitTag::Attach:
        case HitTag::ToggleLeftFlap:
        case HitTag::ToggleRightFlap:
        case HitTag::CallParticipantsToggle:
        case HitTag::CallMute:
        case HitTag::CallDeafen:
        case HitTag::CallAudioOnly:
        case HitTag::CallShareScreen:
        case HitTag::CallExpand:
        case HitTag::CallLeave:
            return true;
        default:
            return false;
    }
}

// Relies on the call tags being declared in one unbroken run from CallParticipantsToggle to
// CallLeave; any tag declared between those two would count as a call control too.
bool is_call_control(HitTag tag) {
    return tag >= HitTag::CallParticipantsToggle && tag <= HitTag::CallLeave;
}

}  // namespace

// Event coordinates are divided by the context scale to get layout units, with 1 used when the
// scale is zero or negative. Returns whether the event changed or used anything, so the caller
// knows whether to redraw.
bool ChatApp::route_pointer(const PointerEvent& pointer, const orvu_ui::EventContext& context) {
    ViewState& v = m_view;
    double scale = context.scale > 0 ? context.scale : 1;
    switch (pointer.kind) {
        case PointerEvent::Kind::Move:
            // While the call overlay is being dragged, moves go only to the drag, not to tooltips,
            // hover or the inputs.
            if (v.call.placement.drag_active()) {
                v.pointer = {pointer.x / scale, pointer.y / scale};
                return move_call_drag(v.pointer);
            }
            return move_pointer(pointer, context);
        case PointerEvent::Kind::Leave:
            // Passing no tooltip hides the current one; v.pointer keeps the last position seen.
            return m_tooltips.on_pointer(std::nullopt, context.now);
        case PointerEvent::Kind::Press:
            v.pointer = {pointer.x / scale, pointer.y / scale};
            if (pointer.button == orvu_ui::PointerButton::Primary) return press_primary(pointer, context);
            if (pointer.button == orvu_ui::PointerButton::Secondary) {
                // Secondary press: the menu subject comes from the tag, and any other region opens
                // the selected workspace's menu; a press over no region opens nothing and reports
                // unused.
                const HitRegion* hit = hit_test(v.hit_regions, v.pointer);
                if (!hit) return false;
                const HitTarget& t = hit->target;
                switch (t.tag) {
                    case HitTag::Channel:
                    case HitTag::VoiceChannel:
                        open_context_menu(OpenMenu::Subject::Channel, t.id, v.pointer);
                        break;
                    case HitTag::CategoryToggle:
                    case HitTag::AddChannel:
                        open_context_menu(OpenMenu::Subject::Category, t.id, v.pointer);
                        break;
                    case HitTag::MessageMenu:
                        open_context_menu(OpenMenu::Subject::Message, t.id, v.pointer);
                        break;
                    default:
                        open_context_menu(OpenMenu::Subject::Workspace, v.selected_workspace, v.pointer);
                        break;
                }
                return true;
            }
            return false;
        case PointerEvent::Kind::Release:
            v.pointer = {pointer.x / scale, pointer.y / scale};
            if (pointer.button == orvu_ui::PointerButton::Primary) {
                // Read before release_call_drag, so a release that ends a drag still reports
                // handled even when release_primary used nothing.
                bool dragging = v.call.placement.drag_active();
                release_call_drag();
                // release_primary runs on every primary release, whether or not a drag was active.
                return release_primary(pointer, context) || dragging;
            }
            return false;
    }
    // Reached only by kinds the switch does not list.
    return false;
}

bool ChatApp::move_pointer(const PointerEvent& pointer, const orvu_ui::EventContext& context) {
    ViewState& v = m_view;
    double scale = context.scale > 0 ? context.scale : 1;
    // Returns the address of the id stored in v.message_rows, so two lookups made between updates
    // compare equal exactly when they find the same row.
    auto row_under = [&](orvu_ui::Point at) -> const std::string* {
        for (const auto& [rect, id] : v.message_rows)
            if (rect.contains(at)) return &id;
        return nullptr;
    };
    // Taken before v.pointer is overwritten, so it reflects the previous position.
    const std::string* row_before = row_under(v.pointer);
    v.pointer = {pointer.x / scale, pointer.y / scale};
    // Entering another message row shows that row's actions.
    bool changed = row_before != row_under(v.pointer);

    // Tooltip: the topmost region under the pointer with one, or the header's.
    std::optional<orvu_ui::Tooltip> tooltip;
    const HitRegion* top = nullptr;
    // Searched from the back because later regions are painted over earlier ones.
    for (auto it = v.hit_regions.rbegin(); it != v.hit_regions.rend(); ++it)
        if (it->rect.contains(v.pointer)) {
            top = &*it;
            break;
        }
    if (top && !top->opaque && has_tooltip(top->target.tag)) {
        if (auto label = accessible_label(top->target)) tooltip = orvu_ui::Tooltip{*label, top->rect};
    } else if (!top) {
        // The header rectangle is recomputed from the current layout mode and panes, since hit
        // regions do not cover it.
        auto geometry = shell_geometry(v.bounds, LayoutMode{v.narrow, v.medium}, v.nav_pane, v.details_pane,
                                       v.open_thread.has_value());
        if (geometry.header.contains(v.pointer))
            if (const auto* c = find_channel(v.selected_channel)) {
                // The topic is trimmed of surrounding whitespace: a topic of "  design  " gives "#
                // name — design", and a blank topic leaves just "# name".
                std::string text = std::string(c->is_voice ? "🔊" : "#") + " " + c->name;
                auto first = c->topic.find_first_not_of(" \t\r\n");
                if (first != std::string::npos) {
                    auto last = c->topic.find_last_not_of(" \t\r\n");
                    text += " — " + c->topic.substr(first, last - first + 1);
                }
                tooltip = orvu_ui::Tooltip{std::move(text), geometry.header};
            }
    }
    changed |= m_tooltips.on_pointer(std::move(tooltip), context.now);

    std::optional<HitTag> hovered;
    // Only a non-opaque call control counts as hovered; a change of hovered control needs a
    // repaint.
    if (top && !top->opaque && is_call_control(top->target.tag)) hovered = top->target.tag;
    if (hovered != v.hovered_control) {
        v.hovered_control = hovered;
        changed = true;
    }
    // While a channel row is pressed, every move updates the swipe position and counts as a
    // change.
    if (v.channel_press.active) {
        v.channel_press.current = v.pointer;
        changed = true;
    }
    // Focused inputs follow the pointer so that a selection can be dragged.
    orvu_ui::Event event = pointer;
    // `|=` on bool does not short-circuit, so each of the four inputs sees the move even after an
    // earlier one reports a change.
    changed |= v.composer.handle_event(event, context);
    changed |= v.thread_composer.handle_event(event, context);
    changed |= v.edit_input.handle_event(event, context);
    changed |= v.rename_input.handle_event(event, context);
    return changed;
}

bool ChatApp::press_primary(const PointerEvent& pointer, const orvu_ui::EventContext& context) {
    ViewState& v = m_view;
    // Cleared on every primary press, including one that hits no region.
    v.synthetic_focus.reset();
    const HitRegion* hit = hit_test(v.hit_regions, v.pointer);
    if (!hit) return false;
    const HitTarget target = hit->target;
    // A press on the drag handle starts moving the call overlay and skips click().
    if (target.tag == HitTag::CallDragHandle) return press_call_drag(v.pointer);
    // In the inbox a channel press takes the plain click path. Otherwise the press is recorded
    // with its row index in the gesture order, starting and current points both at the press, and
    // any running spring-back is cancelled.
    if (target.tag == HitTag::Channel && !v.inbox_open) {
        auto order = gesture_channel_order();
        auto it = std::find_if(order.begin(), order.end(), [&](auto* c) { return c->id == target.id; });
        if (it != order.end()) {
            v.channel_press =
                ChannelPress{true, v.pointer, v.pointer, static_cast<size_t>(it - order.begin()), target.id};
            v.swipe_spring.reset();
            return true;
        }
        // Archived rows take no swipe; a press selects them as a click does.
    }
    // After click(), focus targets also get the raw press, so the input can place its caret where
    // it was pressed.
    click(target);
    orvu_ui::Event event = pointer;
    switch (target.tag) {
        case HitTag::FocusRename:
            v.rename_input.handle_event(event, context);
            break;
        case HitTag::FocusEdit:
            v.edit_input.handle_event(event, context);
            break;
        case HitTag::FocusMain:
        case HitTag::FocusThread:
            active_composer().handle_event(event, context);
            break;
        default:
            break;
    }
    return true;
}

bool ChatApp::release_primary(const PointerEvent& pointer, const orvu_ui::EventContext& context) {
    ViewState& v = m_view;
    orvu_ui::Event event = pointer;
    bool used = false;
    // Every input sees the release, so a selection drag in any of them ends.
    used |= v.composer.handle_event(event, context);
    used |= v.thread_composer.handle_event(event, context);
    used |= v.edit_input.handle_event(event, context);
    used |= v.rename_input.handle_event(event, context);
    if (!v.channel_press.active) return used;
    // Clearing the press here means a second release cannot act on the same row.
    ChannelPress press = std::exchange(v.channel_press, ChannelPress{});
    press.current = v.pointer;
    // Only leftward travel counts: pressed at x 300 and released at 220 gives d = 80, while any
    // rightward release gives 0.
    double d = std::max(press.press.x - press.current.x, 0.0);
    // A row let go short of deleting slides back into place; a deleted one leaves the list.
    if (swipe_outcome(d) != SwipeOutcome::Delete && swipe_row_offset(d) > 0)
        v.swipe_spring = ViewState::SwipeSpring{press.channel, d, context.now};
    // The row acts only on the channel it was pressed on, and only while that channel is
    // still listed: a sync between press and release may have moved or removed it.
    auto order = gesture_channel_order();
    bool listed = std::any_of(order.begin(), order.end(), [&](auto* c) { return c->id == press.channel; });
    // The press was consumed, so the event counts as used even when the channel is gone.
    if (!listed) return true;
    switch (swipe_outcome(d)) {
        case SwipeOutcome::Delete:
            // Deletion needs write access; without it this release neither deletes nor springs the
            // row back.
            if (can_write()) channel_action(press.channel, ChannelActionKind::Delete);
            break;
        case SwipeOutcome::Click:
            click(HitTarget::with_id(HitTag::Channel, press.channel));
            break;
        case SwipeOutcome::Nothing:
            break;
    }
    return true;
}

bool ChatApp::route_wheel(const orvu_ui::WheelEvent& wheel, const orvu_ui::EventContext& context) {
    ViewState& v = m_view;
    double scale = context.scale > 0 ? context.scale : 1;
    double amount = wheel_amount(wheel, scale);
    orvu_ui::Point at{wheel.x / scale, wheel.y / scale};
    // An empty sidebar area means there is no sidebar to hit.
    if (!v.sidebar_area.is_empty() && v.sidebar_area.contains(at)) {
        // The sidebar's rows scroll on their own; the paint clamps the offset.
        v.sidebar_scroll = std::max(v.sidebar_scroll - amount, 0.0);
        return true;
    }
    // A positive amount scrolls away from the newest messages and stops following the bottom; a
    // negative amount leaves stick_to_bottom as it was.
    v.scroll.from_bottom += amount;
    if (amount > 0) v.scroll.stick_to_bottom = false;
    return true;
}

}  // namespace chat

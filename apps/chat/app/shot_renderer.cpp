// Screenshot mode: build the app, stage the scenario, draw one offscreen frame, write it.

#include "apps/chat/app/shot_renderer.hpp"

#include <chrono>
#include <cstdio>

#include "apps/chat/attachments/attachment_display.hpp"

namespace chat {

namespace {

// Largest width or height accepted by render_scenario; its error text repeats this number.
constexpr uint32_t max_shot_side = 16384;

// These helpers change only the view state and dispatch nothing.
void close_thread(ViewState& v) {
    v.open_thread.reset();
    v.thread_focus = false;
}
void details_closed(ViewState& v) {
    v.details_pane.force(false);
}
void details_open(ViewState& v) {
    v.details_pane.force(true);
}
// Replaces every call field with its default, which ends any call that was entered.
void call_reset(ViewState& v) {
    v.call = LocalCallState{};
}
// Enters the call of the demo huddle locally, without dispatching anything.
void enter_call(ViewState& v) {
    // Only these fields are set; the caller sets others, such as expanded, after this.
    v.call.channel = "c_huddle";
    v.call.in_call = true;
    v.call.deafened = false;
    v.call.sharing = false;
}

// Stages the attachment tray with two fixed candidates; render_scenario later requests their
// pictures by path.
void stage_attach(ViewState& v) {
    close_thread(v);
    details_closed(v);
    call_reset(v);
    v.attachment_candidates = {
        {"orvu-demo://call-grid", "call-overlay-v3.png", 84992, false},
        {"orvu-demo://shared-shot", "design-handoff.png", 132480, false},
    };
    v.attachment_tray_open = true;
}

}  // namespace

// Names are compared exactly; a name that matches no branch falls through to the default demo
// view. The returned app has its view adjusted but has not been laid out or drawn.
std::unique_ptr<ChatApp> stage_scenario(std::string_view name) {
    auto app = ChatApp::create_base();
    ViewState& v = app->view();
    if (name == "narrow") {
        v.nav_pane.force(false);
        details_closed(v);
        close_thread(v);
        call_reset(v);
    } else if (name == "history") {
        close_thread(v);
        details_closed(v);
        call_reset(v);
        // Scrolled 220 up from the newest message, with sticking turned off so the offset is kept.
        v.scroll.from_bottom = 220;
        v.scroll.stick_to_bottom = false;
    } else if (name == "starter") {
        // The details pane is left as the base app set it.
        app->set_seed_home_only(true);
        close_thread(v);
        call_reset(v);
    } else if (name == "people") {
        close_thread(v);
        details_open(v);
        call_reset(v);
    } else if (name == "thread-narrow") {
        v.open_thread = "m_concept";
        details_open(v);
        call_reset(v);
    } else if (name == "collaboration") {
        v.open_thread = "m_concept";
        // Sets the override flag directly instead of forcing the pane open or closed.
        v.details_pane.user_override = true;
        enter_call(v);
    } else if (name == "context") {
        // The thread, details pane and call are left at the base app's state.
        app->open_context_menu(OpenMenu::Subject::Channel, "c_frontend", {240, 230});
    } else if (name == "msgmenu") {
        details_closed(v);
        close_thread(v);
        call_reset(v);
        app->open_context_menu(OpenMenu::Subject::Message, "m_me2", {360, 300});
    } else if (name == "attach") {
        stage_attach(v);
    } else if (name == "attach-loading") {
        stage_attach(v);
        v.attachment_candidates.clear();
        // The listing is cleared and marked not pending, so the tray shows only the loading
        // notice.
        v.attachment_listing_pending = 0;
        v.status_notice = "Loading attachments…";
        v.status_notice_progress = true;
    } else if (name == "attach-error") {
        stage_attach(v);
        v.status_notice = "Attachment import failed: file is unavailable";
    } else if (name == "edit") {
        details_closed(v);
        close_thread(v);
        call_reset(v);
        v.edit_input.set_text(
            "That's the one. Starting a huddle to walk through the grid — jump in. Moving it to 3pm so the "
            "west-coast folks can make it.");
        v.editing_message = "m_me2";
        v.thread_focus = false;
        // Called after editing_message and thread_focus are set, so the rule sees the edit state.
        app->apply_focus_rule();
    } else if (name == "composer") {
        details_closed(v);
        close_thread(v);
        call_reset(v);
        v.thread_focus = false;
        v.composer_override =
            "Shipping the composer on the shared TextInput — real caret, selection, and Ctrl+C/V now.\n"
            "Enter sends, Shift+Enter for a new line.\nPlease check teh adress";
    } else if (name == "call" || name == "share") {
        details_closed(v);
        close_thread(v);
        enter_call(v);
        v.call.expanded = true;
        v.call.sharing = name == "share";
    } else if (name.starts_with("floating-call") &&
               (name == "floating-call-attached" || name == "floating-call" ||
                name == "floating-call-hover" || name == "floating-call-returning" ||
                name == "floating-call-returned")) {
        details_closed(v);
        close_thread(v);
        enter_call(v);
        // The overlay is collapsed here; the scenario's own floating state is applied later, in
        // render_scenario after layout.
        v.call.expanded = false;
    } else if (name == "palette") {
        // The palette over the default view, a misspelt query typed.
        close_thread(v);
        details_closed(v);
        call_reset(v);
        app->open_palette();
        // The query is set after open_palette has run.
        v.palette.input.set_text("desgn crit");
    } else {
        // "compact", unknown names and the empty name: the default demo view.
        close_thread(v);
        details_closed(v);
        call_reset(v);
    }
    return app;
}

orvu::Result<std::unique_ptr<ChatApp>> render_scenario(const orvu_ui::ShotRequest& request) {
    // Both the output path and the size are checked before any app is built.
    if (request.output.empty()) return orvu::Error::from("missing screenshot output");
    uint32_t width = request.width, height = request.height;
    if (width < 1 || height < 1 || width > max_shot_side || height > max_shot_side)
        return orvu::Error::from("screenshot size " + std::to_string(width) + "×" + std::to_string(height) +
                                 " is outside 1..16384 pixels per side");
    auto app = stage_scenario(request.scenario);
    orvu_ui::Theme theme = orvu_ui::launch::shot_theme(request);
    // TRY returns early with the error if the frame cannot be created.
    orvu_ui::ShotFrame frame = TRY(orvu_ui::ShotFrame::create(width, height, theme, request.scale));
    frame.sync(*app);

    // Pictures the frame shows are loaded before it is drawn, for at most 3 seconds.
    for (const auto& m : app->snapshot().messages) {
        // Only image attachments the current permission may show are requested; the returned
        // handles are dropped, since each call only has to start its load.
        if (!m.attachment) continue;
        if (!std::holds_alternative<orvu::chat::Attachment::Image>(m.attachment->variant)) continue;
        if (!attachment_viewable(app->permission(), m.attachment->blob())) continue;
        (void)app->image_store().get(image_source_for(m.attachment->blob()));
    }
    for (const auto& candidate : app->view().attachment_candidates)
        (void)app->image_store().get(candidate.path);
    // After at most 3 seconds the frame is drawn anyway, with whatever has loaded by then.
    app->image_store().block_until_idle(std::chrono::seconds(3));

    TRY(frame.layout(*app));
    // Floating scenarios are staged after layout and before drawing.
    if (request.scenario.starts_with("floating-call")) app->stage_floating_scenario(request.scenario);
    // A broken picture is never written: a failed draw ends the render with its text.
    TRY(frame.draw(*app));
    TRY(frame.draw_floating_surfaces(*app));
    TRY(frame.write_png(request.output));
    return app;
}

orvu::Result<void> render_shot(const orvu_ui::ShotRequest& request) {
    // The returned app is discarded; only success or the error matters here.
    TRY(render_scenario(request));
    // Only a written file is confirmed.
    std::printf("chat: wrote shot to %s\n", request.output.c_str());
    // Flushed so the confirmation appears at once even when stdout is buffered.
    std::fflush(stdout);
    return {};
}

}  // namespace chat

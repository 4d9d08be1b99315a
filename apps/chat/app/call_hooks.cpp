/*
 * Connects ChatApp and its call session in both directions. The adapter gives the session media
 * permission and a waker that requests a frame. The free functions and ChatApp methods pass joins,
 * commands, hand-offs and upkeep on to the session.
 */
#include "apps/chat/app/call_hooks.hpp"

#include <orvu_ui/frame_request.hpp>

#include "apps/chat/calls/call_session.hpp"

namespace chat {

bool ChatApp::CallHostAdapter::media_permitted() const {
    return m_app.permission().check(orvu_ui::PermissionRequest::RealtimeMedia);
}

std::function<void()> ChatApp::CallHostAdapter::waker() const {
    return [] { orvu_ui::request_frame(); };
}

void ChatApp::call_command(calls::CallCommand command) {
    m_calls->command(command);
}

void ChatApp::join_call(std::string_view channel) {
    m_calls->join(channel);
}

void take_call_handoffs(ChatApp& app) {
    app.calls().take_handoffs();
}

void apply_call_state(ChatApp& app) {
    const LocalCallState& call = app.view().call;
    if (!call.in_call) return;
    // Publishes the local sharing flag to the document through dispatch, so peers see it; out of a
    // call nothing is dispatched.
    app.dispatch(orvu::chat::ChatAction{
        orvu::chat::ChatAction::SetScreenShare{call.channel, app.identity().id, call.sharing}});
}

void call_upkeep(ChatApp& app) {
    app.calls().upkeep();
}

}  // namespace chat

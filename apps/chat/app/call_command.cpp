// Call commands from the resource tree and the palette: they run the call machinery for the
// local person (local state first, then what is published), never only the roster.

#include "apps/chat/app/chat_app.hpp"

namespace chat {

using orvu::chat::ChatAction;
using orvu_ui::OperationOutcome;

OperationOutcome ChatApp::run_call_command(const ChatAction& command) {
    if (!m_permission.check(orvu_ui::PermissionRequest::RealtimeMedia))
        return OperationOutcome::failed("Calls are not allowed in this workspace.");
    const LocalCallState& call = m_view.call;
    if (const auto* join = std::get_if<ChatAction::JoinCall>(&command.variant)) {
        if (!find_channel(join->channel)) return OperationOutcome::failed("conversation no longer exists");
        join_call(join->channel);
        if (!call.in_call || call.channel != join->channel)
            return OperationOutcome::failed("The call could not be joined.");
        return OperationOutcome::done();
    }
    const std::string* channel = nullptr;
    if (const auto* leave = std::get_if<ChatAction::LeaveCall>(&command.variant)) channel = &leave->channel;
    const auto* state = std::get_if<ChatAction::SetCallState>(&command.variant);
    if (state) channel = &state->channel;
    if (!channel) return OperationOutcome::failed("This is not a call command.");
    if (!call.in_call || call.channel != *channel)
        return OperationOutcome::failed("You are not in this call.");
    if (!state) {
        call_command(calls::CallCommand::Leave);
        return OperationOutcome::done();
    }
    // A tree action flips one flag; the first that differs from the local state names the
    // toggle (unmuting also undeafens, so later flags are not compared afterwards).
    if (state->muted != call.muted)
        call_command(calls::CallCommand::Mute);
    else if (state->deafened != call.deafened)
        call_command(calls::CallCommand::Deafen);
    else if (state->audio_only != call.audio_only)
        call_command(calls::CallCommand::AudioOnly);
    return OperationOutcome::done();
}

}  // namespace chat

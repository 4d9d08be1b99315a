// The call's side of realtime continuity: offering the call, taking a delivered one over,
// and letting go after a handover.

#include <limits>

#include "apps/chat/calls/call_session.hpp"
#include "apps/chat/doc/record_readers.hpp"

namespace chat::calls {

namespace oc = orvu::chat;
using Host = orvu_ui::ContinuityHostMessage;
using App = orvu_ui::ContinuityAppMessage;
using media::MediaKind;

std::optional<ChatCallContinuation> CallSession::current_continuation() const {
    const LocalCallState& s = m_state;
    const automerge::Document* doc = m_host.call_document();
    if (!s.in_call || !doc) return std::nullopt;
    for (const oc::Channel& c : oc::read_channels(*doc)) {
        if (c.id != s.channel || !c.is_voice) continue;
        ChatCallContinuation out{
            c.workspace, c.id, {true, !s.audio_only, s.sharing, false}, {s.muted, s.audio_only, false, true}};
        if (is_valid(out)) return out;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::pair<std::string, std::uint32_t>> CallSession::snapshot_save() const {
    auto current = current_continuation();
    if (!current) return std::nullopt;
    return std::pair{encode_continuation(*current), continuation_format_version};
}

bool CallSession::snapshot_restore(std::string_view text, std::uint32_t version) {
    if (version != continuation_format_version) return false;
    auto decoded = decode_continuation(text);
    if (decoded.is_error() || !is_valid(decoded.value())) return false;
    const automerge::Document* doc = m_host.call_document();
    if (!doc) return false;
    for (const oc::Channel& c : oc::read_channels(*doc)) {
        if (c.id == decoded.value().channel_id && c.workspace == decoded.value().workspace_id && c.is_voice) {
            m_restored = decoded.release_value();
            return true;
        }
    }
    return false;
}

void CallSession::queue(App message) {
    message.application_id = std::string(continuity_application_id);
    if (m_outgoing != std::numeric_limits<std::uint64_t>::max()) ++m_outgoing;
    message.sequence = m_outgoing;
    m_outbox.push_back(std::move(message));
}

std::vector<App> CallSession::take_outbox() {
    if (!m_continuing_id && !m_offered) {
        if (auto current = current_continuation()) {
            m_offered = true;
            App offer;
            offer.kind = App::Kind::Offer;
            offer.ns = std::string(continuity_namespace);
            offer.continuation = encode_continuation(*current);
            queue(std::move(offer));
        }
    }
    if (std::exchange(m_resumed, false) && m_pending && m_state.in_call &&
        m_state.channel == m_pending->continuation.channel_id) {
        App resumed;
        resumed.kind = App::Kind::Resumed;
        resumed.id = m_pending->id;
        queue(std::move(resumed));
    }
    return std::exchange(m_outbox, {});
}

void CallSession::handle_host_message(const Host& m) {
    switch (m.kind) {
        case Host::Kind::ContinuationDelivered: {
            if (m.ns != continuity_namespace) return;
            auto decoded = decode_continuation(m.continuation);
            if (decoded.is_error() || !is_valid(decoded.value())) return;
            m_pending = Pending{m.id, decoded.release_value()};
            return;
        }
        case Host::Kind::ResumeCheck:
            if (m_pending && m_pending->id == m.id && !m.names.empty() && m_restored &&
                m_pending->continuation == *m_restored) {
                App reply;
                reply.kind = App::Kind::ResumeReply;
                reply.id = m.id;
                reply.names = m.names;
                queue(std::move(reply));
            }
            return;
        case Host::Kind::Handover:
            if (m_continuing_id == m.id) m_handover_id = m.id;
            return;
        case Host::Kind::Withdraw:
            if (m_continuing_id == m.id) m_pending.reset();
            return;
        case Host::Kind::Release:
            if (m_continuing_id == m.id) m_continuing_id.reset();
            return;
        case Host::Kind::OfferAccepted:
            m_offered = false;
            m_continuing_id = m.id;
            return;
        case Host::Kind::OfferDeclined:
        case Host::Kind::OfferReset:
            m_offered = false;
            return;
        case Host::Kind::ResumeNow:
            m_resume_requested = true;
            return;
    }
}

void CallSession::take_continuity_handoffs() {
    if (m_handover_id) {
        m_handover_id.reset();
        LocalCallState& s = m_state;
        if (s.in_call) {
            // The instance that took over may be the same user on the same entry: the entry is
            // ours to remove only while it still holds our ticket.
            const std::string user = m_host.local_user();
            for (const auto& p : roster())
                if (p.user == user && p.ticket == m_transport->ticket())
                    m_host.dispatch(oc::ChatAction{oc::ChatAction::LeaveCall{s.channel, user}});
            for (auto kind : {MediaKind::Microphone, MediaKind::Camera, MediaKind::ScreenSharing})
                m_transport->unpublish(kind);
            s.in_call = false;
            s.expanded = false;
            s.sharing = false;
            s.placement = {};
            m_host.request_relayout();
        }
    }
    if (std::exchange(m_resume_requested, false)) apply_continuation();
}

void CallSession::apply_continuation() {
    if (!m_pending || !m_restored || !(m_pending->continuation == *m_restored)) return;
    const ChatCallContinuation c = m_pending->continuation;
    m_state.muted = c.controls.microphone_muted;
    m_state.audio_only = c.media.camera ? c.controls.camera_muted : true;
    // A resumed call is a join: the roster entry, the transport and the ticket all have to be
    // there for the peers to hear it.
    join(c.channel_id);
    if (!m_state.in_call || m_state.channel != c.channel_id) return;
    if (c.media.screen_share && !c.controls.screen_share_paused) {
        // Screen capture is not available: the call goes on without the share.
        App failure;
        failure.kind = App::Kind::CaptureFailure;
        failure.error = "screen sharing is not available";
        queue(std::move(failure));
        m_state.media_notice = "Screen sharing is not available yet";
    }
    m_continuing_id = m_pending->id;
    m_resumed = true;
}

}  // namespace chat::calls

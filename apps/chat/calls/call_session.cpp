/*
 * Drives this instance's part in a voice call. Commands, join and leave change the shared
 * LocalCallState and announce it to the document as chat actions sent through the host, while
 * media goes through a transport owned here. That transport starts as the loopback one and is
 * replaced in take_handoffs once a background start hands over the network one; take_handoffs also
 * releases the last call's media state once out of a call. While in a call, upkeep reads the
 * roster, republishes the ticket when it differs, reconciles peers and connections, and drains
 * received packets. Each packet is attributed to the member whose ticket names its connection's
 * key, then filtered by order and deafening before reaching the sink.
 */
#include "apps/chat/calls/call_session.hpp"

#include <algorithm>

#include "apps/chat/doc/record_readers.hpp"
#include "apps/chat/media/loopback_transport.hpp"
#include "base/random_uuid.hpp"

namespace chat::calls {

namespace oc = orvu::chat;
using media::MediaKind;
using oc::ChatAction;

CallSession::CallSession(CallHost& host, LocalCallState& state)
    : m_host(host), m_state(state), m_transport(std::make_unique<media::LoopbackTransport>()) {}

// The ticker stops and the arrival callback is emptied so that the transport keeps no waker of the
// host once the session is gone.
CallSession::~CallSession() {
    m_ticker.stop();
    m_transport->set_on_arrival({});
}

std::vector<oc::VoiceParticipant> CallSession::roster() const {
    const automerge::Document* doc = m_host.call_document();
    // An empty roster out of a call means reconcile and ticket publishing see no members then.
    if (!doc || !m_state.in_call) return {};
    return oc::read_voice_participants(*doc, m_state.channel);
}

// Start is a toggle of the expanded view while already in a call. Mute and Deafen are coupled:
// from both off, Deafen gives deafened and muted; Mute then gives both off again.
void CallSession::command(CallCommand command) {
    LocalCallState& s = m_state;
    switch (command) {
        case CallCommand::Start:
            if (!m_host.media_permitted()) return;
            if (s.in_call) {
                s.expanded = !s.expanded;
                m_host.request_relayout();
            } else {
                start_call();
            }
            return;
        case CallCommand::Expand:
            s.expanded = !s.expanded;
            m_host.request_relayout();
            return;
        case CallCommand::ParticipantsToggle:
            s.participants_open = !s.participants_open;
            return;
        case CallCommand::Mute:
            if (!m_host.media_permitted()) return;
            s.muted = !s.muted;
            // Unmuting also ends deafening.
            if (!s.muted) s.deafened = false;
            publish_call_state();
            return;
        case CallCommand::Deafen:
            if (!m_host.media_permitted()) return;
            s.deafened = !s.deafened;
            // Deafening forces mute, but undeafening leaves the user muted.
            if (s.deafened) s.muted = true;
            publish_call_state();
            return;
        case CallCommand::AudioOnly:
            if (!m_host.media_permitted()) return;
            s.audio_only = !s.audio_only;
            publish_call_state();
            return;
        case CallCommand::ShareScreen:
            // Stopping a share needs no media permission. Starting one only sets the notice.
            if (!s.in_call) return;
            if (s.sharing) {
                s.sharing = false;
                publish_screen_share();
                m_host.request_relayout();
                return;
            }
            if (!m_host.media_permitted()) return;
            // Capturing the screen needs the desktop portal, which the toolkit does not offer yet.
            s.media_notice = "Screen sharing is not available yet";
            return;
        case CallCommand::Leave:
            if (s.in_call) leave();
            return;
    }
}

// Joins the voice channel of the current workspace with the lowest order; stable_sort keeps
// document order among equal orders. With none, it creates a channel named "Voice" under a fresh
// "c_" id and joins that.
void CallSession::start_call() {
    const automerge::Document* doc = m_host.call_document();
    if (!doc) return;
    std::string workspace = m_host.current_workspace();
    std::vector<oc::Channel> channels = oc::read_channels(*doc);
    std::stable_sort(channels.begin(), channels.end(),
                     [](const oc::Channel& a, const oc::Channel& b) { return a.order < b.order; });
    for (const oc::Channel& c : channels)
        if (c.workspace == workspace && c.is_voice) return join(c.id);
    // Without a workspace no channel can be created, so no call starts.
    if (workspace.empty()) return;
    std::string id = "c_" + orvu::random_uuid_hex();
    m_host.dispatch(
        ChatAction{ChatAction::CreateChannel{workspace, "", id, "Voice", oc::ChannelKind::Voice}});
    join(id);
}

void CallSession::join(std::string_view channel) {
    LocalCallState& s = m_state;
    if (!m_host.media_permitted() || channel.empty()) return;
    const std::string user = m_host.local_user();
    // Rejoining the channel already in use sends no LeaveCall and keeps the media state.
    if (s.in_call && s.channel != channel) {
        m_host.dispatch(ChatAction{ChatAction::LeaveCall{s.channel, user}});
        // A switch is a leave and a join for media: nothing of the old call reaches the new one.
        reset_media();
    }
    // Per-call choices are reset here, while muted and audio_only carry over from the last call.
    s.in_call = true;
    s.channel = std::string(channel);
    s.expanded = false;
    s.deafened = false;
    s.sharing = false;
    s.placement = {};
    // Lets the next take_handoffs release this call's media once it is left.
    m_released = false;

    // The network start is tried only while it is not installed and not running, so a failed start
    // is retried by the next join.
    if (!m_network_up && m_factory && !m_start.running()) m_start.begin(m_factory, m_host.waker());

    m_host.dispatch(ChatAction{ChatAction::JoinCall{s.channel, user}});
    // Forgets the last published ticket so that upkeep compares against this join's state.
    m_published_ticket.reset();
    // While the network starts, the ticket waits: the loopback one would only be replaced.
    if (!m_start.running()) {
        std::string ticket = m_transport->ticket();
        m_host.dispatch(ChatAction{ChatAction::SetCallTicket{s.channel, user, ticket}});
        m_published_ticket = std::pair{s.channel, std::move(ticket)};
    }
    publish_call_state();
    m_transport->publish(MediaKind::Microphone);
    // A new call starts clean: nothing received before the join is played in it.
    m_transport->clear_incoming();
    // Reconciles right away instead of waiting for the next upkeep; the roster may not list us
    // yet.
    reconcile(roster());
    m_host.request_relayout();
}

// Unpublishes every media kind but leaves peers, ordering and the publisher to take_handoffs.
// Muted, deafened and audio_only stay as they are.
void CallSession::leave() {
    LocalCallState& s = m_state;
    if (!s.in_call) return;
    m_host.dispatch(ChatAction{ChatAction::LeaveCall{s.channel, m_host.local_user()}});
    for (auto kind : {MediaKind::Microphone, MediaKind::Camera, MediaKind::ScreenSharing})
        m_transport->unpublish(kind);
    s.in_call = false;
    s.expanded = false;
    s.sharing = false;
    s.placement = {};
    m_host.request_relayout();
}

void CallSession::publish_call_state() {
    const LocalCallState& s = m_state;
    if (!s.in_call) return;
    m_host.dispatch(ChatAction{ChatAction::SetCallState{s.channel, m_host.local_user(), !s.muted, s.muted,
                                                        s.deafened, s.audio_only}});
}

void CallSession::publish_screen_share() {
    const LocalCallState& s = m_state;
    if (!s.in_call) return;
    m_host.dispatch(ChatAction{ChatAction::SetScreenShare{s.channel, m_host.local_user(), s.sharing}});
}

// Restarts the publisher's numbering, forgets each sender's order and every peer, and makes the
// transport drop queued packets and keep no peer.
void CallSession::reset_media() {
    m_publisher.reset();
    m_order.clear();
    m_peers.clear();
    m_transport->clear_incoming();
    m_transport->retain_peers({});
}

// Continuity comes first. A finished start either sets a notice or replaces the transport. Then
// the ticker runs while in a call, and out of one the last call's media is released a single time.
void CallSession::take_handoffs() {
    take_continuity_handoffs();
    if (auto started = m_start.poll()) {
        if (started->is_error()) {
            m_state.media_notice = "Calls could not start the network (" + started->error().message +
                                   "); joining again tries again";
        } else {
            // The old transport's callback is emptied before it is dropped; the waker moves to the
            // new one.
            m_transport->set_on_arrival({});
            m_transport = started->release_value();
            m_network_up = true;
            m_transport->set_on_arrival(m_host.waker());
            // The microphone published at join went to the loopback transport, so it is published
            // again on the new one.
            if (m_state.in_call) m_transport->publish(MediaKind::Microphone);
        }
    }
    if (m_state.in_call) {
        if (!m_ticker.running()) m_ticker.start(m_host.waker());
        return;
    }
    m_ticker.stop();
    // Without this guard the release would repeat on every sync out of a call.
    if (m_released) return;
    // Out of a call: nothing of it is kept, so the next one starts at sequence 0.
    reset_media();
    m_published_ticket.reset();
    m_state.media_notice.reset();
    m_released = true;
}

void CallSession::upkeep() {
    if (!m_state.in_call) return;
    auto members = roster();
    // Ticket, then peers, then receiving: packets are matched against the keys of the roster just
    // read.
    publish_ticket_if_needed(members);
    reconcile(members);
    receive();
}

// Skipped while a start runs, since the transport's ticket is still the loopback one. Example:
// after the network comes up the ticket changes, our roster entry still holds the old one, the
// pair differs from the recorded one, and SetCallTicket goes out once.
void CallSession::publish_ticket_if_needed(const std::vector<oc::VoiceParticipant>& members) {
    if (m_start.running()) return;
    const std::string user = m_host.local_user();
    std::string ticket = m_transport->ticket();
    auto own = std::find_if(members.begin(), members.end(),
                            [&](const oc::VoiceParticipant& p) { return p.user == user; });
    // Not in the roster (yet): the join's own actions are on their way, or someone else's
    // change removed us; publishing a ticket would not bring the entry back.
    if (own == members.end()) return;
    if (own->ticket == ticket) {
        // Records the ticket as published when the roster already shows it, even if another
        // instance wrote it.
        m_published_ticket = std::pair{m_state.channel, ticket};
        return;
    }
    auto wanted = std::pair{m_state.channel, ticket};
    if (m_published_ticket == wanted) return;  // dispatched once; a refusal is not retried every frame
    m_host.dispatch(ChatAction{ChatAction::SetCallTicket{m_state.channel, user, ticket}});
    m_published_ticket = std::move(wanted);
}

// Members whose ticket changed or who left have their order forgotten, so the numbering of a
// restarted transport is accepted. The transport keeps only the current tickets, connects to each
// of them, and subscribes to the microphone of every other member with a ticket.
void CallSession::reconcile(const std::vector<oc::VoiceParticipant>& members) {
    if (!m_state.in_call) return;
    auto update = m_peers.update(members, m_host.local_user());
    for (const auto& member : update.restarted) m_order.forget_sender(member);
    m_transport->retain_peers(update.tickets);
    for (const auto& ticket : update.tickets) m_transport->connect(ticket);
    for (const auto& p : members)
        if (p.ticket && p.user != m_host.local_user()) m_transport->subscribe(p.user, MediaKind::Microphone);
}

// Each packet passes, in order: not our own loopback, a known member, not ourselves, ordering,
// deafening. Only then is it counted and handed to the sink.
void CallSession::receive() {
    const std::string user = m_host.local_user();
    for (auto& received : m_transport->drain()) {
        // The loopback transport hands back our own packets.
        if (received.peer.empty()) continue;
        const std::string* member = m_peers.member_for_key(received.peer);
        if (!member) {
            ++m_refused_strangers;
            continue;
        }
        if (*member == user) continue;
        // A new connection from a known member resets that member's ordering.
        if (m_peers.note_connection(*member, received.connection)) m_order.forget_sender(*member);
        media::MediaPacket& packet = received.packet;
        packet.sender = *member;  // who the connection proved, not what the packet claims
        if (!m_order.accept(packet.sender, packet.kind, packet.sequence, packet.timestamp_ms)) continue;
        // Deafening drops microphone packets only after the order check, so ordering still
        // advances while deafened.
        if (packet.kind == MediaKind::Microphone && m_state.deafened) continue;
        ++m_accepted[{packet.sender, packet.kind}];
        if (m_sink) m_sink(packet.sender, packet);
    }
}

// Each kind is gated by the user's state: the microphone by mute and deafen, the camera by
// audio-only, the screen by sharing. The timestamp comes from the publisher's counter, and a
// refusal from the publisher becomes the media notice.
bool CallSession::publish_media(MediaKind kind, std::vector<std::uint8_t> payload) {
    const LocalCallState& s = m_state;
    if (!s.in_call) return false;
    if (kind == MediaKind::Microphone && (s.muted || s.deafened)) return false;
    if (kind == MediaKind::Camera && s.audio_only) return false;
    if (kind == MediaKind::ScreenSharing && !s.sharing) return false;
    auto timestamp = media::MediaPublisher::timestamp_for(kind, m_publisher.counter());
    auto outcome =
        m_publisher.publish(*m_transport, m_host.local_user(), kind, timestamp, std::move(payload));
    if (outcome.result == media::PublishResult::Sent) return true;
    m_state.media_notice = outcome.notice;
    return false;
}

std::uint64_t CallSession::accepted(std::string_view member, MediaKind kind) const {
    auto it = m_accepted.find(std::pair{std::string(member), kind});
    // Zero for a member and kind never accepted.
    return it == m_accepted.end() ? 0 : it->second;
}

}  // namespace chat::calls

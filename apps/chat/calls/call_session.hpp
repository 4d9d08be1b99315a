#pragma once

// The call machinery of one application instance: joining and leaving voice channels, the
// call commands, publishing the local state and ticket through chat actions, connecting to
// the peers of the roster, and the media that flows between them.
//
// Everything here runs on the UI thread and never waits; network work belongs to the
// transport. The sync calls take_handoffs() first and upkeep() after the refresh.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "apps/chat/calls/call_command.hpp"
#include "apps/chat/calls/call_continuation.hpp"
#include "apps/chat/calls/call_host.hpp"
#include "apps/chat/calls/call_peers.hpp"
#include "apps/chat/calls/local_call_state.hpp"
#include "apps/chat/calls/transport_start.hpp"
#include "apps/chat/calls/upkeep_ticker.hpp"
#include "apps/chat/media/media_publisher.hpp"
#include "apps/chat/media/receive_order.hpp"

namespace chat::calls {

// Where received media goes once accepted: the member it came from (the roster member whose
// ticket names the connection's key) and the packet, its sender field set to that member.
using MediaSink = std::function<void(const std::string& member, const media::MediaPacket& packet)>;

class CallSession {
  public:
    // Starts with the loopback transport, which needs no network or device.
    CallSession(CallHost& host, LocalCallState& state);
    CallSession(const CallSession&) = delete;
    CallSession& operator=(const CallSession&) = delete;
    ~CallSession();

    // How to start the peer-to-peer transport on the first join; without one the loopback
    // transport stays.
    void set_transport_factory(TransportFactory factory) { m_factory = std::move(factory); }
    void set_media_sink(MediaSink sink) { m_sink = std::move(sink); }

    void command(CallCommand command);
    void join(std::string_view channel);
    void leave();

    // Sync, before the refresh: takes the outcome of a transport start; out of a call, releases
    // the media state of the last one.
    void take_handoffs();
    // Sync, after the refresh, while in a call: the ticket, the peers, received media.
    void upkeep();

    // Publishes one packet of local media (the capture's output), numbered and time-stamped.
    // False when it was not handed to the transport: out of a call, the kind switched off by
    // the user, or a limit reached (the media notice says which).
    bool publish_media(media::MediaKind kind, std::vector<std::uint8_t> payload);

    // --- Continuity: what the toolkit's realtime continuity service calls ---
    // The continuation of the current call: in a call on a voice channel of the document, and
    // only when it is valid.
    [[nodiscard]] std::optional<ChatCallContinuation> current_continuation() const;
    // The saved form of the call (format version 1), when there is one.
    [[nodiscard]] std::optional<std::pair<std::string, std::uint32_t>> snapshot_save() const;
    // Accepts a saved call that names a voice channel of its workspace; false changes nothing.
    bool snapshot_restore(std::string_view text, std::uint32_t version);
    // The messages for the service: an offer of the current call, a resumed report.
    std::vector<orvu_ui::ContinuityAppMessage> take_outbox();
    void handle_host_message(const orvu_ui::ContinuityHostMessage& message);
    [[nodiscard]] const std::optional<std::string>& continuing_id() const { return m_continuing_id; }

    [[nodiscard]] const media::MediaTransport& transport() const { return *m_transport; }
    [[nodiscard]] media::MediaTransport& transport() { return *m_transport; }
    [[nodiscard]] bool transport_starting() const { return m_start.running(); }
    [[nodiscard]] bool upkeep_timer_running() const { return m_ticker.running(); }
    [[nodiscard]] const media::MediaPublisher& publisher() const { return m_publisher; }
    [[nodiscard]] media::MediaPublisher& publisher() { return m_publisher; }
    [[nodiscard]] const media::ReceiveOrder& receive_order() const { return m_order; }

    // Packets accepted per (member, kind), and received packets refused because their
    // connection belongs to no roster member.
    [[nodiscard]] std::uint64_t accepted(std::string_view member, media::MediaKind kind) const;
    [[nodiscard]] std::uint64_t refused_strangers() const { return m_refused_strangers; }

  private:
    void publish_call_state();
    void publish_screen_share();
    void start_call();
    void reset_media();
    void publish_ticket_if_needed(const std::vector<orvu::chat::VoiceParticipant>& roster);
    void reconcile(const std::vector<orvu::chat::VoiceParticipant>& roster);
    void receive();
    [[nodiscard]] std::vector<orvu::chat::VoiceParticipant> roster() const;
    void take_continuity_handoffs();
    void apply_continuation();
    void queue(orvu_ui::ContinuityAppMessage message);

    CallHost& m_host;
    LocalCallState& m_state;
    std::unique_ptr<media::MediaTransport> m_transport;
    TransportFactory m_factory;
    TransportStart m_start;
    bool m_network_up = false;  // the peer-to-peer transport is installed
    media::MediaPublisher m_publisher;
    media::ReceiveOrder m_order;
    CallPeers m_peers;
    // The ticket last published, and for which channel; published again when either changes.
    std::optional<std::pair<std::string, std::string>> m_published_ticket;
    bool m_released = true;  // the media state of the last call was let go
    UpkeepTicker m_ticker;
    MediaSink m_sink;
    std::map<std::pair<std::string, media::MediaKind>, std::uint64_t, std::less<>> m_accepted;
    std::uint64_t m_refused_strangers = 0;

    // Continuity bookkeeping.
    struct Pending {
        std::string id;
        ChatCallContinuation continuation;
    };
    std::optional<ChatCallContinuation> m_restored;
    std::optional<std::string> m_continuing_id;
    bool m_offered = false;
    std::optional<Pending> m_pending;
    bool m_resume_requested = false;
    bool m_resumed = false;
    std::optional<std::string> m_handover_id;
    std::vector<orvu_ui::ContinuityAppMessage> m_outbox;
    std::uint64_t m_outgoing = 0;
};

}  // namespace chat::calls

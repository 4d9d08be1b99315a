#pragma once

// Realtime continuity: a call (or any realtime session) that survives a restart of the
// application or moves to another instance. Applications offer what they are doing, the
// service hands an accepted offer to the instance that takes it over, and tells the old one
// to let go once the new one has resumed.
//
// The service here is a stand-in that brokers between instances of one process; the messages
// are the toolkit's records, the continuation text is the application's own JSON.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace orvu_ui {

struct RealtimeMediaFacets {
    bool microphone = false;
    bool camera = false;
    bool screen_share = false;
    bool share_audio = false;
    bool operator==(const RealtimeMediaFacets&) const = default;
};

struct RealtimeControlIntent {
    bool microphone_muted = false;
    bool camera_muted = false;
    bool screen_share_paused = false;
    bool share_audio_muted = false;
    bool operator==(const RealtimeControlIntent&) const = default;
};

// From the service to an application.
struct ContinuityHostMessage {
    enum class Kind {
        ContinuationDelivered,  // id, ns, continuation: take this session over
        ResumeCheck,            // id, names: may it be resumed here? answer with a ResumeReply
        Handover,               // id: another instance has resumed it; let go
        Withdraw,               // id: the delivered continuation is no longer on offer
        Release,                // id: the service forgot it
        OfferAccepted,          // id: the offer is known under this id
        OfferDeclined,
        OfferReset,
        ResumeNow,
    };
    Kind kind = Kind::ResumeNow;
    std::string id;
    std::string ns;
    std::string continuation;
    std::vector<std::string> names;
    bool operator==(const ContinuityHostMessage&) const = default;
};

// From an application to the service.
struct ContinuityAppMessage {
    enum class Kind {
        Offer,           // ns, continuation
        Resumed,         // id: the delivered continuation runs here now
        ResumeReply,     // id, names
        CaptureFailure,  // error: a resumed share could not start
    };
    Kind kind = Kind::Offer;
    std::string application_id;
    std::uint64_t sequence = 0;  // 1, 2, … per application instance
    std::string ns;
    std::string continuation;
    std::string id;
    std::vector<std::string> names;
    std::string error;
    bool operator==(const ContinuityAppMessage&) const = default;
};

// The in-process stand-in for the continuity service.
class ContinuityService {
  public:
    using Instance = std::uint64_t;

    Instance attach();
    // Hands the service what an instance's outbox held.
    void submit(Instance from, std::vector<ContinuityAppMessage> messages);
    // What the service has for an instance, oldest first; the queue is left empty.
    std::vector<ContinuityHostMessage> take(Instance to);

    // Moves the session offered under `id` to instance `to`: the continuation is delivered and
    // resumed there; once `to` reports it resumed, the instance that offered it is told to let go.
    // False for an unknown id.
    bool move(const std::string& id, Instance to);

    // The ids of the sessions on offer, with their owner.
    [[nodiscard]] std::map<std::string, Instance> offers() const;
    // Capture failures reported, in order.
    [[nodiscard]] const std::vector<std::string>& failures() const { return m_failures; }

  private:
    struct Offer {
        Instance owner = 0;
        std::string ns;
        std::string continuation;
        std::optional<Instance> moving_to;
    };
    Instance m_next_instance = 1;
    std::uint64_t m_next_offer = 1;
    std::map<std::string, Offer> m_offers;
    std::map<Instance, std::vector<ContinuityHostMessage>> m_queues;
    std::vector<std::string> m_failures;
};

}  // namespace orvu_ui

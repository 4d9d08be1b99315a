/*
 * Passes continuation offers between attached app instances through per-instance message queues.
 * An app submits messages, and the host reads its queued replies with take. move gives an offer's
 * continuation to another instance and tells it to resume. Ownership changes only when that
 * instance answers with Resumed, and the old owner then gets a Handover.
 */
#include "orvu_ui/continuity.hpp"

#include <utility>

namespace orvu_ui {

using Host = ContinuityHostMessage;
using App = ContinuityAppMessage;

ContinuityService::Instance ContinuityService::attach() {
    // Ids count up from m_next_instance and are never reused; creating the empty queue lets take
    // tell an attached instance from an unknown one.
    Instance id = m_next_instance++;
    m_queues[id];
    return id;
}

void ContinuityService::submit(Instance from, std::vector<App> messages) {
    auto& back = m_queues[from];
    for (auto& m : messages) {
        switch (m.kind) {
            case App::Kind::Offer: {
                // Offer ids are "rt-" plus a counter, so "rt-10" sorts before "rt-2" in the map
                // that offers returns.
                std::string id = "rt-" + std::to_string(m_next_offer++);
                m_offers[id] = Offer{from, std::move(m.ns), std::move(m.continuation), std::nullopt};
                back.push_back(Host{Host::Kind::OfferAccepted, id, {}, {}, {}});
                break;
            }
            case App::Kind::Resumed: {
                auto it = m_offers.find(m.id);
                // Resumed is honoured only from the instance the offer is currently being moved
                // to; anything else is ignored without a reply.
                if (it == m_offers.end() || it->second.moving_to != from) break;
                Instance old = it->second.owner;
                it->second.owner = from;
                it->second.moving_to.reset();
                // The instance that resumes the offer gets no message; only a different previous
                // owner is told about the handover.
                if (old != from) m_queues[old].push_back(Host{Host::Kind::Handover, m.id, {}, {}, {}});
                break;
            }
            case App::Kind::ResumeReply:
                break;  // the stand-in resumes without asking
            case App::Kind::CaptureFailure:
                // Capture failures are only collected here and do not change any queue.
                m_failures.push_back(std::move(m.error));
                break;
        }
    }
}

std::vector<Host> ContinuityService::take(Instance to) {
    auto it = m_queues.find(to);
    if (it == m_queues.end()) return {};
    // Takes the queue and leaves it empty, so each message is handed out once.
    return std::exchange(it->second, {});
}

bool ContinuityService::move(const std::string& id, Instance to) {
    auto it = m_offers.find(id);
    if (it == m_offers.end()) return false;
    it->second.moving_to = to;
    // operator[] creates a queue for a target that was never attached, so the messages still wait
    // there.
    auto& queue = m_queues[to];
    queue.push_back(Host{Host::Kind::ContinuationDelivered, id, it->second.ns, it->second.continuation, {}});
    // The continuation must be queued before ResumeNow, so the target has it by the time it is
    // told to resume.
    queue.push_back(Host{Host::Kind::ResumeNow, {}, {}, {}, {}});
    return true;
}

// The owner is reported as it stands, and an offer that is only being moved still shows its old
// owner.
std::map<std::string, ContinuityService::Instance> ContinuityService::offers() const {
    std::map<std::string, Instance> out;
    for (const auto& [id, offer] : m_offers) out.emplace(id, offer.owner);
    return out;
}

}  // namespace orvu_ui

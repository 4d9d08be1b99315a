/*
 * Keeps sent packets in a bounded in-memory queue and hands them back from drain, in order and in
 * batches.
 */
#include "apps/chat/media/loopback_transport.hpp"

namespace chat::media {

bool LoopbackTransport::send(const MediaPacket& packet) {
    // A packet that fails the check, or arrives when the queue already holds capacity packets, is
    // dropped and reported as false.
    if (check_packet(packet).is_error() || m_queue.size() >= capacity) return false;
    m_queue.push_back(packet);
    // The callback fires only when the queue goes from empty to non-empty, so it is called once
    // per backlog.
    if (m_queue.size() == 1 && m_on_arrival) m_on_arrival();
    return true;
}

std::vector<ReceivedPacket> LoopbackTransport::drain() {
    std::vector<ReceivedPacket> out;
    while (!m_queue.empty() && out.size() < max_packets_per_drain) {
        out.push_back({std::move(m_queue.front()), {}, 0});
        m_queue.pop_front();
    }
    return out;
}

}  // namespace chat::media

/*
 * Keeps, in a map keyed by sender and kind, the last sequence that was accepted. accept() checks
 * each packet against that position and moves it forward. forget_sender() erases all of a sender's
 * streams, so its next packet starts a new position.
 */
#include "apps/chat/media/receive_order.hpp"

namespace chat::media {

bool ReceiveOrder::accept(std::string_view sender, MediaKind kind, std::uint64_t sequence,
                          std::uint64_t timestamp_ms) {
    auto key = std::make_pair(std::string(sender), kind);
    auto found = m_positions.find(key);
    // A restart also overwrites a higher stored position with 0.
    bool restart = sequence == 0 && timestamp_ms == 0;
    if (!restart && found != m_positions.end() && sequence <= found->second) return false;
    if (found == m_positions.end())
        m_positions.emplace(std::move(key), sequence);
    else
        found->second = sequence;
    return true;
}

void ReceiveOrder::forget_sender(std::string_view sender) {
    std::erase_if(m_positions, [&](const auto& entry) { return entry.first.first == sender; });
}

}  // namespace chat::media

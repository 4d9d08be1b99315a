#pragma once

// The receiving side's order rule: per (sender, kind), only packets newer than the last one
// accepted get through; late and duplicate packets are dropped rather than buffered, because
// late media is worthless. A packet with sequence 0 at timestamp 0 is a sender that restarted
// its stream, and is always accepted.

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include "apps/chat/media/media_packet.hpp"

namespace chat::media {

class ReceiveOrder {
  public:
    // Whether to accept the packet; an accepted packet moves its stream's position.
    bool accept(std::string_view sender, MediaKind kind, std::uint64_t sequence, std::uint64_t timestamp_ms);

    // The sender restarted (new connection, new ticket, left the roster): its next packets are
    // accepted whatever their numbers.
    void forget_sender(std::string_view sender);
    void clear() { m_positions.clear(); }

    [[nodiscard]] std::size_t stream_count() const { return m_positions.size(); }

  private:
    std::map<std::pair<std::string, MediaKind>, std::uint64_t, std::less<>> m_positions;
};

}  // namespace chat::media

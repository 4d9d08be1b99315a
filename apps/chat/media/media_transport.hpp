#pragma once

// The media transport: how the call machinery hands its media packets to the other
// participants and takes theirs. Two implementations: the loopback transport (no network; the
// one a freshly built ChatApp holds) and the peer-to-peer transport over QUIC.
//
// Every operation is called on the UI thread and returns without waiting.

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/media/media_packet.hpp"

namespace chat::media {

inline constexpr std::size_t max_packets_per_drain = 64;

struct ReceivedPacket {
    MediaPacket packet;
    // Who sent it: the key ("id" of the ticket) of the connection the packet came on, which the
    // peer proved in its handshake. Empty from the loopback transport, whose packets are our own.
    // The packet's own sender field is whatever the peer chose to write and proves nothing.
    std::string peer;
    // The connection the packet came on (0 from the loopback transport). When a peer's packets
    // start arriving on another connection, the peer dialled again and may have restarted its
    // numbering: forget its stream positions.
    std::uint64_t connection = 0;
};

class MediaTransport {
  public:
    virtual ~MediaTransport() = default;

    // The text by which peers reach this transport, published in the document.
    [[nodiscard]] virtual std::string ticket() const = 0;

    // Starts sending to the peer behind `ticket`. False for our own ticket and for tickets that
    // cannot be parsed; true (and nothing new) for a ticket already connected.
    virtual bool connect(std::string_view ticket) = 0;

    // Forgets every peer whose ticket is not in `tickets`: nothing more is sent to them.
    virtual void retain_peers(std::span<const std::string> tickets) = 0;

    // Bookkeeping of what this instance publishes and wants to hear; nothing is filtered by it.
    virtual void publish(MediaKind kind) = 0;
    virtual void unpublish(MediaKind kind) = 0;
    virtual void subscribe(std::string_view user_id, MediaKind kind) = 0;

    // Offers the packet to every peer. False when the packet is invalid or no peer took it.
    virtual bool send(const MediaPacket& packet) = 0;

    // Takes up to 64 received packets, oldest first, without waiting.
    virtual std::vector<ReceivedPacket> drain() = 0;

    // Throws away every packet received and not yet drained (a new call starts clean).
    virtual void clear_incoming() = 0;

    // Called from any thread when packets arrive after the incoming queue was empty, so that an
    // idle event loop can wake up and drain. Replaces any earlier callback.
    virtual void set_on_arrival(std::function<void()> on_arrival) = 0;

    [[nodiscard]] virtual const std::vector<MediaKind>& published() const = 0;
    [[nodiscard]] virtual const std::vector<std::pair<std::string, MediaKind>>& subscriptions() const = 0;
};

// The publish/subscribe bookkeeping both implementations share.
class MediaBookkeeping {
  public:
    void publish(MediaKind kind);
    void unpublish(MediaKind kind);
    void subscribe(std::string_view user_id, MediaKind kind);
    [[nodiscard]] const std::vector<MediaKind>& published() const { return m_published; }
    [[nodiscard]] const std::vector<std::pair<std::string, MediaKind>>& subscriptions() const {
        return m_subscriptions;
    }

  private:
    std::vector<MediaKind> m_published;
    std::vector<std::pair<std::string, MediaKind>> m_subscriptions;
};

}  // namespace chat::media

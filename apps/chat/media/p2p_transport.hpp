#pragma once

// The peer-to-peer media transport: media packets over the QUIC endpoint, one connection and
// one unidirectional stream per peer and direction. Tickets are the endpoint's address JSON.
//
// Only peers this transport has been asked to connect to may connect in: a dialler whose key is
// not the "id" of one of those tickets is refused in the handshake.

#include <deque>
#include <map>
#include <memory>

#include "apps/chat/media/media_transport.hpp"
#include "base/result.hpp"
#include "p2p_endpoint.hpp"

namespace chat::media {

inline constexpr std::string_view media_alpn = "orvu-chat-media/0";

struct P2pTransportOptions {
    // Reachable on 127.0.0.1 only (tests and benchmarks).
    bool loopback_only = false;
};

class P2pTransport final : public MediaTransport {
  public:
    // Binds the endpoint and starts its network thread; fails only on local errors.
    static orvu::Result<std::unique_ptr<P2pTransport>> start(P2pTransportOptions options = {});

    [[nodiscard]] std::string ticket() const override { return m_ticket; }
    bool connect(std::string_view ticket) override;
    void retain_peers(std::span<const std::string> tickets) override;
    void publish(MediaKind kind) override { m_bookkeeping.publish(kind); }
    void unpublish(MediaKind kind) override { m_bookkeeping.unpublish(kind); }
    void subscribe(std::string_view user_id, MediaKind kind) override {
        m_bookkeeping.subscribe(user_id, kind);
    }
    bool send(const MediaPacket& packet) override;
    std::vector<ReceivedPacket> drain() override;
    void clear_incoming() override { m_endpoint->clear_incoming(); }
    void set_on_arrival(std::function<void()> on_arrival) override {
        m_endpoint->set_on_arrival(std::move(on_arrival));
    }
    [[nodiscard]] const std::vector<MediaKind>& published() const override {
        return m_bookkeeping.published();
    }
    [[nodiscard]] const std::vector<std::pair<std::string, MediaKind>>& subscriptions() const override {
        return m_bookkeeping.subscriptions();
    }

    [[nodiscard]] std::size_t peer_count() const { return m_peers.size(); }
    [[nodiscard]] std::size_t remembered_bad_tickets() const { return m_bad_tickets.size(); }
    [[nodiscard]] const orvu_p2p::Endpoint& endpoint() const { return *m_endpoint; }

  private:
    static constexpr std::size_t bad_ticket_memory = 64;

    struct Peer {
        orvu_p2p::Endpoint::PeerHandle handle = 0;
        orvu_p2p::PublicKey key;
    };

    explicit P2pTransport(std::unique_ptr<orvu_p2p::Endpoint> endpoint);
    void update_accepted_keys();
    void remember_bad(std::string_view ticket);

    std::unique_ptr<orvu_p2p::Endpoint> m_endpoint;
    std::string m_ticket;
    MediaBookkeeping m_bookkeeping;
    std::map<std::string, Peer, std::less<>> m_peers;
    // Tickets that failed to parse, so a bad ticket in the document costs one parse, not one a frame.
    std::deque<std::string> m_bad_tickets;
    std::vector<orvu_p2p::InboundFrame> m_frames;
};

}  // namespace chat::media

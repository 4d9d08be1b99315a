/*
 * Carries media over a QUIC endpoint. start() configures and binds the endpoint. connect() dials
 * one peer per parsed ticket and records that peer's key, and every change to the peer map pushes
 * the current key list to the endpoint as its accepted keys. send() encodes a packet once and
 * queues the shared bytes to every peer, while drain() takes frames from the endpoint and decodes
 * them. Tickets that cannot be used are remembered in a bounded queue.
 */
#include "apps/chat/media/p2p_transport.hpp"

#include <algorithm>

namespace chat::media {

orvu::Result<std::unique_ptr<P2pTransport>> P2pTransport::start(P2pTransportOptions options) {
    orvu_p2p::EndpointConfig config;
    config.alpn = std::string(media_alpn);
    // Frames are as long as the largest encodable packet, so every valid packet fits in one frame.
    config.max_frame_length = media_framing.max_frame_length;
    config.incoming_frames = 128;
    config.outgoing_frames = 128;
    config.loopback_only = options.loopback_only;
    auto endpoint = TRY(orvu_p2p::Endpoint::start(std::move(config)));
    return std::unique_ptr<P2pTransport>(new P2pTransport(std::move(endpoint)));
}

P2pTransport::P2pTransport(std::unique_ptr<orvu_p2p::Endpoint> endpoint)
    : m_endpoint(std::move(endpoint)), m_ticket(orvu_p2p::write_ticket(m_endpoint->address())) {
    // With no peers yet, the accepted set starts empty, so nobody can dial in before the first
    // connect().
    update_accepted_keys();
}

bool P2pTransport::connect(std::string_view ticket) {
    if (ticket == m_ticket) return false;
    // A known ticket is checked before the bad list, so a ticket that is connected is never parsed
    // again.
    if (m_peers.find(ticket) != m_peers.end()) return true;
    if (std::find(m_bad_tickets.begin(), m_bad_tickets.end(), ticket) != m_bad_tickets.end()) return false;
    auto address = orvu_p2p::parse_ticket(ticket);
    // A ticket with no IP address, or one carrying our own key, is remembered as bad in the same
    // way as a ticket that fails to parse.
    if (address.is_error() || address.value().ip_addrs.empty() ||
        address.value().id == m_endpoint->address().id) {
        remember_bad(ticket);
        return false;
    }
    auto handle = m_endpoint->dial(address.value());
    // The key is kept with the handle so that update_accepted_keys() can rebuild the whole set
    // from m_peers alone.
    m_peers.emplace(std::string(ticket), Peer{handle, address.value().id});
    update_accepted_keys();
    return true;
}

void P2pTransport::remember_bad(std::string_view ticket) {
    if (ticket.size() > orvu_p2p::max_ticket_length) return;  // refused by length alone, cheaply
    // The queue is first in, first out: when 64 tickets are held the oldest is dropped, and an
    // evicted ticket is parsed again if it comes back.
    if (m_bad_tickets.size() == bad_ticket_memory) m_bad_tickets.pop_front();
    m_bad_tickets.emplace_back(ticket);
}

void P2pTransport::retain_peers(std::span<const std::string> tickets) {
    bool changed = false;
    for (auto it = m_peers.begin(); it != m_peers.end();) {
        if (std::find(tickets.begin(), tickets.end(), it->first) == tickets.end()) {
            // The connection is closed while its handle is still reachable through the entry, and
            // the entry is erased after that.
            m_endpoint->close_peer(it->second.handle);
            it = m_peers.erase(it);
            changed = true;
        } else {
            ++it;
        }
    }
    if (changed) update_accepted_keys();
}

void P2pTransport::update_accepted_keys() {
    std::vector<orvu_p2p::PublicKey> keys;
    for (const auto& [ticket, peer] : m_peers) keys.push_back(peer.key);
    m_endpoint->set_accepted_keys(std::move(keys));
}

bool P2pTransport::send(const MediaPacket& packet) {
    auto encoded = encode_packet_frame(packet);
    if (encoded.is_error()) return false;
    // Encoded once; every peer's queue shares the bytes.
    auto frame = std::make_shared<const std::vector<std::uint8_t>>(encoded.release_value());
    bool accepted = false;
    for (const auto& [ticket, peer] : m_peers)
        accepted |= m_endpoint->send(peer.handle, frame) == orvu_p2p::SendResult::Queued;
    return accepted;
}

std::vector<ReceivedPacket> P2pTransport::drain() {
    // The member buffer is reused, so its capacity carries over from one drain to the next.
    m_frames.clear();
    m_endpoint->take(m_frames, max_packets_per_drain);
    std::vector<ReceivedPacket> out;
    out.reserve(m_frames.size());
    for (auto& frame : m_frames) {
        auto packet = decode_packet(frame.bytes);
        if (packet.is_error()) continue;  // a malformed frame is dropped; the stream goes on
        // The peer is the key of the sending connection, not the packet's own sender field.
        out.push_back({packet.release_value(), frame.from.to_text(), frame.connection});
    }
    return out;
}

}  // namespace chat::media

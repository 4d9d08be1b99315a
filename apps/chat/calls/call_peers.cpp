#include "apps/chat/calls/call_peers.hpp"

#include <set>

#include "p2p_endpoint.hpp"

namespace chat::calls {

std::optional<std::string> CallPeers::key_of(const std::string& ticket) {
    if (ticket.size() > orvu_p2p::max_ticket_length) return std::nullopt;
    if (auto it = m_keys.find(ticket); it != m_keys.end()) return it->second;
    // Tickets come from the document: whoever writes it can grow this cache, so it is bounded.
    if (m_keys.size() >= key_cache_limit) m_keys.clear();
    auto address = orvu_p2p::parse_ticket(ticket);
    std::optional<std::string> key;
    if (!address.is_error()) key = address.value().id.to_text();
    m_keys.emplace(ticket, key);
    return key;
}

CallPeers::Update CallPeers::update(std::span<const orvu::chat::VoiceParticipant> roster,
                                    std::string_view local_user) {
    Update out;
    std::map<std::string, std::string, std::less<>> tickets;
    for (const auto& p : roster) {
        if (p.user == local_user || !p.ticket || p.ticket->empty()) continue;
        if (!tickets.emplace(p.user, *p.ticket).second) continue;
        out.tickets.push_back(*p.ticket);
    }
    for (const auto& [member, ticket] : m_ticket_of) {
        auto now = tickets.find(member);
        if (now == tickets.end() || now->second != ticket) {
            out.restarted.push_back(member);
            m_connection_of.erase(member);
        }
    }
    m_ticket_of = std::move(tickets);

    m_member_of.clear();
    std::set<std::string, std::less<>> ambiguous;
    for (const auto& [member, ticket] : m_ticket_of) {
        auto key = key_of(ticket);
        if (!key) continue;
        // A key claimed by two members speaks for neither: copying someone's ticket must not
        // let their media be taken for yours.
        if (!m_member_of.emplace(*key, member).second) ambiguous.insert(*key);
    }
    for (const auto& key : ambiguous) m_member_of.erase(key);
    return out;
}

const std::string* CallPeers::member_for_key(std::string_view key) const {
    auto it = m_member_of.find(key);
    return it == m_member_of.end() ? nullptr : &it->second;
}

bool CallPeers::note_connection(const std::string& member, std::uint64_t connection) {
    auto [it, inserted] = m_connection_of.try_emplace(member, connection);
    if (inserted || it->second == connection) return false;
    it->second = connection;
    return true;
}

void CallPeers::clear() {
    m_ticket_of.clear();
    m_member_of.clear();
    m_connection_of.clear();
}

}  // namespace chat::calls

/*
 * Looks up peers by id for removal and for choosing each peer's display colour.
 */
#include "orvu_ui/presence.hpp"

namespace orvu_ui {

void PresenceCtx::remove_peer(std::string_view id) {
    auto found = m_peers.find(id);
    // Removing an id that is not present does nothing.
    if (found != m_peers.end()) m_peers.erase(found);
}

Color PresenceCtx::color_for(std::string_view peer_id, const Theme& theme) const {
    auto found = m_peers.find(peer_id);
    if (found != m_peers.end() && found->second.color_index)
        return presence::user_color(theme, *found->second.color_index);
    // Peers without a stored colour index, and unknown ids, get the colour from the overload that
    // takes the id.
    return presence::user_color(theme, peer_id);
}

}  // namespace orvu_ui

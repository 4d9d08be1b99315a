#pragma once

// Who is here: the local actor as the host knows it and the peers it has seen, with the
// colours the interface gives them.

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "orvu_ui/theme.hpp"

namespace orvu_ui {

struct PresencePeer {
    std::string name;
    std::optional<uint32_t> color_index;  // chosen by the peer; otherwise derived from its id
    bool operator==(const PresencePeer&) const = default;
};

class PresenceCtx {
  public:
    // The local actor's id and display name, when the host knows them.
    std::optional<std::string> actor_id;
    std::optional<std::string> display_name;

    void set_peer(std::string id, PresencePeer peer) { m_peers[std::move(id)] = std::move(peer); }
    void remove_peer(std::string_view id);
    [[nodiscard]] const std::map<std::string, PresencePeer, std::less<>>& peers() const { return m_peers; }

    // The peer's colour: its own colour index when it gave one, else the index derived
    // from its id (presence::user_color), for unknown peers too.
    [[nodiscard]] Color color_for(std::string_view peer_id, const Theme& theme) const;

  private:
    std::map<std::string, PresencePeer, std::less<>> m_peers;
};

}  // namespace orvu_ui

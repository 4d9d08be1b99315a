#pragma once

// Who the peers of a call are, read from the voice roster every sync: the members other than
// the local user that published a ticket. Media goes only to them and is taken only from the
// connections whose proven key is the "id" of one of their tickets, so nothing leaks in from
// another call or from an endpoint nobody in the roster vouches for.

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/doc/records.hpp"

namespace chat::calls {

class CallPeers {
  public:
    struct Update {
        std::vector<std::string> tickets;    // every peer's ticket, roster order
        std::vector<std::string> restarted;  // members whose ticket changed or who left the roster
    };

    // Reads the roster of the call's channel.
    Update update(std::span<const orvu::chat::VoiceParticipant> roster, std::string_view local_user);

    // The member whose ticket names `key`; none for a key no member (or more than one) claims.
    [[nodiscard]] const std::string* member_for_key(std::string_view key) const;

    // Notes the connection a member's media came on; true when it is not the one before, that
    // is, the member dialled again and may have restarted its numbering.
    bool note_connection(const std::string& member, std::uint64_t connection);

    // Forgets every peer (out of a call).
    void clear();

    // The key ("id") of a ticket, or none when it cannot be read. Results are kept per text, so a
    // bad ticket in the document is parsed once, not once a frame.
    [[nodiscard]] std::optional<std::string> key_of(const std::string& ticket);

    [[nodiscard]] std::size_t cached_tickets() const { return m_keys.size(); }

  private:
    static constexpr std::size_t key_cache_limit = 256;

    std::map<std::string, std::string, std::less<>> m_ticket_of;  // member -> ticket
    std::map<std::string, std::string, std::less<>> m_member_of;  // key -> member
    std::map<std::string, std::uint64_t, std::less<>> m_connection_of;
    std::map<std::string, std::optional<std::string>, std::less<>> m_keys;  // ticket -> key
};

}  // namespace chat::calls

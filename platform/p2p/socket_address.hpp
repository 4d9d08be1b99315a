#pragma once

// IP socket addresses in their text form ("1.2.3.4:5", "[::1]:5") and as sockaddrs.

#include <sys/socket.h>

#include <optional>
#include <string>
#include <string_view>

namespace orvu_p2p {

struct SocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    [[nodiscard]] int family() const { return storage.ss_family; }
    [[nodiscard]] const sockaddr* get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    [[nodiscard]] sockaddr* get() { return reinterpret_cast<sockaddr*>(&storage); }
    [[nodiscard]] std::string to_text() const;
    [[nodiscard]] bool operator==(const SocketAddress& other) const;
};

enum class AddressUse { Dialable, Unspecified, Multicast, Broadcast };

// Parses the text form strictly: dotted IPv4 or bracketed IPv6, a colon, a port of 1 to 65535.
std::optional<SocketAddress> parse_socket_address(std::string_view text);
// Whether an address can be dialled at all.
AddressUse classify(const SocketAddress& address);

}  // namespace orvu_p2p

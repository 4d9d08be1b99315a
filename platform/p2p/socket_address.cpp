/*
 * Converts socket addresses between the strict text forms and sockaddr storage, compares them by
 * family, port and address, and sorts addresses by whether they can be dialled. Every family other
 * than AF_INET is handled as IPv6.
 */
#include "platform/p2p/socket_address.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <charconv>
#include <cstring>

namespace orvu_p2p {

// The buffer of INET6_ADDRSTRLEN fits either family's text. IPv6 gets brackets so its own colons
// stay apart from the port colon.
std::string SocketAddress::to_text() const {
    char host[INET6_ADDRSTRLEN] = {};
    if (family() == AF_INET) {
        auto* v4 = reinterpret_cast<const sockaddr_in*>(&storage);
        inet_ntop(AF_INET, &v4->sin_addr, host, sizeof host);
        return std::string(host) + ":" + std::to_string(ntohs(v4->sin_port));
    }
    auto* v6 = reinterpret_cast<const sockaddr_in6*>(&storage);
    inet_ntop(AF_INET6, &v6->sin6_addr, host, sizeof host);
    return "[" + std::string(host) + "]:" + std::to_string(ntohs(v6->sin6_port));
}

// Only family, port and address bytes are compared; `length`, IPv6 flow info and scope id play no
// part.
bool SocketAddress::operator==(const SocketAddress& other) const {
    if (family() != other.family()) return false;
    if (family() == AF_INET) {
        auto* a = reinterpret_cast<const sockaddr_in*>(&storage);
        auto* b = reinterpret_cast<const sockaddr_in*>(&other.storage);
        return a->sin_port == b->sin_port && a->sin_addr.s_addr == b->sin_addr.s_addr;
    }
    auto* a = reinterpret_cast<const sockaddr_in6*>(&storage);
    auto* b = reinterpret_cast<const sockaddr_in6*>(&other.storage);
    return a->sin6_port == b->sin6_port &&
           std::memcmp(&a->sin6_addr, &b->sin6_addr, sizeof a->sin6_addr) == 0;
}

std::optional<SocketAddress> parse_socket_address(std::string_view text) {
    // The last colon splits off the port, so colons inside a bracketed IPv6 host stay with the
    // host. Text over 64 characters, text with no colon and text with an empty port are refused.
    std::size_t colon = text.rfind(':');
    if (colon == std::string_view::npos || colon + 1 >= text.size() || text.size() > 64) return std::nullopt;
    std::string_view host = text.substr(0, colon);
    std::string_view port_text = text.substr(colon + 1);
    unsigned port = 0;
    auto [end, ec] = std::from_chars(port_text.data(), port_text.data() + port_text.size(), port);
    if (ec != std::errc() || end != port_text.data() + port_text.size() || port == 0 || port > 65535)
        return std::nullopt;
    if (port_text[0] == '+' || (port_text.size() > 1 && port_text[0] == '0')) return std::nullopt;

    SocketAddress out;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
        std::string inner(host.substr(1, host.size() - 2));
        auto* v6 = reinterpret_cast<sockaddr_in6*>(&out.storage);
        // A zone suffix such as "%1" is refused, so the scope id stays zero.
        if (inner.find('%') != std::string::npos || inet_pton(AF_INET6, inner.c_str(), &v6->sin6_addr) != 1)
            return std::nullopt;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<std::uint16_t>(port));
        out.length = sizeof(sockaddr_in6);
        return out;
    }
    std::string plain(host);
    auto* v4 = reinterpret_cast<sockaddr_in*>(&out.storage);
    // A colon in an unbracketed host is an IPv6 address without brackets, which is refused.
    if (plain.find(':') != std::string::npos || inet_pton(AF_INET, plain.c_str(), &v4->sin_addr) != 1)
        return std::nullopt;
    v4->sin_family = AF_INET;
    v4->sin_port = htons(static_cast<std::uint16_t>(port));
    out.length = sizeof(sockaddr_in);
    return out;
}

AddressUse classify(const SocketAddress& address) {
    if (address.family() == AF_INET) {
        std::uint32_t ip = ntohl(reinterpret_cast<const sockaddr_in*>(&address.storage)->sin_addr.s_addr);
        if (ip == 0) return AddressUse::Unspecified;
        if ((ip >> 28) == 0xe) return AddressUse::Multicast;
        if (ip == 0xffffffffu) return AddressUse::Broadcast;
        return AddressUse::Dialable;
    }
    const in6_addr& ip = reinterpret_cast<const sockaddr_in6*>(&address.storage)->sin6_addr;
    if (IN6_IS_ADDR_UNSPECIFIED(&ip)) return AddressUse::Unspecified;
    if (IN6_IS_ADDR_MULTICAST(&ip)) return AddressUse::Multicast;
    return AddressUse::Dialable;
}

}  // namespace orvu_p2p

#pragma once

// Where a WebSocket connection goes: "ws://host[:port][/path]" or "wss://…". IPv6
// literals are written in brackets ("ws://[::1]:3030").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace orvu::sync {

struct WebSocketUrl {
    bool secure = false;  // wss://: TLS under the WebSocket
    std::string host;     // without brackets
    uint16_t port = 0;    // 80 / 443 when the URL names none
    std::string path = "/";

    // nullopt for another scheme, an empty or over-long host, a port outside 1..65535,
    // user info, a fragment, or control characters and spaces anywhere.
    static std::optional<WebSocketUrl> parse(std::string_view text);
    [[nodiscard]] std::string to_string() const;
    // The Host header's value: the port only when it is not the scheme's default.
    [[nodiscard]] std::string host_header() const;
    bool operator==(const WebSocketUrl&) const = default;
};

}  // namespace orvu::sync

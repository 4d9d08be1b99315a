#include "platform/sync/websocket_url.hpp"

#include <charconv>

namespace orvu::sync {

namespace {

// A byte at or below 0x20 (space and control characters) or DEL refuses the text; bytes above 0x7f
// pass.
bool plain_text(std::string_view text) {
    for (unsigned char c : text)
        if (c <= 0x20 || c == 0x7f) return false;
    return true;
}

std::optional<uint16_t> parse_port(std::string_view digits) {
    if (digits.empty() || digits.size() > 5) return std::nullopt;
    unsigned value = 0;
    // from_chars must consume every digit, so "80x" fails; "65536" parses but is then refused as
    // out of range, as is 0.
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error != std::errc{} || end != digits.data() + digits.size() || value == 0 || value > 65535)
        return std::nullopt;
    return static_cast<uint16_t>(value);
}

}  // namespace

std::optional<WebSocketUrl> WebSocketUrl::parse(std::string_view text) {
    if (text.size() > 2048 || !plain_text(text)) return std::nullopt;
    WebSocketUrl url;
    if (text.starts_with("ws://")) {
        text.remove_prefix(5);
    } else if (text.starts_with("wss://")) {
        url.secure = true;
        text.remove_prefix(6);
    } else {
        return std::nullopt;
    }
    if (text.find('#') != std::string_view::npos) return std::nullopt;
    size_t slash = text.find('/');
    // With no slash, substr(0, npos) makes the rest the authority and path keeps its default "/".
    std::string_view authority = text.substr(0, slash);
    if (slash != std::string_view::npos) url.path = std::string(text.substr(slash));
    if (authority.find('@') != std::string_view::npos) return std::nullopt;

    std::string_view host;
    std::string_view port;
    if (authority.starts_with('[')) {
        size_t close = authority.find(']');
        if (close == std::string_view::npos) return std::nullopt;
        // For "[::1]:3030", close is 4, so host becomes "::1" and rest becomes ":3030".
        host = authority.substr(1, close - 1);
        std::string_view rest = authority.substr(close + 1);
        if (!rest.empty()) {
            if (rest[0] != ':') return std::nullopt;
            port = rest.substr(1);
            if (port.empty()) return std::nullopt;
        }
        // Brackets must hold a colon, so "[example]" is refused.
        if (host.find(':') == std::string_view::npos) return std::nullopt;
    } else {
        size_t colon = authority.find(':');
        host = authority.substr(0, colon);
        if (colon != std::string_view::npos) {
            port = authority.substr(colon + 1);
            if (port.empty()) return std::nullopt;
        }
        if (host.find_first_of("[]") != std::string_view::npos) return std::nullopt;
    }
    if (host.empty() || host.size() > 253) return std::nullopt;
    url.host = std::string(host);
    if (port.empty()) {
        // With no port given, the scheme decides: 443 for wss, 80 for ws.
        url.port = url.secure ? 443 : 80;
    } else {
        auto number = parse_port(port);
        if (!number) return std::nullopt;
        url.port = *number;
    }
    return url;
}

std::string WebSocketUrl::host_header() const {
    // A host holding a colon is an IPv6 literal, so the brackets that parse() removed are put
    // back.
    std::string out = host.find(':') != std::string::npos ? "[" + host + "]" : host;
    if (port != (secure ? 443 : 80)) out += ":" + std::to_string(port);
    return out;
}

std::string WebSocketUrl::to_string() const {
    return (secure ? "wss://" : "ws://") + host_header() + path;
}

}  // namespace orvu::sync

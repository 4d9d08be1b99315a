/*
 * Builds and checks the two HTTP/1.1 heads of a WebSocket opening handshake. split_head cuts a
 * received head into a start line and name/value header views, refusing heads that are too long,
 * unterminated or hold control characters; header, lists and valid_key then query those views. The
 * client writes a request with a key from random_websocket_key, then passes the answer and that
 * same key to check_upgrade_response. The server hands the request to parse_upgrade_request and
 * answers with write_upgrade_response for the key it read, or with write_upgrade_refusal. Both
 * sides derive the accept value through websocket_accept_for, so the client must keep its key
 * until the answer arrives.
 */
#include "platform/sync/http_upgrade.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <vector>

namespace orvu::sync {

namespace {

// Fixed text appended to the client's key before hashing; both ends must use the same value or the
// accept check fails.
constexpr std::string_view kGuid = "258EAFA5-E914-47DA-95CA-C5AB0DC85B11";

// Both views point into the text given to split_head and stay valid only while that text lives.
struct Header {
    std::string_view name;
    std::string_view value;
};

struct Head {
    std::string_view start_line;
    std::vector<Header> headers;
};

// True only for equal lengths whose bytes match after std::tolower, so "UPGRADE" matches
// "upgrade".
bool equal_ignoring_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Strips only spaces and tabs, the whitespace allowed around header values; a value of only blanks
// becomes empty.
std::string_view trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// The size limit covers the whole head, blank line included. Cutting two bytes off the final
// "\r\n\r\n" leaves every line, the last one too, ending in "\r\n", so each find below succeeds.
Result<Head> split_head(std::string_view head) {
    if (head.size() > kMaxUpgradeHead) return Error::from("the HTTP head is too long");
    if (!head.ends_with("\r\n\r\n")) return Error::from("the HTTP head does not end with a blank line");
    head.remove_suffix(2);
    Head out;
    bool first = true;
    while (!head.empty()) {
        size_t end = head.find("\r\n");
        std::string_view line = head.substr(0, end);
        head.remove_prefix(end + 2);
        // Tab is the one control byte allowed (it may sit around values); a bare CR or LF inside a
        // line, or DEL, refuses the head.
        for (unsigned char c : line)
            if ((c < 0x20 && c != '\t') || c == 0x7f)
                return Error::from("the HTTP head holds a control character");
        // The first line is the request or status line, which has no colon and is read by the
        // caller.
        if (first) {
            out.start_line = line;
            first = false;
            continue;
        }
        size_t colon = line.find(':');
        // A colon at position 0 would give an empty header name.
        if (colon == std::string_view::npos || colon == 0)
            return Error::from("an HTTP header line has no name");
        // Caps the headers vector at 100 entries whatever the head's byte size.
        if (out.headers.size() >= 100) return Error::from("the HTTP head has too many headers");
        out.headers.push_back({line.substr(0, colon), trim(line.substr(colon + 1))});
    }
    return out;
}

// Returns the first header of that name, compared case-insensitively; later repeats are ignored.
std::optional<std::string_view> header(const Head& head, std::string_view name) {
    for (const auto& h : head.headers)
        if (equal_ignoring_case(h.name, name)) return h.value;
    return std::nullopt;
}

// A comma-separated header value holds `token` (case-insensitive), as "Connection:
// keep-alive, Upgrade" does.
bool lists(std::optional<std::string_view> value, std::string_view token) {
    // A missing header lists nothing; an empty one compares "" with the token and also fails.
    if (!value) return false;
    std::string_view rest = *value;
    while (true) {
        size_t comma = rest.find(',');
        // With no comma left, substr(0, npos) takes the rest, so the last element is tested before
        // the loop ends.
        if (equal_ignoring_case(trim(rest.substr(0, comma)), token)) return true;
        if (comma == std::string_view::npos) return false;
        rest.remove_prefix(comma + 1);
    }
}

// 16 bytes are 5 full 3-byte groups (20 characters) plus 1 byte that encodes as 2 characters and
// "==", hence 24 in all.
bool valid_key(std::string_view key) {
    // base64 of 16 bytes: 22 characters and "==".
    if (key.size() != 24 || !key.ends_with("==")) return false;
    return std::all_of(key.begin(), key.end() - 2, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
    });
}

}  // namespace

// Standard base64 with '=' padding. Example: "M" (77) gives v = 77 << 16; v >> 18 = 19 → 'T', (v
// >> 12) & 63 = 16 → 'Q', then "==", so "TQ==".
std::string base64_encode(std::string_view bytes) {
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    out.reserve((bytes.size() + 2) / 3 * 4);
    size_t i = 0;
    for (; i + 3 <= bytes.size(); i += 3) {
        uint32_t v =
            uint32_t(uint8_t(bytes[i])) << 16 | uint32_t(uint8_t(bytes[i + 1])) << 8 | uint8_t(bytes[i + 2]);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    // One or two bytes left over: one gives two characters and "==", two give three characters and
    // one '='.
    if (size_t left = bytes.size() - i) {
        uint32_t v =
            uint32_t(uint8_t(bytes[i])) << 16 | (left == 2 ? uint32_t(uint8_t(bytes[i + 1])) << 8 : 0);
        out += kAlphabet[v >> 18];
        out += kAlphabet[(v >> 12) & 63];
        out += left == 2 ? kAlphabet[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

// The offset counts the blank line, so received.substr(0, *end) is exactly the head that
// split_head expects; bytes after it belong to the stream that follows.
std::optional<size_t> find_upgrade_head_end(std::string_view received) {
    size_t end = received.find("\r\n\r\n");
    if (end == std::string_view::npos) return std::nullopt;
    return end + 4;
}

std::string random_websocket_key() {
    std::array<char, 16> nonce{};
    // The 16 bytes come from gnutls_rnd at nonce level and encode to the 24-character form that
    // valid_key accepts.
    gnutls_rnd(GNUTLS_RND_NONCE, nonce.data(), nonce.size());
    return base64_encode({nonce.data(), nonce.size()});
}

std::string websocket_accept_for(std::string_view key) {
    std::string input = std::string(key) + std::string(kGuid);
    std::array<char, 20> digest{};
    // A SHA-1 digest is 20 bytes, which base64 turns into 28 characters ending in one '='.
    gnutls_hash_fast(GNUTLS_DIG_SHA1, input.data(), input.size(), digest.data());
    return base64_encode({digest.data(), digest.size()});
}

std::string write_upgrade_request(const WebSocketUrl& url, std::string_view key,
                                  std::optional<std::string_view> bearer_token) {
    std::string out =
        "GET " + url.path + " HTTP/1.1\r\nHost: " + url.host_header() +
        "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + std::string(key) +
        "\r\nSec-WebSocket-Version: 13\r\n";
    // The token is written as given; the head always ends with the blank line added on return.
    if (bearer_token) out += "Authorization: Bearer " + std::string(*bearer_token) + "\r\n";
    return out + "\r\n";
}

Result<UpgradeRequest> parse_upgrade_request(std::string_view text) {
    auto head = TRY(split_head(text));
    std::string_view line = head.start_line;
    if (!line.starts_with("GET ") || !line.ends_with(" HTTP/1.1")) return Error::from("not an HTTP/1.1 GET");
    // Takes what lies between "GET " (4 bytes) and " HTTP/1.1" (9 bytes).
    std::string_view path = line.substr(4, line.size() - 4 - 9);
    if (path.empty() || path.front() != '/' || path.find(' ') != std::string_view::npos)
        return Error::from("the request path is malformed");
    if (!lists(header(head, "Upgrade"), "websocket")) return Error::from("not a WebSocket upgrade");
    if (!lists(header(head, "Connection"), "upgrade"))
        return Error::from("the connection is not to be upgraded");
    // A missing header compares nullopt with "13", which is unequal, so it is refused like a wrong
    // version.
    if (header(head, "Sec-WebSocket-Version") != std::string_view("13"))
        return Error::from("unsupported WebSocket version");
    auto key = header(head, "Sec-WebSocket-Key");
    if (!key || !valid_key(*key)) return Error::from("the WebSocket key is malformed");

    UpgradeRequest out{std::string(path), std::string(*key), std::nullopt};
    if (auto auth = header(head, "Authorization")) {
        // The scheme word is matched case-insensitively; any other scheme, or "Bearer " with
        // nothing after it, leaves bearer_token empty rather than refusing the request.
        if (auth->size() > 7 && equal_ignoring_case(auth->substr(0, 7), "Bearer "))
            out.bearer_token = std::string(trim(auth->substr(7)));
    }
    return out;
}

std::string write_upgrade_response(std::string_view key) {
    return "HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Accept: " +
           websocket_accept_for(key) + "\r\n\r\n";
}

// Content-Length counts the body, reason plus newline, so "Forbidden" gives a 10-byte body.
std::string write_upgrade_refusal(int status, std::string_view reason) {
    std::string body = std::string(reason) + "\n";
    return "HTTP/1.1 " + std::to_string(status) + " " + std::string(reason) +
           "\r\nConnection: close\r\nContent-Type: text/plain\r\nContent-Length: " +
           std::to_string(body.size()) + "\r\n\r\n" + body;
}

Result<void, UpgradeFailure> check_upgrade_response(std::string_view text, std::string_view key) {
    auto head = split_head(text);
    // A head that split_head refuses is reported with status 0, since no status line was read.
    if (head.is_error()) return UpgradeFailure{0, head.error().message};
    std::string_view line = head.value().start_line;
    if (!line.starts_with("HTTP/1.1 ") || line.size() < 12)
        return UpgradeFailure{0, "the answer is not HTTP/1.1"};
    int status = 0;
    // The three status digits sit right after "HTTP/1.1 " (9 bytes); the size check above ensures
    // they are there. Example: "HTTP/1.1 403 Forbidden" gives 403 and the message "the server
    // answered 403 Forbidden".
    for (char c : line.substr(9, 3)) {
        if (c < '0' || c > '9') return UpgradeFailure{0, "the answer's status is malformed"};
        status = status * 10 + (c - '0');
    }
    if (status != 101) {
        std::string reason(trim(line.substr(12)));
        return UpgradeFailure{status, "the server answered " + std::to_string(status) +
                                          (reason.empty() ? std::string() : " " + reason)};
    }
    if (!lists(header(head.value(), "Upgrade"), "websocket") ||
        !lists(header(head.value(), "Connection"), "upgrade"))
        return UpgradeFailure{status, "the server did not switch to WebSocket"};
    // Recomputes the expected value from the client's own key; a missing header is nullopt and
    // fails like a wrong one.
    if (header(head.value(), "Sec-WebSocket-Accept") != std::string_view(websocket_accept_for(key)))
        return UpgradeFailure{status, "the server's WebSocket accept key is wrong"};
    return {};
}

}  // namespace orvu::sync

#pragma once

// The HTTP/1.1 exchange that turns a TCP (or TLS) stream into a WebSocket: the client's
// GET with "Upgrade: websocket" and a random key, the server's "101 Switching Protocols"
// with the key's SHA-1 proof. Both sides read at most `kMaxUpgradeHead` bytes of head;
// a longer head is refused rather than buffered.

#include "base/result.hpp"
#include "platform/sync/websocket_url.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace orvu::sync {

inline constexpr size_t kMaxUpgradeHead = 8192;

struct UpgradeRequest {
    std::string path;
    std::string key;                          // Sec-WebSocket-Key, as sent
    std::optional<std::string> bearer_token;  // "Authorization: Bearer <token>"
    bool operator==(const UpgradeRequest&) const = default;
};

// Why the other side did not upgrade. `status` is the HTTP status (0: not HTTP at all or
// not a valid upgrade answer).
struct UpgradeFailure {
    int status = 0;
    std::string message;
    bool operator==(const UpgradeFailure&) const = default;
};

// Where the head ends (just past the blank line), or nullopt while it has not ended yet.
[[nodiscard]] std::optional<size_t> find_upgrade_head_end(std::string_view received);

[[nodiscard]] std::string random_websocket_key();
// base64(SHA-1(key + the protocol's fixed GUID)).
[[nodiscard]] std::string websocket_accept_for(std::string_view key);

[[nodiscard]] std::string write_upgrade_request(const WebSocketUrl& url, std::string_view key,
                                                std::optional<std::string_view> bearer_token);
// Refuses a head that is not a GET asking for WebSocket version 13 with a well-formed key.
Result<UpgradeRequest> parse_upgrade_request(std::string_view head);

[[nodiscard]] std::string write_upgrade_response(std::string_view key);
// A complete non-upgrade answer (e.g. 403 for a wrong token), connection closed after it.
[[nodiscard]] std::string write_upgrade_refusal(int status, std::string_view reason);
Result<void, UpgradeFailure> check_upgrade_response(std::string_view head, std::string_view key);

[[nodiscard]] std::string base64_encode(std::string_view bytes);

}  // namespace orvu::sync

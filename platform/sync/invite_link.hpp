#pragma once

// Invitations to a workspace, as links a person copies and pastes:
//   orvu-chat://join?doc=automerge:<id>&peer=wss://host:port&pin=<fingerprint>&token=<token>
// for an instance that listens itself (its self-signed certificate pinned, a token it
// checks), or, for a workspace kept on a sync server, only the document and the server:
//   orvu-chat://join?doc=automerge:<id>&peer=ws://127.0.0.1:3030

#include "base/result.hpp"
#include "platform/sync/automerge_url.hpp"
#include "platform/sync/websocket_url.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace orvu::sync {

inline constexpr size_t kMaxInviteLinkLength = 4096;

struct InviteLink {
    DocumentId document;
    WebSocketUrl peer;
    std::optional<std::string> pin;    // 64 lowercase hex digits; only with wss://
    std::optional<std::string> token;  // URL-safe text; only together with a pin

    // Refuses, with a message for the person who pasted it: another scheme or action, a
    // missing or repeated doc / peer, a document URL naming heads, a pin over ws:// or in
    // the wrong form, a token without a pin (it would travel unprotected) or with
    // characters outside A–Z a–z 0–9 - _, and anything longer than kMaxInviteLinkLength.
    // Parameters it does not know are ignored, so later links still open here.
    static Result<InviteLink> parse(std::string_view text);
    [[nodiscard]] std::string to_string() const;
    bool operator==(const InviteLink&) const = default;
};

// 32 random bytes in URL-safe base64 (43 characters).
[[nodiscard]] std::string random_invite_token();

}  // namespace orvu::sync

#include "platform/sync/invite_link.hpp"

#include "platform/sync/tls_identity.hpp"

#include <gnutls/crypto.h>
#include <gnutls/gnutls.h>

#include <array>
#include <map>

namespace orvu::sync {

namespace {

// Matched exactly and case-sensitively at the start of the trimmed text.
constexpr std::string_view kPrefix = "orvu-chat://join?";

// The URL "unreserved" set: letters, digits and "-._~".
bool unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

// Keeps what a URL may hold in a query value as it is, so links stay readable.
std::string percent_encode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (char c : text) {
        if (unreserved(c) || c == ':' || c == '/' || c == '[' || c == ']') {
            out += c;
        } else {
            out += '%';
            out += kHex[static_cast<uint8_t>(c) >> 4];
            out += kHex[static_cast<uint8_t>(c) & 15];
        }
    }
    return out;
}

// Reverses percent_encode, accepting either case of hex digit; '+' stays a plus sign rather than a
// space. Returns nullopt for a '%' without two hex digits after it.
std::optional<std::string> percent_decode(std::string_view text) {
    auto digit = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '%') {
            out += text[i];
            continue;
        }
        // Needs text[i+1] and text[i+2] to exist: "%4" at the end fails, "%41" gives "A".
        if (i + 2 >= text.size()) return std::nullopt;
        int high = digit(text[i + 1]);
        int low = digit(text[i + 2]);
        if (high < 0 || low < 0) return std::nullopt;
        out += static_cast<char>(high * 16 + low);
        i += 2;
    }
    return out;
}

// 1 to 256 characters from the URL-safe base64 alphabet, so random_invite_token output (43
// characters) passes.
bool valid_token(std::string_view token) {
    if (token.empty() || token.size() > 256) return false;
    for (char c : token)
        if (!((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
              c == '_'))
            return false;
    return true;
}

}  // namespace

Result<InviteLink> InviteLink::parse(std::string_view text) {
    // Leading '\r' is not stripped here, though trailing '\r' is; the length limit applies only
    // after trimming.
    while (!text.empty() && (text.front() == ' ' || text.front() == '\n' || text.front() == '\t'))
        text.remove_prefix(1);
    while (!text.empty() &&
           (text.back() == ' ' || text.back() == '\n' || text.back() == '\r' || text.back() == '\t'))
        text.remove_suffix(1);
    if (text.size() > kMaxInviteLinkLength) return Error::from("the invitation link is too long");
    if (!text.starts_with(kPrefix))
        return Error::from("not an Orvu Chat invitation link (it starts with orvu-chat://join?)");
    text.remove_prefix(kPrefix.size());

    std::map<std::string, std::string> params;
    while (!text.empty()) {
        size_t amp = text.find('&');
        std::string_view pair = text.substr(0, amp);
        text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
        // Empty pairs, as in "a=1&&b=2" or a trailing '&', are skipped rather than refused.
        if (pair.empty()) continue;
        // Splits on the first '=', so a raw '=' later in the pair stays in the value.
        size_t eq = pair.find('=');
        if (eq == std::string_view::npos) return Error::from("the invitation link is damaged");
        auto key = percent_decode(pair.substr(0, eq));
        auto value = percent_decode(pair.substr(eq + 1));
        if (!key || !value) return Error::from("the invitation link is damaged");
        // Duplicates are found after decoding, so "doc" and "%64oc" count as the same key.
        if (!params.emplace(*key, *value).second)
            return Error::from("the invitation link names " + *key + " twice");
    }

    auto doc = params.find("doc");
    if (doc == params.end()) return Error::from("the invitation link names no workspace");
    auto url = AutomergeUrl::parse(doc->second);
    if (!url) return Error::from("the invitation link's workspace is not a document address");
    // A document URL that names heads points at one past state, not the live workspace.
    if (url->heads) return Error::from("the invitation link names a past version, not the workspace");
    auto peer = params.find("peer");
    if (peer == params.end()) return Error::from("the invitation link names nobody to connect to");
    auto peer_url = WebSocketUrl::parse(peer->second);
    if (!peer_url) return Error::from("the invitation link's peer is not a ws:// or wss:// address");

    InviteLink out{url->document, *peer_url, std::nullopt, std::nullopt};
    if (auto pin = params.find("pin"); pin != params.end()) {
        if (!out.peer.secure)
            return Error::from("the invitation link pins a certificate for an unencrypted address");
        // normalize_fingerprint decides what forms of fingerprint are accepted; the stored pin is
        // its result, not the raw parameter.
        out.pin = normalize_fingerprint(pin->second);
        if (!out.pin) return Error::from("the invitation link's certificate fingerprint is malformed");
    }
    if (auto token = params.find("token"); token != params.end()) {
        if (!out.pin) return Error::from("the invitation link has a token but no certificate to protect it");
        if (!valid_token(token->second)) return Error::from("the invitation link's token is malformed");
        out.token = token->second;
    }
    return out;
}

std::string InviteLink::to_string() const {
    std::string out(kPrefix);
    // The document is written without heads, matching what parse accepts.
    out += "doc=" + percent_encode(AutomergeUrl{document, std::nullopt}.to_string());
    out += "&peer=" + percent_encode(peer.to_string());
    if (pin) out += "&pin=" + percent_encode(*pin);
    if (token) out += "&token=" + percent_encode(*token);
    return out;
}

std::string random_invite_token() {
    std::array<uint8_t, 32> bytes{};
    gnutls_rnd(GNUTLS_RND_RANDOM, bytes.data(), bytes.size());
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    std::string out;
    uint32_t buffer = 0;
    int bits = 0;
    // Each byte adds 8 bits and every full 6 bits become one character; at most 13 bits are
    // pending at once, so the high bits lost by shifting the 32-bit buffer are already used.
    for (uint8_t b : bytes) {
        buffer = buffer << 8 | b;
        bits += 8;
        while (bits >= 6) {
            bits -= 6;
            out += kAlphabet[(buffer >> bits) & 63];
        }
    }
    // 256 bits give 42 characters with 4 bits left, padded with 2 zero bits into a 43rd character;
    // no '=' is added.
    if (bits > 0) out += kAlphabet[(buffer << (6 - bits)) & 63];
    return out;
}

}  // namespace orvu::sync

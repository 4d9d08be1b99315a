/*
 * Unit tests for the WebSocket handshake helpers and TLS identities used by sync: URL parsing, the
 * accept key and base64, writing and parsing the client's upgrade request, checking the server's
 * answer, and loading and fingerprinting certificates. Most tests are tables of input and expected
 * outcome, run under SCOPED_TRACE so a failure names its case. Requests are written with
 * write_upgrade_request and read back through parse_upgrade_request. Server answers are cut at
 * find_upgrade_head_end before check_upgrade_response sees them.
 */
#include "platform/sync/http_upgrade.hpp"
#include "platform/sync/tls_identity.hpp"
#include "platform/sync/websocket_url.hpp"

#include <gtest/gtest.h>

namespace orvu::sync {
namespace {

TEST(WebSocketUrl, ParsesWhatInvitationsAndServersUse) {
    // Each case pairs a text with its parsed form, or nullopt for refusal. A missing port becomes
    // 80 for ws and 443 for wss, and a missing path becomes "/". Port 0, port 65536, an empty or
    // non-numeric port, user info, a space, a fragment, an unbalanced or non-address bracket and
    // CR LF in the text are all refused.
    const struct {
        const char* text;
        std::optional<WebSocketUrl> want;
    } cases[] = {
        {"ws://127.0.0.1:3030", WebSocketUrl{false, "127.0.0.1", 3030, "/"}},
        {"wss://sync.example.org", WebSocketUrl{true, "sync.example.org", 443, "/"}},
        {"ws://example.org/repo?x=1", WebSocketUrl{false, "example.org", 80, "/repo?x=1"}},
        {"wss://[::1]:8443/", WebSocketUrl{true, "::1", 8443, "/"}},
        {"http://example.org", std::nullopt},
        {"ws://", std::nullopt},
        {"ws://host:0", std::nullopt},
        {"ws://host:65536", std::nullopt},
        {"ws://host:", std::nullopt},
        {"ws://host:12a", std::nullopt},
        {"ws://user@host", std::nullopt},
        {"ws://host/a b", std::nullopt},
        {"ws://host/#frag", std::nullopt},
        {"ws://[::1", std::nullopt},
        {"ws://[host]:1", std::nullopt},
        {"ws://host\r\nX: y", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(WebSocketUrl::parse(c.text), c.want);
    }
    // Brackets return around an IPv6 host when it is written back, and the non-default port 8443
    // is kept.
    EXPECT_EQ(WebSocketUrl::parse("wss://[::1]:8443/")->to_string(), "wss://[::1]:8443/");
    // The Host header leaves out 443 for wss, since that is the default port.
    EXPECT_EQ(WebSocketUrl::parse("wss://h:443/p")->host_header(), "h");
}

// The key and accept pair is the protocol's own example. The base64 cases of one, two and three
// bytes cover two padding characters, one, and none.
TEST(HttpUpgrade, AcceptKeyIsTheProtocolsOwnExample) {
    EXPECT_EQ(websocket_accept_for("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
    EXPECT_EQ(base64_encode(""), "");
    EXPECT_EQ(base64_encode("f"), "Zg==");
    EXPECT_EQ(base64_encode("fo"), "Zm8=");
    EXPECT_EQ(base64_encode("foo"), "Zm9v");
    // Two fresh keys differing shows the key is not a constant; an equal pair would be a chance
    // failure.
    EXPECT_NE(random_websocket_key(), random_websocket_key());
}

TEST(HttpUpgrade, RequestRoundTripsWithAndWithoutToken) {
    auto url = *WebSocketUrl::parse("ws://127.0.0.1:9000/sync");
    std::string key = random_websocket_key();
    auto plain = parse_upgrade_request(write_upgrade_request(url, key, std::nullopt));
    ASSERT_FALSE(plain.is_error()) << plain.error().message;
    // The path comes from the URL ("/sync") and the key passes through unchanged. Without a token,
    // the parsed request carries none.
    EXPECT_EQ(plain.value(), (UpgradeRequest{"/sync", key, std::nullopt}));
    auto with_token = parse_upgrade_request(write_upgrade_request(url, key, "s3cret"));
    ASSERT_FALSE(with_token.is_error());
    EXPECT_EQ(with_token.value().bearer_token, "s3cret");
}

TEST(HttpUpgrade, RefusesRequestsThatAreNotUpgrades) {
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    // Joins the request line and headers, then appends the empty line that ends the head. The "not
    // ended" case builds its text without that line.
    auto request = [&](std::string first, std::string headers) { return first + "\r\n" + headers + "\r\n"; };
    // Connection lists keep-alive before Upgrade, so the parser must find the token inside a
    // comma-separated list.
    const std::string good =
        "Host: h\r\nUpgrade: websocket\r\nConnection: keep-alive, Upgrade\r\nSec-WebSocket-Key: " + key +
        "\r\nSec-WebSocket-Version: 13\r\n";
    // Only a GET over HTTP/1.1 passes, and it needs a path, an Upgrade header, version 13 and a
    // full-length key. A header with an empty name, a control byte, or a head longer than
    // kMaxUpgradeHead is refused.
    const struct {
        const char* name;
        std::string head;
        bool ok;
    } cases[] = {
        {"good, connection listing several tokens", request("GET / HTTP/1.1", good), true},
        {"header names in any case",
         request("GET / HTTP/1.1", "upgrade: WebSocket\r\nconnection: upgrade\r\nsec-websocket-key: " + key +
                                       "\r\nsec-websocket-version: 13\r\n"),
         true},
        {"POST", request("POST / HTTP/1.1", good), false},
        {"HTTP/1.0", request("GET / HTTP/1.0", good), false},
        {"no path", request("GET  HTTP/1.1", good), false},
        {"no upgrade header",
         request("GET / HTTP/1.1",
                 "Connection: Upgrade\r\nSec-WebSocket-Key: " + key + "\r\nSec-WebSocket-Version: 13\r\n"),
         false},
        {"version 8",
         request("GET / HTTP/1.1", "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " + key +
                                       "\r\nSec-WebSocket-Version: 8\r\n"),
         false},
        {"short key",
         request("GET / HTTP/1.1",
                 "Upgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: "
                 "abc==\r\nSec-WebSocket-Version: 13\r\n"),
         false},
        {"header without name", request("GET / HTTP/1.1", good + ": x\r\n"), false},
        {"control character", request("GET / HTTP/1.1", good + "X: a\x01\r\n"), false},
        {"not ended", "GET / HTTP/1.1\r\n" + good, false},
        {"too long", request("GET / HTTP/1.1", good + "X: " + std::string(kMaxUpgradeHead, 'a') + "\r\n"),
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only success or failure is compared, not the error message.
        EXPECT_EQ(parse_upgrade_request(c.head).has_value(), c.ok);
    }
}

TEST(HttpUpgrade, ChecksTheServersAnswer) {
    const std::string key = "dGhlIHNhbXBsZSBub25jZQ==";
    // A failure reports the server's own status code. It is 101 when the server switched but the
    // accept value is wrong or the Upgrade header is absent, and 0 when the answer is not HTTP at
    // all.
    const struct {
        const char* name;
        std::string head;
        std::optional<int> failure_status;  // nullopt: accepted
    } cases[] = {
        {"switching", write_upgrade_response(key), std::nullopt},
        {"wrong accept", write_upgrade_response("AAAAAAAAAAAAAAAAAAAAAA=="), 101},
        {"forbidden", write_upgrade_refusal(403, "Forbidden"), 403},
        {"plain page", "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n", 200},
        {"not http", "SSH-2.0-OpenSSH\r\n\r\n", 0},
        {"101 without upgrade",
         "HTTP/1.1 101 Switching Protocols\r\nSec-WebSocket-Accept: " + websocket_accept_for(key) +
             "\r\n\r\n",
         101},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string_view head = c.head;
        if (auto end = find_upgrade_head_end(head)) head = head.substr(0, *end);  // a body follows refusals
        // check_upgrade_response gets the head alone; when no end is found, the whole text is
        // passed.
        auto result = check_upgrade_response(head, key);
        if (!c.failure_status) {
            EXPECT_FALSE(result.is_error()) << result.error().message;
        } else {
            ASSERT_TRUE(result.is_error());
            EXPECT_EQ(result.error().status, *c.failure_status);
        }
    }
}

TEST(TlsIdentity, GeneratedIdentityReloadsWithTheSameFingerprint) {
    auto made = TlsIdentity::generate();
    ASSERT_FALSE(made.is_error()) << made.error().message;
    // 64 characters: the 32 SHA-256 bytes written as hex.
    EXPECT_EQ(made.value().fingerprint.size(), 64u);
    auto reloaded = TlsIdentity::from_pem(made.value().certificate_pem, made.value().private_key_pem);
    ASSERT_FALSE(reloaded.is_error()) << reloaded.error().message;
    EXPECT_EQ(reloaded.value().fingerprint, made.value().fingerprint);

    // A second generated identity has a new key, and so a different fingerprint.
    auto other = TlsIdentity::generate();
    ASSERT_FALSE(other.is_error());
    EXPECT_NE(other.value().fingerprint, made.value().fingerprint);
    // A certificate with somebody else's key is unusable.
    EXPECT_TRUE(
        TlsIdentity::from_pem(made.value().certificate_pem, other.value().private_key_pem).is_error());
    // Text that is not PEM gives an error result.
    EXPECT_TRUE(TlsIdentity::from_pem("not pem", "not pem").is_error());
}

TEST(TlsIdentity, FingerprintsAreReadInTheFormsToolsPrint) {
    const std::string hex(64, 'a');
    // Plain, uppercase and colon-separated forms all normalize to 64 lowercase hex digits. 63 or
    // 65 digits, a non-hex character, or empty text give nullopt.
    const struct {
        std::string text;
        std::optional<std::string> want;
    } cases[] = {
        {hex, hex},
        {std::string(64, 'A'), hex},
        {"AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA:AA",
         hex},
        {std::string(63, 'a'), std::nullopt},
        {std::string(65, 'a'), std::nullopt},
        {std::string(63, 'a') + "g", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(normalize_fingerprint(c.text), c.want);
    }
}

}  // namespace
}  // namespace orvu::sync

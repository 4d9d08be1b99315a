/*
 * Checks invite links in both directions. to_string followed by parse must give back an equal
 * InviteLink. parse must accept the loose forms people paste and reject malformed or inconsistent
 * ones. random_invite_token must produce distinct 43-character strings from a URL-safe alphabet.
 * Each InviteLink is built from a document id, a peer WebSocketUrl, an optional 64-character pin
 * and an optional token.
 */
#include "platform/sync/invite_link.hpp"

#include <gtest/gtest.h>

namespace orvu::sync {
namespace {

TEST(InviteLink, RoundTripsBothKindsOfInvitation) {
    DocumentId id = DocumentId::random();
    // The cases are a direct link with a pin and a random token, a plain server link with neither,
    // and an IPv6 peer with a path and query, a pin of '0' characters and a one-character token.
    const InviteLink links[] = {
        {id, *WebSocketUrl::parse("wss://192.168.1.20:47800"), std::string(64, 'c'), random_invite_token()},
        {id, *WebSocketUrl::parse("ws://127.0.0.1:3030"), std::nullopt, std::nullopt},
        {id, *WebSocketUrl::parse("wss://[::1]:9/sync?a=b&c"), std::string(64, '0'), "t"},
    };
    for (const auto& link : links) {
        std::string text = link.to_string();
        SCOPED_TRACE(text);
        auto back = InviteLink::parse(text);
        ASSERT_FALSE(back.is_error()) << back.error().message;
        EXPECT_EQ(back.value(), link);
    }
    // The exact text shows the peer URL written with a trailing slash, although the input address
    // had none.
    EXPECT_EQ(links[1].to_string(),
              "orvu-chat://join?doc=automerge:" + id.to_string() + "&peer=ws://127.0.0.1:3030/");
}

TEST(InviteLink, ReadsWhatPeopleActuallyPaste) {
    DocumentId id = DocumentId::random();
    std::string doc = "doc=automerge:" + id.to_string();
    // 64 characters is the pin length these cases accept; the short-pin case has only three.
    std::string pin(64, 'a');
    const struct {
        const char* name;
        std::string text;
        bool ok;
    } cases[] = {
        {"server link", "orvu-chat://join?" + doc + "&peer=ws://127.0.0.1:3030", true},
        {"with spaces and a newline around it", "  orvu-chat://join?" + doc + "&peer=ws://h:1\n", true},
        {"peer first, unknown parameter", "orvu-chat://join?peer=ws://h:1&x=y&" + doc, true},
        {"pin with colons, upper case",
         "orvu-chat://join?" + doc + "&peer=wss://h:1&pin=" + std::string("AA:") + std::string(62, 'A') +
             "&token=abc",
         true},
        {"direct link", "orvu-chat://join?" + doc + "&peer=wss://h:1&pin=" + pin + "&token=abc_-9", true},
        {"percent-encoded peer", "orvu-chat://join?" + doc + "&peer=ws%3A%2F%2Fh%3A1", true},
        {"other scheme", "https://join?" + doc + "&peer=ws://h:1", false},
        {"other action", "orvu-chat://open?" + doc + "&peer=ws://h:1", false},
        {"no doc", "orvu-chat://join?peer=ws://h:1", false},
        {"no peer", "orvu-chat://join?" + doc, false},
        {"doc twice", "orvu-chat://join?" + doc + "&" + doc + "&peer=ws://h:1", false},
        {"doc not a url", "orvu-chat://join?doc=" + id.to_string() + "&peer=ws://h:1", false},
        {"doc with heads", "orvu-chat://join?" + doc + "%23&peer=ws://h:1", false},
        {"peer http", "orvu-chat://join?" + doc + "&peer=http://h:1", false},
        {"pin over ws", "orvu-chat://join?" + doc + "&peer=ws://h:1&pin=" + pin + "&token=t", false},
        {"short pin", "orvu-chat://join?" + doc + "&peer=wss://h:1&pin=abc&token=t", false},
        {"token without pin", "orvu-chat://join?" + doc + "&peer=wss://h:1&token=t", false},
        {"token with a space", "orvu-chat://join?" + doc + "&peer=wss://h:1&pin=" + pin + "&token=a%20b",
         false},
        {"empty token", "orvu-chat://join?" + doc + "&peer=wss://h:1&pin=" + pin + "&token=", false},
        {"broken escape", "orvu-chat://join?" + doc + "&peer=ws://h:1%2", false},
        {"parameter without value", "orvu-chat://join?" + doc + "&peer", false},
        {"too long", "orvu-chat://join?" + doc + "&peer=ws://h:1&x=" + std::string(kMaxInviteLinkLength, 'x'),
         false},
    };
    // Each case states only whether parsing succeeds. Any link that parses must name the same
    // document, whatever the parameter order, surrounding whitespace or extra parameters. For
    // example, 'AA:' followed by 62 'A's holds 64 letters besides the colon and is accepted.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = InviteLink::parse(c.text);
        // On a mismatch, the message shows the parser's error, or 'parsed' when a bad link was
        // accepted.
        EXPECT_EQ(parsed.has_value(), c.ok) << (parsed.is_error() ? parsed.error().message : "parsed");
        if (parsed.has_value()) {
            EXPECT_EQ(parsed.value().document, id);
        }
    }
}

TEST(InviteLink, TokensAreLongRandomAndUrlSafe) {
    std::string a = random_invite_token();
    std::string b = random_invite_token();
    // 43 characters from a 64-symbol alphabet carry up to 258 bits; two calls giving different
    // results is a coarse check that the tokens are random.
    EXPECT_EQ(a.size(), 43u);
    EXPECT_NE(a, b);
    EXPECT_EQ(a.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
}

}  // namespace
}  // namespace orvu::sync

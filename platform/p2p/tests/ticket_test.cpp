/*
 * Exercises the ticket codec and the socket-address parser through their public calls only. It
 * covers a write/parse round trip against the exact JSON expected, the dropping of undialable and
 * "Custom" addresses, a table of malformed tickets that must each fail, and a table of address
 * texts whose accepted forms must print back unchanged.
 */
#include <gtest/gtest.h>

#include "p2p_endpoint.hpp"
#include "platform/p2p/socket_address.hpp"

namespace {

using namespace orvu_p2p;

const std::string key_text = "3b6a27bcceb6a42d62a3a8d02a6f0d73653215771de243a63ac048a18b59da29";

TEST(P2pTicket, RoundTripsAndReadsTheAddressKinds) {
    EndpointAddress address;
    address.id = *PublicKey::from_text(key_text);
    address.ip_addrs = {"192.168.1.20:4433", "[2001:db8::1]:4433", "127.0.0.1:4433"};
    address.relay_urls = {"https://relay.example/"};
    std::string text = write_ticket(address);
    // The expected text fixes the output form: "id" first, then every relay before every IP
    // address, each entry a one-member object, compact with no spaces.
    EXPECT_EQ(text, R"({"id":")" + key_text +
                        R"(","addrs":[{"Relay":"https://relay.example/"},{"Ip":"192.168.1.20:4433"},)"
                        R"({"Ip":"[2001:db8::1]:4433"},{"Ip":"127.0.0.1:4433"}]})");
    auto parsed = parse_ticket(text);
    ASSERT_TRUE(parsed.has_value()) << parsed.error().message;
    // Equality holds even though relays and IPs sit in a different order in the text, because
    // parsing files IP and relay entries into separate lists, each in its original order.
    EXPECT_EQ(parsed.value(), address);

    // Member order in the object does not matter to the parser, and a "Custom" entry is skipped
    // whatever its value holds.
    auto custom =
        parse_ticket(R"({"addrs":[{"Custom":{"x":1}},{"Ip":"10.0.0.1:9"}],"id":")" + key_text + "\"}");
    ASSERT_TRUE(custom.has_value());
    EXPECT_EQ(custom.value().ip_addrs, std::vector<std::string>{"10.0.0.1:9"});
    EXPECT_EQ(PublicKey::from_text(key_text)->to_text(), key_text);
}

TEST(P2pTicket, SkipsAddressesThatCannotBeDialled) {
    // Every address but the last is well formed yet not dialable (unspecified, multicast or
    // broadcast), so the test expects each to be dropped rather than to fail the ticket.
    auto parsed =
        parse_ticket(R"({"id":")" + key_text +
                     R"(","addrs":[{"Ip":"0.0.0.0:1"},{"Ip":"[::]:1"},{"Ip":"224.0.0.1:1"},)"
                     R"({"Ip":"255.255.255.255:1"},{"Ip":"[ff02::1]:1"},{"Ip":"10.1.2.3:65535"}]})");
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed.value().ip_addrs, std::vector<std::string>{"10.1.2.3:65535"});
}

TEST(P2pTicket, RefusesJunk) {
    // Wraps a raw fragment of address entries in an otherwise valid ticket, so each case below
    // changes only one thing.
    auto ticket = [](const std::string& addrs, const std::string& id = key_text) {
        return R"({"id":")" + id + R"(","addrs":[)" + addrs + "]}";
    };
    // Seventeen well-formed IP entries with ports 1 to 17, so only the count can make the ticket
    // fail.
    std::string seventeen;
    for (int i = 0; i < 17; ++i)
        seventeen += std::string(i ? "," : "") + R"({"Ip":"10.0.0.1:)" + std::to_string(i + 1) + "\"}";
    // Each entry must fail on its own. For example, substr(2) leaves a 62-digit id and appending
    // "00" makes 66, and PublicKey::from_text refuses both. The port cases fail in the
    // socket-address parser, not in classify.
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"empty", ""},
        {"not_json", "sim://local"},
        {"array", "[]"},
        {"no_id", R"({"addrs":[]})"},
        {"id_not_text", R"({"id":5,"addrs":[]})"},
        {"id_31_bytes", ticket("", key_text.substr(2))},
        {"id_33_bytes", ticket("", key_text + "00")},
        {"id_not_hex", ticket("", "z" + key_text.substr(1))},
        {"no_addrs", R"({"id":")" + key_text + "\"}"},
        {"addrs_not_list", R"({"id":")" + key_text + R"(","addrs":{}})"},
        {"seventeen_addresses", ticket(seventeen)},
        {"address_two_members", ticket(R"({"Ip":"10.0.0.1:1","Relay":"x"})")},
        {"address_unknown_kind", ticket(R"({"Tor":"x"})")},
        {"port_0", ticket(R"({"Ip":"10.0.0.1:0"})")},
        {"port_65536", ticket(R"({"Ip":"10.0.0.1:65536"})")},
        {"port_negative", ticket(R"({"Ip":"10.0.0.1:-1"})")},
        {"port_missing", ticket(R"({"Ip":"10.0.0.1"})")},
        {"ipv6_without_brackets", ticket(R"({"Ip":"::1:80"})")},
        {"hostname", ticket(R"({"Ip":"example.com:80"})")},
        {"ip_not_text", ticket(R"({"Ip":7})")},
        {"over_4_kib", ticket(R"({"Relay":")" + std::string(4100, 'r') + "\"}")},
        {"deep_nesting", std::string(3000, '[')},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(parse_ticket(c.text).is_error());
    }
}

TEST(P2pTicket, SocketAddressText) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"1.2.3.4:5", true},   {"[::1]:443", true},    {"[fe80::1%eth0]:1", false}, {"1.2.3.4:05", false},
        {"1.2.3.4:+5", false}, {"1.2.3:5", false},     {"[1.2.3.4]:5", false},      {":5", false},
        {"1.2.3.4:", false},   {"256.1.1.1:5", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        auto parsed = parse_socket_address(c.text);
        EXPECT_EQ(parsed.has_value(), c.valid);
        if (parsed) {
            // Only canonical text is accepted, so a valid address must print back exactly as
            // given; a leading-zero port, a sign, a zone id and a bracketed IPv4 address are all
            // refused.
            EXPECT_EQ(parsed->to_text(), c.text);
        }
    }
}

}  // namespace

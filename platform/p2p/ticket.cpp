/*
 * Converts between 32-byte public keys and 64-digit hex text, and between an EndpointAddress and
 * its JSON ticket text. parse_ticket bounds the input size, the "id" and the address count before
 * walking the entries one by one. write_ticket emits "id" then relays then IP addresses in a fixed
 * order. A parsed ticket keeps only those IP addresses that classify as dialable.
 */
#include <nlohmann/json.hpp>

#include "p2p_endpoint.hpp"
#include "platform/p2p/socket_address.hpp"

namespace orvu_p2p {

std::string PublicKey::to_text() const {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(64);
    for (auto b : bytes) {
        // High nibble first, lower-case digits: byte 0xA7 gives 10 → 'a' and 7 → '7'. Since
        // from_text also takes upper case, text that is read and written back comes out
        // lower-case.
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::optional<PublicKey> PublicKey::from_text(std::string_view text) {
    if (text.size() != 64) return std::nullopt;
    auto nibble = [](char c) -> int {
        if (c >= '0' && c <= '9') return c - '0';
        if (c >= 'a' && c <= 'f') return c - 'a' + 10;
        if (c >= 'A' && c <= 'F') return c - 'A' + 10;
        return -1;
    };
    PublicKey key;
    for (std::size_t i = 0; i < 32; ++i) {
        int high = nibble(text[2 * i]), low = nibble(text[2 * i + 1]);
        if (high < 0 || low < 0) return std::nullopt;
        key.bytes[i] = static_cast<std::uint8_t>(high << 4 | low);
    }
    return key;
}

orvu::Result<EndpointAddress> parse_ticket(std::string_view text) {
    using orvu::Error;
    // Checked before parsing, so an oversized input costs no JSON work.
    if (text.size() > max_ticket_length) return Error::from("ticket longer than 4096 bytes");
    // With exceptions off, malformed input yields a discarded value instead of throwing, and the
    // next line turns that into an error.
    nlohmann::json json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.is_object()) return Error::from("ticket is not a JSON object");
    auto id = json.find("id");
    if (id == json.end() || !id->is_string()) return Error::from("ticket has no \"id\" text");
    auto key = PublicKey::from_text(id->get_ref<const std::string&>());
    if (!key) return Error::from("ticket \"id\" is not a 32-byte key");
    auto addrs = json.find("addrs");
    if (addrs == json.end() || !addrs->is_array()) return Error::from("ticket has no \"addrs\" list");
    // The count is checked before any entry is read, so an overlong list fails as a whole.
    if (addrs->size() > max_ticket_addresses) return Error::from("ticket has more than 16 addresses");

    EndpointAddress out;
    out.id = *key;
    for (const auto& entry : *addrs) {
        if (!entry.is_object() || entry.size() != 1)
            return Error::from("ticket address is not a one-member object");
        auto member = entry.begin();
        const std::string& kind = member.key();
        const auto& value = member.value();
        if (kind == "Ip") {
            if (!value.is_string()) return Error::from("ticket \"Ip\" address is not text");
            const auto& ip = value.get_ref<const std::string&>();
            auto parsed = parse_socket_address(ip);
            // A malformed Ip entry rejects the whole ticket, while a well-formed but undialable
            // one is only left out. The echoed text is cut to 64 characters.
            if (!parsed) return Error::from("ticket \"Ip\" address is malformed: " + ip.substr(0, 64));
            if (classify(*parsed) == AddressUse::Dialable) out.ip_addrs.push_back(ip);
        } else if (kind == "Relay") {
            if (!value.is_string()) return Error::from("ticket \"Relay\" address is not text");
            out.relay_urls.push_back(value.get<std::string>());
        } else if (kind != "Custom") {
            // "Custom" entries match no branch and are skipped; any other kind fails the ticket.
            return Error::from("ticket address of unknown kind");
        }
    }
    return out;
}

std::string write_ticket(const EndpointAddress& address) {
    nlohmann::ordered_json json;
    json["id"] = address.id.to_text();
    auto addrs = nlohmann::ordered_json::array();
    for (const auto& url : address.relay_urls) addrs.push_back({{"Relay", url}});
    for (const auto& ip : address.ip_addrs) addrs.push_back({{"Ip", ip}});
    json["addrs"] = std::move(addrs);
    // Compact output. Invalid UTF-8 in a URL or address is replaced rather than making dump throw.
    return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace orvu_p2p

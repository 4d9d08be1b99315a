/*
 * Converts between a resource kind with an id and its address text, with one table of kind
 * prefixes serving both directions and the people list as the one address that has no id.
 */
#include "apps/chat/resources/resource_address.hpp"

#include <array>
#include <utility>

namespace orvu::chat {

namespace {

// Prefixes in the order they are tried; none is a prefix of another, so the order only
// documents the grammar.
constexpr std::array<std::pair<ResourceKind, std::string_view>, 8> prefixed = {{
    {ResourceKind::Workspace, "chat.workspace"},
    {ResourceKind::Channel, "chat.channel"},
    {ResourceKind::Category, "chat.category"},
    {ResourceKind::Person, "chat.person"},
    {ResourceKind::Call, "chat.call"},
    {ResourceKind::Message, "chat.message"},
    {ResourceKind::Attachment, "chat.attachment"},
    {ResourceKind::Reaction, "chat.reaction"},
}};

constexpr std::string_view people_address = "chat.people";

}  // namespace

// An enum value absent from the table yields an empty view.
std::string_view resource_kind_text(ResourceKind kind) {
    if (kind == ResourceKind::People) return people_address;
    for (const auto& [k, text] : prefixed)
        if (k == kind) return text;
    return {};
}

std::string resource_address(ResourceKind kind, std::string_view id) {
    if (kind == ResourceKind::People) return std::string(people_address);
    std::string out(resource_kind_text(kind));
    out += ':';
    out += id;
    return out;
}

// The id is the whole rest after the kind's colon, so it may hold more colons (chat.reaction:m_1:x
// gives id m_1:x) or be empty, as in chat.channel:; the size test only keeps the colon index in
// range.
std::optional<ResourceAddress> parse_resource_address(std::string_view address) {
    if (address == people_address) return ResourceAddress{ResourceKind::People, {}};
    for (const auto& [kind, text] : prefixed) {
        if (address.size() > text.size() && address.starts_with(text) && address[text.size()] == ':')
            return ResourceAddress{kind, std::string(address.substr(text.size() + 1))};
    }
    return std::nullopt;
}

}  // namespace orvu::chat

#pragma once

// Resource addresses: a kind, a colon and an id ("chat.channel:c_general"), and the one
// fixed address of the people list.

#include <optional>
#include <string>
#include <string_view>

namespace orvu::chat {

enum class ResourceKind { People, Workspace, Channel, Category, Person, Call, Message, Attachment, Reaction };

struct ResourceAddress {
    ResourceKind kind;
    std::string id;  // everything after the kind's colon; empty for the people list
    bool operator==(const ResourceAddress&) const = default;
};

// The kind's text ("chat.channel").
[[nodiscard]] std::string_view resource_kind_text(ResourceKind kind);
// The address of a kind and id; "chat.people" for the people list whatever the id.
[[nodiscard]] std::string resource_address(ResourceKind kind, std::string_view id);
// Nothing for an address of no known kind. Ids are not checked here: a lookup decides.
[[nodiscard]] std::optional<ResourceAddress> parse_resource_address(std::string_view address);

}  // namespace orvu::chat

#pragma once

// The resource tree: workspaces with their channels and categories, calls, messages with
// their attachments and reactions, and the people, each with the actions that can be run on
// it. Built afresh on every request from the document as it is then; the encoders of
// text-parameter actions capture what they need, so one invoked later acts on the targets
// as they were when the tree was built.

#include <orvu_actions.hpp>

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/doc/channel_cache.hpp"
#include "apps/chat/doc/doc_access.hpp"

namespace orvu::chat {

// The encoded kind of the call resource's actions. They are not applied to the document
// directly: the application runs them as call commands (local call state first, then the
// roster), so they travel as operations of their own kind.
inline constexpr std::string_view call_command_kind = "chat.call-command";

// What the tree is built from.
struct TreeSource {
    const Document* doc = nullptr;
    ChannelCache* cache = nullptr;  // message lists read once per revision when given
    std::string local_id;
    // The one "now" of every encoder, read when an encoder runs.
    std::function<std::int64_t()> now;
    // A fresh id with the prefix ("m_", "c_", "cat_"), made each time an encoder runs.
    std::function<std::string(std::string_view prefix)> new_id;
};

// One resource per workspace (with its channels, then its categories), then the people.
[[nodiscard]] std::vector<orvu_actions::Resource> resource_roots(const TreeSource& source);
// The resource at an address with its actions and children; nothing for an unknown address
// or a target that no longer exists.
[[nodiscard]] std::optional<orvu_actions::Resource> resolve_resource(const TreeSource& source,
                                                                     std::string_view address);
// For search results: the resource with only its "open" action; workspaces, channels,
// categories, people and messages only.
[[nodiscard]] std::optional<orvu_actions::Resource> resolve_open_only(const TreeSource& source,
                                                                      std::string_view address);

// Marks every plain action of the subtree as changing the document, and every plain
// "delete" as destructive.
void normalize_resource(orvu_actions::Resource& resource);

// The display name of a channel: "# name" or "🔊 name", "channel" for a blank name.
[[nodiscard]] std::string channel_display_name(bool is_voice, std::string_view name);

}  // namespace orvu::chat

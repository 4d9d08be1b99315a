#pragma once

// Initial content of a workspace document. Both seeds do nothing on a document whose
// "seeded" flag is set, so they run on every sync.

#include <string_view>

#include "apps/chat/doc/doc_access.hpp"
#include "apps/chat/doc/records.hpp"

namespace orvu::chat {

inline constexpr std::string_view home_workspace_id = "ws_home";

// The home workspace for the local user: one text and one voice channel.
Result<void> seed_home(Document& doc, const Person& local);
// The demo team the screenshot scenarios draw.
Result<void> seed_demo(Document& doc);

}  // namespace orvu::chat

#pragma once

#include <orvu_ui.hpp>

#include <string_view>

#include "apps/chat/app/chat_app.hpp"

namespace chat {

// Renders one screenshot scenario over the demo content into the request's PNG file and
// prints "chat: wrote shot to <path>" after the file is written.
orvu::Result<void> render_shot(const orvu_ui::ShotRequest& request);

// The render without the confirmation line: the app as it was drawn, for inspection.
orvu::Result<std::unique_ptr<ChatApp>> render_scenario(const orvu_ui::ShotRequest& request);

// Builds the screenshot-mode app and applies the scenario's staging before the first sync.
[[nodiscard]] std::unique_ptr<ChatApp> stage_scenario(std::string_view scenario);

}  // namespace chat

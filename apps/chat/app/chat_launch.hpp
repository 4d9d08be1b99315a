#pragma once

#include <orvu_ui.hpp>

#include <string>
#include <vector>

#include "apps/chat/app/startup_env.hpp"

namespace chat {

inline constexpr const char* application_id = "so.orvu.chat";

// The screenshot scenarios, in the order `--shot all` renders them.
[[nodiscard]] const std::vector<std::string>& shot_scenario_names();

// Builds the attachment content store and installs it for the whole process.
void install_content_store();

// The release, as `--version` prints it.
[[nodiscard]] const char* chat_version();

// What `--help` says after the toolkit's options: the options main() takes out first and the
// environment the application reads.
[[nodiscard]] const char* chat_help_text();

// Describes the application to the toolkit.
[[nodiscard]] orvu_ui::LaunchDescriptor chat_launch_descriptor();

// The persistence opener: the workspace file in the data directory, or memory only.
[[nodiscard]] orvu_ui::persist::Store open_workspace_store(const orvu_ui::persist::OpenArgs& args,
                                                           const StartupEnv& env);

}  // namespace chat

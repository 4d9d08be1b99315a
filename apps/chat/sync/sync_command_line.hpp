#pragma once

// The command-line options about sharing the workspace, taken out before the toolkit
// reads the rest, and applied to the data directory before the window opens:
//   --join LINK [--replace-workspace]   join the workspace an invitation names
//   --listen [ADDRESS:]PORT             let invited peers connect (kept until --no-listen)
//   --no-listen
//   --sync-server ws[s]://HOST:PORT     sync through an automerge-repo sync server too

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "workspace_sync.hpp"

namespace chat {

struct SyncCommandLine {
    std::optional<std::string> join;
    bool replace_workspace = false;
    std::optional<workspace_sync::Listen> listen;
    bool no_listen = false;
    std::vector<std::string> sync_servers;

    [[nodiscard]] bool any() const {
        return join || replace_workspace || listen || no_listen || !sync_servers.empty();
    }
};

// Removes the options above from `args`, leaving the others in order.
orvu::Result<SyncCommandLine> take_sync_options(std::vector<std::string>& args);

// What to tell the person on the terminal, or why nothing was done (a join that would
// replace a workspace holding their writing, without --replace-workspace, included).
orvu::Result<std::string> apply_sync_options(const SyncCommandLine& options,
                                             const std::filesystem::path& data_dir, std::string_view stamp);

}  // namespace chat

#pragma once

// Joining a workspace by invitation, before the window opens it. The data directory holds
// one workspace: joining another replaces it, but never silently and never by merging (two
// documents started apart both made the same top-level maps, and one side's would hide the
// other's). The previous workspace file, and its sync settings, are kept beside it under
// names that say what they are; nothing is deleted.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace chat {

inline constexpr const char* workspace_file_name = "workspace.automerge";

struct JoinOutcome {
    enum class Kind {
        Joined,             // the invitation's workspace arrives at the next start
        AlreadyMember,      // it is this workspace already: the peer was added
        NeedsConfirmation,  // the current workspace holds writing that would be put aside
    };
    Kind kind = Kind::Joined;
    std::optional<std::filesystem::path> kept_aside;  // the previous workspace file, if any
};

// `replace_confirmed`: the person agreed to put the current workspace aside. `stamp` goes
// into the kept names (a time, e.g. "2026-12-13-174501"); a number is added if taken.
orvu::Result<JoinOutcome> join_workspace(const std::filesystem::path& data_dir, std::string_view link,
                                         bool replace_confirmed, std::string_view stamp);

}  // namespace chat

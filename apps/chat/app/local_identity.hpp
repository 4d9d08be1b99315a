#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "apps/chat/app/startup_env.hpp"

namespace chat {

// Who the local user is: the first thing the application knows about them.
struct LocalIdentity {
    std::string id;  // always begins "u_"
    std::string name;
    std::string initials;
    uint64_t color_idx = 0;  // avatar colour, 0..7
    bool operator==(const LocalIdentity&) const = default;
};

// The data directory: $ORVU_CHAT_DATA as given (an empty value counts as unset), else the
// XDG data directory or ~/.local/share, joined with "orvu-chat"; none when neither is known.
[[nodiscard]] std::optional<std::filesystem::path> resolve_data_dir(const StartupEnv& env);

// The display name made from $USER (or $USERNAME): split at ".", "_", "-" and spaces, each
// piece capitalised, joined with single spaces; "You" when nothing is left.
[[nodiscard]] std::string default_display_name(const StartupEnv& env);

// The low three bits of the FNV-1a 64-bit hash of the bytes.
[[nodiscard]] uint64_t color_index_of(std::string_view bytes);

// Resolves the local identity: the identity service, else the "peer-id" file in the data
// directory (created when absent or blank), else an id derived from user and host.
// Never fails; the peer-id file is only ever written when it is absent or blank.
[[nodiscard]] LocalIdentity resolve_local_identity(const std::optional<std::filesystem::path>& data_dir,
                                                   const StartupEnv& env);

}  // namespace chat

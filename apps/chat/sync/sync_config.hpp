#pragma once

// How this data directory's workspace syncs, kept beside it in "sync.json" (readable by
// its owner only: it holds the listener's private key and the invitation token). The
// document id is made once, with the workspace, and never changes: it is what peers and
// sync servers know the workspace by.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "workspace_sync.hpp"

namespace chat {

struct SyncConfig {
    std::string document_id;
    // Listening is off until the person turns it on; the port is kept once chosen, so
    // invitations made earlier stay valid.
    std::optional<workspace_sync::Listen> listen;
    std::string certificate_pem;
    std::string private_key_pem;
    std::string token;
    std::vector<workspace_sync::Peer> peers;
    // Set by a join until the workspace has arrived: nothing is written into the empty
    // document meanwhile, so it cannot start a second, conflicting workspace.
    bool waiting_for_workspace = false;

    bool operator==(const SyncConfig&) const = default;
};

inline constexpr const char* sync_config_file_name = "sync.json";
inline constexpr size_t max_sync_config_bytes = 1 << 20;

// nullopt when the data directory has no sync.json yet; an error for one that cannot be
// read or does not hold a valid configuration (it is left as it is).
orvu::Result<std::optional<SyncConfig>> load_sync_config(const std::filesystem::path& data_dir);
// Written whole to a temporary file, flushed and renamed over the old one.
orvu::Result<void> save_sync_config(const std::filesystem::path& data_dir, const SyncConfig& config);
// The configuration, made (with a new document id) and saved if there was none.
orvu::Result<SyncConfig> ensure_sync_config(const std::filesystem::path& data_dir);

}  // namespace chat

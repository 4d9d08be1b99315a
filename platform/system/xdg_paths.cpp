/*
 * Finds the home, data and configuration directories using the XDG base-directory rules. Each
 * lookup takes an absolute environment variable first and otherwise falls back to the home
 * directory. The home directory itself comes from HOME, or else from the password entry of the
 * current user.
 */
#include "xdg_paths.hpp"

#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

namespace xdg_paths {

namespace {

// Relative values are ignored, as the XDG rules require.
std::optional<std::filesystem::path> absolute_env(const char* name) {
    const char* value = std::getenv(name);
    // An empty value counts as unset, so the caller falls back to the default.
    if (value == nullptr || *value == '\0') return std::nullopt;
    std::filesystem::path path(value);
    if (!path.is_absolute()) return std::nullopt;
    return path;
}

}  // namespace

std::optional<std::filesystem::path> home() {
    if (auto from_env = absolute_env("HOME")) return from_env;
    // Used only when HOME is missing, empty or relative; a relative or empty pw_dir is refused as
    // well.
    if (const passwd* entry = getpwuid(getuid());
        entry != nullptr && entry->pw_dir != nullptr && *entry->pw_dir) {
        std::filesystem::path path(entry->pw_dir);
        if (path.is_absolute()) return path;
    }
    // Empty result: no absolute home could be found, so the data and config lookups also come back
    // empty.
    return std::nullopt;
}

std::optional<std::filesystem::path> data_dir() {
    if (auto from_env = absolute_env("XDG_DATA_HOME")) return from_env;
    // For example, HOME=/home/x gives /home/x/.local/share.
    if (auto base = home()) return *base / ".local" / "share";
    return std::nullopt;
}

std::optional<std::filesystem::path> config_dir() {
    if (auto from_env = absolute_env("XDG_CONFIG_HOME")) return from_env;
    if (auto base = home()) return *base / ".config";
    return std::nullopt;
}

}  // namespace xdg_paths

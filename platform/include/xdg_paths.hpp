#pragma once

// The user's standard directories, from the XDG base directory rules.

#include <filesystem>
#include <optional>

namespace xdg_paths {

// $HOME when it is set to an absolute path, else the passwd entry's home directory.
[[nodiscard]] std::optional<std::filesystem::path> home();

// $XDG_DATA_HOME when it is an absolute path, else home()/.local/share.
[[nodiscard]] std::optional<std::filesystem::path> data_dir();

// $XDG_CONFIG_HOME when it is an absolute path, else home()/.config.
[[nodiscard]] std::optional<std::filesystem::path> config_dir();

}  // namespace xdg_paths

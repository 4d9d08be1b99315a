#pragma once

// Where the person was when the window last closed: the workspace and channel in view, the
// window's size and whether they opened or closed the side panes. Kept in
// $XDG_CONFIG_HOME/orvu-chat/settings.json, apart from the workspace's data (and its
// sync.json) so that clearing one never loses the other.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

#include "apps/chat/app/startup_env.hpp"
#include "base/result.hpp"

namespace chat {

class ChatApp;

struct AppSettings {
    // The data folder these were recorded for: another workspace (ORVU_CHAT_DATA elsewhere)
    // starts afresh rather than in ids and panes that belong to this one.
    std::string data_dir;
    std::string workspace;
    std::string channel;
    uint32_t window_width = 0;  // logical pixels; 0 when never recorded
    uint32_t window_height = 0;
    // The person's choice for each pane; none when they never toggled it.
    std::optional<bool> navigation_open;
    std::optional<bool> details_open;

    bool operator==(const AppSettings&) const = default;
};

inline constexpr size_t max_settings_bytes = 64 * 1024;
// Window sides outside this range are not restored (a damaged or hand-edited file).
inline constexpr uint32_t min_window_side = 200;
inline constexpr uint32_t max_window_side = 16384;

// $XDG_CONFIG_HOME/orvu-chat/settings.json (an absolute XDG_CONFIG_HOME only), else
// ~/.config/orvu-chat/settings.json; none without either.
[[nodiscard]] std::optional<std::filesystem::path> app_settings_path(const StartupEnv& env);

// The settings in the file; none when it does not exist. An unreadable or damaged file is an
// error the caller logs before going on with the defaults; the file is left as it is.
[[nodiscard]] orvu::Result<std::optional<AppSettings>> load_app_settings(const std::filesystem::path& file);

// Written whole to a temporary file beside it, flushed and renamed over the old one, so a
// crash leaves either the old settings or the new ones. Creates the folder.
orvu::Result<void> save_app_settings(const std::filesystem::path& file, const AppSettings& settings);

// Puts the person back where the settings say, before the first sync: a workspace or
// channel gone since falls back as an empty selection does. The window size is the
// launcher's to apply.
void restore_settings(ChatApp& app, const AppSettings& settings);
// Where the person is now, to be saved.
[[nodiscard]] AppSettings settings_of(const ChatApp& app);

// The settings under the environment's path when it has them and they were recorded for the
// environment's data folder; a damaged file is reported on stderr and ignored.
[[nodiscard]] std::optional<AppSettings> load_settings_or_log(const StartupEnv& env);

}  // namespace chat

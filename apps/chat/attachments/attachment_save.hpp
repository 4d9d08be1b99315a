#pragma once

// Saving a received attachment: where the user's downloads go, and writing a file there
// without ever replacing one that exists.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/result.hpp"

namespace orvu::chat {

using EnvLookup = std::function<std::optional<std::string>(std::string_view)>;

// The XDG download directory: XDG_DOWNLOAD_DIR, else its line in the user-dirs.dirs file of
// the configuration directory ("$HOME/…" expanded), else ~/Downloads; nothing without a home.
[[nodiscard]] std::optional<std::filesystem::path> download_dir(const EnvLookup& env);

// Writes `bytes` into `dir` under the attachment's name made safe for a file name. An
// existing file is never replaced: "name (1).ext", "name (2).ext"… are tried instead. A
// failed write leaves no partial file. Answers the path written.
[[nodiscard]] orvu::Result<std::filesystem::path> save_new_file(const std::filesystem::path& dir,
                                                                std::string_view name,
                                                                std::span<const uint8_t> bytes);

}  // namespace orvu::chat

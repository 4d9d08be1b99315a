#pragma once

// The identity service: who the local user is, as a display name and a 32-byte key.
//
// On Unix the identity lives in a small text file, `orvu/identity` in the user's
// configuration directory (see xdg_paths::config_dir), of at most 4 KiB:
//
//     # comments and blank lines are ignored
//     name = Ada Lovelace
//     key = 64 hexadecimal digits (32 bytes), either case
//
// Both entries are required, each at most once. Anything else (a missing file, an unknown
// entry, a key of the wrong length, invalid UTF-8) is a failure; callers fall back to other
// ways of naming the user.

#include <array>
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/result.hpp"

namespace runtime_identity {

struct Identity {
    std::string display_name;
    std::array<uint8_t, 32> key{};
    bool operator==(const Identity&) const = default;
};

namespace unix {

// Loads the identity from the file named above.
[[nodiscard]] orvu::Result<Identity> load();

// Loads the identity from the given file (same format).
[[nodiscard]] orvu::Result<Identity> load_from(const std::filesystem::path& file);

// Parses the file's text.
[[nodiscard]] orvu::Result<Identity> parse(std::string_view text);

}  // namespace unix
}  // namespace runtime_identity

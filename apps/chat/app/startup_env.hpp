#pragma once

// What start-up reads from the outside world, gathered so that tests can supply their own.

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.hpp"
#include "runtime_identity.hpp"

namespace chat {

struct StartupEnv {
    // An environment variable's value; values that are not UTF-8 read as unset.
    std::function<std::optional<std::string>(std::string_view name)> variable;
    // The identity service.
    std::function<orvu::Result<runtime_identity::Identity>()> load_identity;
    // The XDG data and home directories.
    std::function<std::optional<std::filesystem::path>()> xdg_data_dir;
    std::function<std::optional<std::filesystem::path>()> home_dir;
    // Where the machine's host name is kept.
    std::filesystem::path hostname_file = "/etc/hostname";
    // A fresh random version 4 UUID as 32 lower-case hexadecimal digits.
    std::function<std::string()> new_uuid;

    // The real process environment.
    [[nodiscard]] static StartupEnv process();
};

[[nodiscard]] bool is_valid_utf8(std::string_view text);

// Trims Unicode white space at both ends.
[[nodiscard]] std::string_view trim_unicode(std::string_view text);

}  // namespace chat

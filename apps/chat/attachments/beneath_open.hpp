#pragma once

// Opening a file chosen inside the attachment directory so that nothing leads out of it: no
// ".." component, no symbolic link at any step (the kernel's openat2 resolution rules, or
// one O_NOFOLLOW step per component where openat2 is missing).

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace orvu::chat {

// The components of `path` below `dir`, or nothing when `path` is not absolute, holds a NUL
// or a ".." component, or does not lie strictly below `dir` (compared by components, ignoring
// "." and repeated "/").
[[nodiscard]] std::optional<std::vector<std::string>> components_below(std::string_view dir,
                                                                       std::string_view path);

// Opens `components` beneath the directory `dir_fd` with `flags` (O_NOFOLLOW is added), never
// following a symbolic link. Returns the descriptor, or -errno.
[[nodiscard]] int open_beneath(int dir_fd, const std::vector<std::string>& components, int flags);

// The same through the per-component walk only (what runs when openat2 is missing); public so
// that both paths are tested on every kernel.
[[nodiscard]] int open_beneath_by_steps(int dir_fd, const std::vector<std::string>& components, int flags);

}  // namespace orvu::chat

/*
 * Turns a chosen absolute path into components below a base directory and opens it without letting
 * resolution leave that directory. components_below compares the two paths component by component
 * and rejects ".." in either. open_beneath joins the components and asks openat2 to resolve them
 * beneath the directory descriptor with no links. Where that call is unavailable or refused, it
 * falls back to open_beneath_by_steps, which opens one directory per step with O_NOFOLLOW and
 * keeps only the latest descriptor. Errors come back as negative errno values.
 */
#include "apps/chat/attachments/beneath_open.hpp"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>

namespace orvu::chat {

namespace {

// Drops empty and "." parts, so "//a/./b/" gives "a", "b"; ".." is kept so the caller can reject
// it.
std::vector<std::string_view> split(std::string_view path) {
    std::vector<std::string_view> parts;
    size_t i = 0;
    while (i < path.size()) {
        size_t j = path.find('/', i);
        if (j == std::string_view::npos) j = path.size();
        std::string_view part = path.substr(i, j - i);
        if (!part.empty() && part != ".") parts.push_back(part);
        i = j + 1;
    }
    return parts;
}

}  // namespace

std::optional<std::vector<std::string>> components_below(std::string_view dir, std::string_view path) {
    if (path.empty() || path.front() != '/' || dir.empty() || dir.front() != '/') return std::nullopt;
    if (path.find('\0') != std::string_view::npos) return std::nullopt;
    auto base = split(dir);
    auto parts = split(path);
    for (auto part : parts)
        if (part == "..") return std::nullopt;
    for (auto part : base)
        if (part == "..") return std::nullopt;
    // A path with no more parts than the directory is either the directory itself or outside it.
    // Example: dir "/srv/att" and path "/srv/att/x/y.png" give "x", "y.png".
    if (parts.size() <= base.size()) return std::nullopt;
    for (size_t i = 0; i < base.size(); ++i)
        if (parts[i] != base[i]) return std::nullopt;
    std::vector<std::string> below;
    for (size_t i = base.size(); i < parts.size(); ++i) below.emplace_back(parts[i]);
    return below;
}

int open_beneath_by_steps(int dir_fd, const std::vector<std::string>& components, int flags) {
    // An empty list would name the directory itself, so it is refused with ENOENT.
    if (components.empty()) return -ENOENT;
    int current = dir_fd;
    int owned = -1;
    // Every component but the last is opened as an O_PATH directory without following links. Each
    // new descriptor replaces the previous one, which is then closed.
    for (size_t i = 0; i + 1 < components.size(); ++i) {
        if (components[i] == ".." || components[i].find('/') != std::string::npos) {
            if (owned >= 0) ::close(owned);
            return -EXDEV;
        }
        int next = ::openat(current, components[i].c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        // errno is saved before close, which can overwrite it.
        int error = errno;
        if (owned >= 0) ::close(owned);
        if (next < 0) return -error;
        current = owned = next;
    }
    const std::string& last = components.back();
    if (last == ".." || last.find('/') != std::string::npos) {
        if (owned >= 0) ::close(owned);
        return -EXDEV;
    }
    // The last component gets the caller's flags, and O_NOFOLLOW makes a symbolic link there fail.
    int fd = ::openat(current, last.c_str(), flags | O_NOFOLLOW | O_CLOEXEC);
    int error = errno;
    if (owned >= 0) ::close(owned);
    return fd < 0 ? -error : fd;
}

int open_beneath(int dir_fd, const std::vector<std::string>& components, int flags) {
    if (components.empty()) return -ENOENT;
    std::string relative;
    for (const auto& part : components) {
        // An empty part would join into a doubled slash, so it is refused along with ".." and
        // embedded slashes.
        if (part.empty() || part == ".." || part.find('/') != std::string::npos) return -EXDEV;
        if (!relative.empty()) relative += '/';
        relative += part;
    }
    open_how how{};
    how.flags = static_cast<uint64_t>(flags | O_NOFOLLOW | O_CLOEXEC);
    // RESOLVE_BENEATH stops ".." and absolute paths from leaving dir_fd, and the two no-link flags
    // refuse a symbolic or magic link at any step.
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    long fd = ::syscall(SYS_openat2, dir_fd, relative.c_str(), &how, sizeof how);
    if (fd >= 0) return static_cast<int>(fd);
    int error = errno;
    // Kernels before 5.6, or sandboxes that filter the call, fall back to the walk.
    if (error == ENOSYS || error == EPERM) return open_beneath_by_steps(dir_fd, components, flags);
    return -error;
}

}  // namespace orvu::chat

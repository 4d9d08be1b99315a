/*
 * Finds the user's download directory and writes received bytes into it as a new file.
 * download_dir reads the environment through the injected lookup, then falls back to the
 * user-dirs.dirs file and finally to ~/Downloads. save_new_file cleans the name and splits it with
 * stem_and_extension, so numbered candidates keep their extension. It then creates each candidate
 * exclusively until one is free.
 */
#include "apps/chat/attachments/attachment_save.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

#include "apps/chat/attachments/file_kind.hpp"

namespace orvu::chat {

namespace {

// "$HOME/Downloads" or "/abs/path" from one line of user-dirs.dirs.
std::optional<std::filesystem::path> parse_user_dir(const std::string& line, const std::string& home) {
    constexpr std::string_view key = "XDG_DOWNLOAD_DIR=";
    size_t start = line.find_first_not_of(" \t");
    // Leading spaces and tabs are skipped. Blank lines, comments and other keys give nothing, so
    // the caller moves on to the next line.
    if (start == std::string::npos || line.compare(start, key.size(), key) != 0) return std::nullopt;
    std::string value = line.substr(start + key.size());
    // Removes one pair of surrounding double quotes, if present.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        value = value.substr(1, value.size() - 2);
    // Only a leading $HOME is expanded: "$HOME/Downloads" with home "/home/u" gives
    // "/home/u/Downloads". A value that is still not absolute afterwards is rejected.
    if (value.rfind("$HOME", 0) == 0) value = home + value.substr(5);
    if (value.empty() || value.front() != '/') return std::nullopt;
    return std::filesystem::path(value);
}

// The name split so that a counter goes before the extension: "a.tar.gz" → "a.tar", ".gz".
std::pair<std::string, std::string> stem_and_extension(const std::string& name) {
    size_t dot = name.rfind('.');
    // A dot at position 0 marks a hidden name such as ".profile", which has no extension, so the
    // counter goes after the whole name: ".profile (1)".
    if (dot == std::string::npos || dot == 0) return {name, ""};
    return {name.substr(0, dot), name.substr(dot)};
}

}  // namespace

std::optional<std::filesystem::path> download_dir(const EnvLookup& env) {
    // Only absolute values are taken from the environment; empty or relative ones fall through to
    // the next source.
    if (auto set = env("XDG_DOWNLOAD_DIR"); set && !set->empty() && set->front() == '/') return *set;
    auto home = env("HOME");
    if (!home || home->empty() || home->front() != '/') return std::nullopt;
    std::filesystem::path config = *home + "/.config";
    if (auto xdg = env("XDG_CONFIG_HOME"); xdg && !xdg->empty() && xdg->front() == '/') config = *xdg;
    // A missing or unreadable file gives no lines, so the default below is used.
    std::ifstream dirs(config / "user-dirs.dirs");
    std::string line;
    // The first line that parses wins.
    while (std::getline(dirs, line))
        if (auto dir = parse_user_dir(line, *home)) return dir;
    return std::filesystem::path(*home) / "Downloads";
}

orvu::Result<std::filesystem::path> save_new_file(const std::filesystem::path& dir, std::string_view name,
                                                  std::span<const uint8_t> bytes) {
    std::string clean = clean_attachment_name(name);
    // A name that is only dots would name the folder or its parent.
    if (clean.find_first_not_of('.') == std::string::npos) clean = "file";
    std::error_code error;
    // The error is ignored here; if the directory is still missing, the open below fails and
    // reports it.
    std::filesystem::create_directories(dir, error);
    auto [stem, extension] = stem_and_extension(clean);
    constexpr int max_attempts = 1000;
    // Example: "a.tar.gz" tries "a.tar.gz", then "a.tar (1).gz", "a.tar (2).gz" and so on, up to
    // attempt 999.
    for (int attempt = 0; attempt < max_attempts; ++attempt) {
        std::string candidate =
            attempt == 0 ? clean : stem + " (" + std::to_string(attempt) + ")" + extension;
        // The counter may push the name over what a file system takes: shorten the stem.
        while (candidate.size() > 255 && !stem.empty()) {
            // Drops the last character whole: continuation bytes, then the byte leading them.
            while (!stem.empty() && (static_cast<unsigned char>(stem.back()) & 0xC0) == 0x80) stem.pop_back();
            if (!stem.empty()) stem.pop_back();
            candidate = stem + " (" + std::to_string(attempt) + ")" + extension;
        }
        auto path = dir / candidate;
        // O_EXCL with O_CREAT fails on any existing name, including a symbolic link, so nothing is
        // replaced. Mode 0644 is further reduced by the process umask.
        int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd < 0) {
            // Only a name that already exists moves on to the next candidate; any other error ends
            // the save at once.
            if (errno == EEXIST) continue;
            return orvu::Error{"could not create " + path.string() + ": " + std::strerror(errno)};
        }
        size_t written = 0;
        while (written < bytes.size()) {
            // Repeats for short writes and retries on EINTR. A zero return or any other error
            // leaves `written` short, and the save fails below.
            ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            written += static_cast<size_t>(n);
        }
        // fsync makes write errors that appear only on flush count as failures. close always runs,
        // and a failure from either removes the partly written file.
        bool ok = written == bytes.size() && ::fsync(fd) == 0;
        ok = ::close(fd) == 0 && ok;
        if (!ok) {
            ::unlink(path.c_str());
            return orvu::Error{"could not write " + path.string()};
        }
        return path;
    }
    return orvu::Error{std::string("too many files named like ") + clean};
}

}  // namespace orvu::chat

/*
 * Lists attachment candidates by a bounded, depth-first directory walk followed by a case-folded
 * sort. list_candidates checks the path, opens the top directory and hands the descriptor to walk.
 * walk reads the entries, types them without following links, goes one level into sub-directories
 * and appends files to the shared Walk state. The Walk's counters stop the top call and any nested
 * call alike, so a sub-directory read early can use up the budget before later top-level entries
 * are read.
 */
#include "apps/chat/attachments/candidate_listing.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

#include "apps/chat/attachments/file_kind.hpp"

namespace orvu::chat {

namespace {

// Shared by every recursive call; examined counts each entry except "." and "..", including links,
// directories and entries whose stat fails.
struct Walk {
    ListingLimits limits;
    size_t examined = 0;
    std::vector<AttachmentCandidate> found;
    [[nodiscard]] bool done() const { return found.size() >= limits.collect || examined >= limits.examine; }
};

std::string lower_ascii(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Walks the directory `fd` (taken over and closed) whose path is `path`.
void walk(int fd, const std::string& path, bool descend, Walk& w) {
    DIR* d = ::fdopendir(fd);
    if (!d) {
        ::close(fd);
        return;
    }
    while (!w.done()) {
        const dirent* entry = ::readdir(d);
        if (!entry) break;
        std::string_view name = entry->d_name;
        if (name == "." || name == "..") continue;
        ++w.examined;
        unsigned char type = entry->d_type;
        struct stat st {};
        bool have_stat = false;
        if (type == DT_UNKNOWN) {
            if (::fstatat(::dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
            have_stat = true;
            // Anything that is neither a directory nor a link, such as a FIFO or a socket, is
            // treated as a file and listed.
            type = S_ISDIR(st.st_mode) ? DT_DIR : S_ISLNK(st.st_mode) ? DT_LNK : DT_REG;
        }
        if (type == DT_LNK) continue;
        std::string child = path;
        // Example: path "/w" and name "a" give "/w/a", while path "/" gives "/a" without a doubled
        // slash.
        if (child.empty() || child.back() != '/') child += '/';
        child += name;
        if (type == DT_DIR) {
            if (!descend) continue;
            // O_NOFOLLOW makes the open fail if a link took the directory's place after it was
            // typed. The new descriptor passes to the nested walk, which closes it, and descend
            // false keeps the depth to one level.
            int sub = ::openat(::dirfd(d), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
            if (sub >= 0) walk(sub, child, false, w);
            continue;
        }
        if (!have_stat) have_stat = ::fstatat(::dirfd(d), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0;
        // Replaced between readdir and the stat: not a link at the time we would list it.
        if (have_stat && S_ISLNK(st.st_mode)) continue;
        AttachmentCandidate c;
        c.path = std::move(child);
        // The path keeps the raw bytes so it still names the file; only the shown name is
        // repaired.
        c.name = repair_utf8(name);
        c.size = have_stat ? static_cast<uint64_t>(st.st_size) : 0;
        c.is_video = is_video_name(c.name);
        w.found.push_back(std::move(c));
    }
    ::closedir(d);
}

}  // namespace

orvu::Result<std::vector<AttachmentCandidate>> list_candidates(std::string_view dir, ListingLimits limits) {
    std::string path(dir);
    struct stat st {};
    // A path with an embedded NUL is refused because c_str would cut it short; stat follows links,
    // so the top directory may itself be a link.
    if (path.find('\0') != std::string::npos || ::stat(path.c_str(), &st) != 0)
        return orvu::Error{std::string(listing_unavailable)};
    Walk w{limits, 0, {}};
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // If open fails after stat succeeded, the result is an empty list rather than an error.
    if (fd >= 0) walk(fd, path, true, w);
    std::vector<std::pair<std::string, AttachmentCandidate>> keyed;
    keyed.reserve(w.found.size());
    for (auto& c : w.found) keyed.emplace_back(lower_ascii(c.name), std::move(c));
    // The sort is stable, so names that are equal after folding, like "A.txt" and "a.txt", keep
    // their walk order.
    std::stable_sort(keyed.begin(), keyed.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<AttachmentCandidate> out;
    for (size_t i = 0; i < keyed.size() && i < limits.keep; ++i) out.push_back(std::move(keyed[i].second));
    return out;
}

}  // namespace orvu::chat

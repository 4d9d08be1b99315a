#pragma once

// The files the attachment tray offers: the listing worker's work, on its own thread.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace orvu::chat {

// A file offered by the attachment tray.
struct AttachmentCandidate {
    std::string path;
    std::string name;   // invalid UTF-8 replaced
    uint64_t size = 0;  // 0 when it cannot be read
    bool is_video = false;
    bool operator==(const AttachmentCandidate&) const = default;
};

struct ListingLimits {
    size_t collect = 200;   // candidates collected before the walk stops
    size_t keep = 60;       // candidates kept after sorting
    size_t examine = 4096;  // entries looked at in all, so a folder of folders ends too
};

inline constexpr std::string_view listing_unavailable = "workspace is unavailable";

// Lists `dir` and its sub-directories one level deep, in the order the system returns the
// entries. Entries are typed without following links: symbolic links are neither listed nor
// entered. The candidates are sorted by lower-cased name (stable) and the first `keep` kept.
[[nodiscard]] orvu::Result<std::vector<AttachmentCandidate>> list_candidates(std::string_view dir,
                                                                             ListingLimits limits = {});

}  // namespace orvu::chat

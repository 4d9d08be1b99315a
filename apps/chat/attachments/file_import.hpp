#pragma once

// Reading a chosen file into the content store: the work of the import worker, on its own
// thread. It touches only the file system and the store.

#include <cstdint>
#include <string>
#include <string_view>

#include <blob_store.hpp>

#include "base/result.hpp"

namespace orvu::chat {

inline constexpr uint64_t max_import_bytes = 32ull << 20;  // a file of exactly this size is shared

// Worker error texts.
inline constexpr std::string_view import_unavailable = "file is unavailable";
inline constexpr std::string_view import_not_shareable = "file is not shareable or exceeds 32 MiB";
inline constexpr std::string_view import_unreadable = "could not read file";
inline constexpr std::string_view import_empty = "file is empty";
inline constexpr std::string_view import_grew = "file exceeds 32 MiB";
inline constexpr std::string_view import_store_refused = "shared content store refused the attachment";
inline constexpr std::string_view import_verify_failed = "shared byte verification failed";

// A file stored in the content store.
struct ImportedFile {
    std::string name;  // the path's last component, UTF-8 repaired; "file" when there is none
    std::string blob;  // the content store's id for the bytes
    uint64_t size = 0;
    uint32_t width = 0;  // 0 and 0 unless the bytes are a picture the store can measure
    uint32_t height = 0;
    bool video = false;
};

// Imports `path`, which must lie below `dir` (the attachment directory) and is opened beneath
// it without following links. The file is opened once, without blocking, and checked on that
// descriptor: a regular file of at most 32 MiB. At most one byte more than the limit is read,
// so a FIFO, a device or a growing file never blocks or fills memory. The error is one of the
// texts above.
[[nodiscard]] orvu::Result<ImportedFile> import_file(std::string_view dir, std::string_view path,
                                                     blob_store::FsBlobStore* store);

}  // namespace orvu::chat

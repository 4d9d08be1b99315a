#pragma once

// The content store: attachment bytes kept by content, named by the SHA-256 of the bytes
// written as 64 hexadecimal digits (made in lower case; upper case names the same blob). One store is
// installed per process and every attachment read or write goes through it.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace blob_store {

struct Limits {
    uint64_t max_blob_bytes = 32ull << 20;   // the largest blob put accepts
    uint64_t max_read_bytes = 256ull << 20;  // get refuses files larger than this (a replaced file)
    uint32_t sniff_head_bytes = 8192;        // how much of a blob sniffing reads
    uint32_t max_image_side = 16384;         // sniffing reports no picture with a larger side
};

// What sniffing the head of a blob tells about a picture.
struct ImageInfo {
    enum class Format { Png, Jpeg, Gif, WebP, Bmp };
    Format format;
    uint32_t width;
    uint32_t height;
    bool operator==(const ImageInfo&) const = default;
};

enum class BlobState {
    Present,  // stored and readable
    Missing,  // a well-formed id the store does not hold
    Invalid,  // not a content id at all
};

// True when `id` is exactly 64 hexadecimal digits. Either case is accepted everywhere and
// names the same blob; ids are made, and blobs stored, in lower case.
[[nodiscard]] bool is_content_id(std::string_view id);

// The lower-case form of a content id, or nullopt when `id` is not one.
[[nodiscard]] std::optional<std::string> canonical_content_id(std::string_view id);

// The SHA-256 of `bytes` as a content id.
[[nodiscard]] std::string content_id_of(std::span<const uint8_t> bytes);

// Reads width and height from the header of a PNG, JPEG, GIF, WebP or BMP file.
[[nodiscard]] std::optional<ImageInfo> sniff_image(std::span<const uint8_t> head);

class FsBlobStore {
  public:
    FsBlobStore(std::filesystem::path root, Limits limits);

    // The store's default root: <XDG data directory>/orvu-chat/blobs, or a folder under the
    // system's temporary directory when no home directory is known.
    [[nodiscard]] static std::filesystem::path default_root();

    [[nodiscard]] const std::filesystem::path& root() const { return m_root; }
    [[nodiscard]] const Limits& limits() const { return m_limits; }

    // Stores the bytes and returns their id. Refuses blobs over the single-blob limit; a
    // refused or failed put leaves nothing behind. Writing the same bytes again returns the
    // same id and repairs a stored copy that no longer holds them.
    [[nodiscard]] orvu::Result<std::string> put(std::span<const uint8_t> bytes);

    // Reads the bytes of a blob back, checking that they still hash to the id.
    [[nodiscard]] orvu::Result<std::vector<uint8_t>> get(std::string_view id) const;

    // Sniffs the picture dimensions of a stored blob from its first bytes.
    [[nodiscard]] std::optional<ImageInfo> sniff(std::string_view id) const;

    [[nodiscard]] BlobState state(std::string_view id) const;

  private:
    [[nodiscard]] std::optional<std::filesystem::path> path_of(std::string_view id) const;

    std::filesystem::path m_root;
    Limits m_limits;
};

// The process-wide store. set_store installs it once; later calls are ignored and return
// false. store() is null until a store is installed.
bool set_store(std::shared_ptr<FsBlobStore> store);  // co-owned by every caller of store()
[[nodiscard]] std::shared_ptr<FsBlobStore> store();

}  // namespace blob_store

/*
 * Stores blobs on the local file system under their SHA-256 content id and checks that id whenever
 * a blob is read. An id becomes a path only after it is validated and lower-cased. The first two
 * hex digits name a subfolder and the other 62 the file. put writes to a temporary file, flushes
 * it and renames it into place, and get verifies the hash of what it reads. sniff reads only a
 * file's head to find image dimensions, and state reports whether a file exists. One store per
 * process can be installed behind a mutex and fetched with store().
 */
#include <fcntl.h>
#include <openssl/sha.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <fstream>
#include <mutex>
#include <random>

#include "blob_store.hpp"
#include "xdg_paths.hpp"

namespace blob_store {

namespace {

// Two lower-case digits per byte, high nibble first: 0xba becomes "ba".
std::string hex(std::span<const uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    out.reserve(bytes.size() * 2);
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// The process id and a process-wide counter keep temporary names distinct within and across
// processes. The random number is added on top.
std::string random_suffix() {
    static std::atomic<uint64_t> counter{0};
    std::random_device device;
    return std::to_string(getpid()) + "-" + std::to_string(counter++) + "-" + std::to_string(device());
}

// Writes the whole buffer to a new file and flushes it to disk.
orvu::Result<void> write_file_synced(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    // O_EXCL makes the call fail, and not overwrite, if a file with this temporary name already
    // exists.
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return orvu::Error::from("cannot create " + path.string());
    size_t written = 0;
    while (written < bytes.size()) {
        ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0) {
            // A write interrupted by a signal is retried. A short write just moves the offset
            // forward and loops.
            if (errno == EINTR) continue;
            ::close(fd);
            return orvu::Error::from("cannot write " + path.string());
        }
        written += static_cast<size_t>(n);
    }
    // fsync and close both run before either result is checked, so the descriptor is closed even
    // when the flush fails.
    bool synced = ::fsync(fd) == 0;
    bool closed = ::close(fd) == 0;
    if (!synced || !closed) return orvu::Error::from("cannot flush " + path.string());
    return {};
}

// True when the file at `path` holds exactly `bytes`.
bool holds_bytes(const std::filesystem::path& path, std::span<const uint8_t> bytes) {
    std::ifstream in(path, std::ios::binary);
    // Compares in 64 KiB chunks, so a large blob is never loaded whole.
    std::vector<char> buffer(1 << 16);
    size_t offset = 0;
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        auto got = static_cast<size_t>(in.gcount());
        if (got == 0) break;
        // Extra bytes in the file beyond the expected length are a mismatch, just like differing
        // bytes.
        if (offset + got > bytes.size() || std::memcmp(buffer.data(), bytes.data() + offset, got) != 0)
            return false;
        offset += got;
    }
    // A file shorter than the bytes ends with offset below bytes.size(), so it fails here.
    return !in.bad() && offset == bytes.size();
}

// Guards installed_store, which set_store writes once and store() reads from any thread.
std::mutex store_mutex;
std::shared_ptr<FsBlobStore> installed_store;

}  // namespace

// Exactly 64 hex digits, upper or lower case. Separators, dots and slashes are all rejected, so
// "../" can never appear in an id.
bool is_content_id(std::string_view id) {
    if (id.size() != 64) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
    return true;
}

// Upper-case ids map to the same blob, for example "BA78..." -> "ba78...".
std::optional<std::string> canonical_content_id(std::string_view id) {
    if (!is_content_id(id)) return std::nullopt;
    std::string lower(id);
    for (char& c : lower)
        if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

// Always 64 lower-case hex digits, so every result passes is_content_id. "abc" gives the id
// checked in the tests.
std::string content_id_of(std::span<const uint8_t> bytes) {
    uint8_t digest[SHA256_DIGEST_LENGTH];
    SHA256(bytes.data(), bytes.size(), digest);
    return hex(digest);
}

FsBlobStore::FsBlobStore(std::filesystem::path root, Limits limits)
    : m_root(std::move(root)), m_limits(limits) {}

std::filesystem::path FsBlobStore::default_root() {
    // Falls back to the system temporary folder when no XDG data folder is known.
    if (auto data = xdg_paths::data_dir()) return *data / "orvu-chat" / "blobs";
    return std::filesystem::temp_directory_path() / "orvu-chat-blobs";
}

std::optional<std::filesystem::path> FsBlobStore::path_of(std::string_view id) const {
    // Only a well-formed id ever becomes a path, so nothing outside the store is reachable;
    // either case names the same blob, stored under the lower-case form.
    auto canonical = canonical_content_id(id);
    if (!canonical) return std::nullopt;
    // Example: id "ba7816bf..." becomes root/ba/7816bf..., the two-digit folder followed by a
    // 62-digit file name.
    return m_root / canonical->substr(0, 2) / canonical->substr(2);
}

orvu::Result<std::string> FsBlobStore::put(std::span<const uint8_t> bytes) {
    // The limit is inclusive: a blob of exactly max_blob_bytes is accepted. A refused put touches
    // nothing on disk.
    if (bytes.size() > m_limits.max_blob_bytes)
        return orvu::Error::from("the file is larger than the limit of " +
                                 std::to_string(m_limits.max_blob_bytes) + " bytes");
    std::string id = content_id_of(bytes);
    // Dereferencing is sound because content_id_of always yields a well-formed id.
    auto path = *path_of(id);
    std::error_code ec;
    // A stored copy is kept only when it still holds these bytes: a damaged file of the
    // same size is replaced, so putting the right bytes repairs it.
    if (std::filesystem::is_regular_file(path, ec) && std::filesystem::file_size(path, ec) == bytes.size() &&
        holds_bytes(path, bytes))
        return id;

    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return orvu::Error::from("cannot create the store folder " + path.parent_path().string());
    // Write beside the destination and rename, so a reader never sees half a blob.
    auto temporary = path.parent_path() / (".tmp-" + random_suffix());
    auto written = write_file_synced(temporary, bytes);
    if (written.is_error()) {
        std::filesystem::remove(temporary, ec);
        return written.release_error();
    }
    // On POSIX the rename replaces an existing file, which is how a damaged copy gets overwritten.
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        // Clearing the temporary file on failure keeps the folder free of stray files; the tests
        // count these files.
        std::filesystem::remove(temporary, ec);
        return orvu::Error::from("cannot store the file in " + m_root.string());
    }
    return id;
}

orvu::Result<std::vector<uint8_t>> FsBlobStore::get(std::string_view id) const {
    auto path = path_of(id);
    if (!path) return orvu::Error::from("not a content id");
    std::error_code ec;
    auto size = std::filesystem::file_size(*path, ec);
    if (ec) return orvu::Error::from("the store has no blob " + std::string(id));
    // Checked before allocating, so an oversized file never causes a buffer of its size to be
    // created.
    if (size > m_limits.max_read_bytes) return orvu::Error::from("the stored blob is too large to read");
    std::ifstream in(*path, std::ios::binary);
    std::vector<uint8_t> bytes(size);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(size));
    if (!in || static_cast<uint64_t>(in.gcount()) != size)
        return orvu::Error::from("cannot read the stored blob");
    // Hashing what was read and comparing it with the canonical id catches any file whose content
    // no longer matches its name.
    if (content_id_of(bytes) != *canonical_content_id(id))
        return orvu::Error::from("the stored blob is damaged");
    return bytes;
}

std::optional<ImageInfo> FsBlobStore::sniff(std::string_view id) const {
    auto path = path_of(id);
    if (!path) return std::nullopt;
    std::ifstream in(*path, std::ios::binary);
    if (!in) return std::nullopt;
    // A file shorter than the head limit is read in full and the buffer is shrunk to what gcount
    // reports.
    std::vector<uint8_t> head(m_limits.sniff_head_bytes);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    head.resize(static_cast<size_t>(in.gcount()));
    // Only the head is parsed and the hash is not checked, so sniff is cheap but trusts the file's
    // content.
    auto info = sniff_image(head);
    // Either side above max_image_side rejects the picture; a side equal to the limit passes.
    if (!info || info->width > m_limits.max_image_side || info->height > m_limits.max_image_side)
        return std::nullopt;
    return info;
}

BlobState FsBlobStore::state(std::string_view id) const {
    auto path = path_of(id);
    if (!path) return BlobState::Invalid;
    std::error_code ec;
    // Only whether the file exists is checked, not its content, so a damaged blob still reports
    // Present.
    return std::filesystem::is_regular_file(*path, ec) ? BlobState::Present : BlobState::Missing;
}

bool set_store(std::shared_ptr<FsBlobStore> store) {
    std::lock_guard lock(store_mutex);
    // The first non-null store wins. Later calls and null stores return false and change nothing.
    if (installed_store || !store) return false;
    installed_store = std::move(store);
    return true;
}

std::shared_ptr<FsBlobStore> store() {
    std::lock_guard lock(store_mutex);
    // Returns the shared pointer, which stays null until set_store succeeds.
    return installed_store;
}

}  // namespace blob_store

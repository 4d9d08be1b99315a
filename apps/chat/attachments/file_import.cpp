#include "apps/chat/attachments/file_import.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

#include "apps/chat/attachments/beneath_open.hpp"
#include "apps/chat/attachments/file_kind.hpp"

namespace orvu::chat {

namespace {

struct Fd {
    int fd = -1;
    explicit Fd(int f) : fd(f) {}
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    ~Fd() {
        if (fd >= 0) ::close(fd);
    }
};

orvu::Error fail(std::string_view text) {
    return orvu::Error{std::string(text)};
}

}  // namespace

orvu::Result<ImportedFile> import_file(std::string_view dir, std::string_view path,
                                       blob_store::FsBlobStore* store) {
    auto below = components_below(dir, path);
    if (!below) return fail(import_unavailable);
    Fd base(::open(std::string(dir).c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    if (base.fd < 0) return fail(import_unavailable);
    // One open, never blocking (a FIFO without a writer, a tty), and every later check on
    // this descriptor: what is read is what was checked.
    Fd file(open_beneath(base.fd, *below, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (file.fd < 0) {
        // A socket (ENXIO), a symbolic link (ELOOP) or a way out of the directory (EXDEV)
        // exists but is not a file that may be shared.
        int error = -file.fd;
        bool exists_unshareable = error == ENXIO || error == ELOOP || error == EXDEV;
        return fail(exists_unshareable ? import_not_shareable : import_unavailable);
    }
    struct stat st {};
    if (::fstat(file.fd, &st) != 0) return fail(import_unavailable);
    if (!S_ISREG(st.st_mode) || static_cast<uint64_t>(st.st_size) > max_import_bytes)
        return fail(import_not_shareable);

    std::vector<uint8_t> bytes(static_cast<size_t>(st.st_size) + 1);
    size_t filled = 0;
    // Reads until end of file or one byte past the limit, whichever comes first.
    while (true) {
        if (filled == bytes.size()) {
            if (bytes.size() > max_import_bytes) break;
            bytes.resize(std::min<size_t>(bytes.size() * 2, max_import_bytes + 1));
        }
        ssize_t got = ::read(file.fd, bytes.data() + filled, bytes.size() - filled);
        if (got < 0) {
            if (errno == EINTR) continue;
            return fail(import_unreadable);
        }
        if (got == 0) break;
        filled += static_cast<size_t>(got);
    }
    bytes.resize(filled);
    if (bytes.empty()) return fail(import_empty);
    if (bytes.size() > max_import_bytes) return fail(import_grew);

    ImportedFile out;
    out.name = repair_utf8(below->back());
    if (out.name.empty()) out.name = "file";
    out.size = bytes.size();
    out.video = is_video_name(out.name);
    if (auto info = blob_store::sniff_image(bytes)) {
        out.width = info->width;
        out.height = info->height;
    }
    if (!store) return fail(import_store_refused);
    auto id = store->put(bytes);
    if (id.is_error()) return fail(import_store_refused);
    out.blob = id.value();
    auto back = store->get(out.blob);
    if (back.is_error() || back.value() != bytes) return fail(import_verify_failed);
    return out;
}

}  // namespace orvu::chat

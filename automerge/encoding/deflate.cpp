#include "automerge/encoding/deflate.hpp"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <vector>

namespace automerge {

namespace {

// libdeflate compresses whole buffers several times faster than zlib. Level 3 keeps
// documents within a few percent of the official library's size (levels 1 and 2 grow
// them by up to a sixth; 4 gains nothing on them and takes a third longer; zlib's default
// level makes them smaller still, at three to five times the cost).
constexpr int deflate_level = 3;

struct CompressorDeleter {
    void operator()(libdeflate_compressor* c) const { libdeflate_free_compressor(c); }
};
struct DecompressorDeleter {
    void operator()(libdeflate_decompressor* d) const { libdeflate_free_decompressor(d); }
};

// What compressing takes besides its input and output: libdeflate's match-finder tables
// and ISA-L's level buffer, about half a megabyte in all. They are kept for the whole
// process and lent to whichever thread compresses, so that a thread made for one save
// does not allocate (and take page faults on) its own each time.
struct Workspace {
    std::unique_ptr<libdeflate_compressor, CompressorDeleter> libdeflate;
    std::unique_ptr<uint8_t[]> isal_level;

    libdeflate_compressor* compressor() {
        if (!libdeflate) libdeflate.reset(libdeflate_alloc_compressor(deflate_level));
        if (!libdeflate) throw std::bad_alloc();
        return libdeflate.get();
    }
    uint8_t* isal_level_buffer() {
        if (!isal_level) isal_level.reset(new uint8_t[ISAL_DEF_LVL1_DEFAULT]);
        return isal_level.get();
    }
};

class WorkspacePool {
  public:
    static WorkspacePool& instance() {
        static WorkspacePool pool;
        return pool;
    }
    std::unique_ptr<Workspace> take() {
        std::lock_guard lock(m_mutex);
        if (m_idle.empty()) return std::make_unique<Workspace>();
        auto workspace = std::move(m_idle.back());
        m_idle.pop_back();
        return workspace;
    }
    // Never throws: a workspace with no room to be kept is freed.
    void give_back(std::unique_ptr<Workspace> workspace) noexcept {
        std::lock_guard lock(m_mutex);
        try {
            m_idle.push_back(std::move(workspace));
        } catch (const std::bad_alloc&) {
        }
    }
    // Makes `count` workspaces ready on this thread, whatever threads use them later.
    void prepare(size_t count) {
        std::vector<std::unique_ptr<Workspace>> ready;
        for (size_t i = 0; i < count; ++i) {
            ready.push_back(take());
            ready.back()->compressor();
            ready.back()->isal_level_buffer();
        }
        for (auto& workspace : ready) give_back(std::move(workspace));
    }

  private:
    std::mutex m_mutex;
    std::vector<std::unique_ptr<Workspace>> m_idle;
};

// A workspace for the length of one compression.
class LentWorkspace {
  public:
    LentWorkspace() : m_workspace(WorkspacePool::instance().take()) {}
    ~LentWorkspace() { WorkspacePool::instance().give_back(std::move(m_workspace)); }
    LentWorkspace(const LentWorkspace&) = delete;
    LentWorkspace& operator=(const LentWorkspace&) = delete;
    Workspace& get() { return *m_workspace; }

  private:
    std::unique_ptr<Workspace> m_workspace;
};

// Delta-coded counters (runs of small numbers) come out of ISA-L's fastest level within
// a percent of libdeflate's size at any level, three times as fast as its fastest.
// nullopt if the output would pass its room (not seen on such columns).
std::optional<Bytes> deflate_fast(std::span<const uint8_t> input, Workspace& workspace) {
    if (input.size() > UINT32_MAX / 2) return std::nullopt;
    const size_t room = input.size() + input.size() / 8 + 1024;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[room]);
    isal_zstream stream;
    isal_deflate_stateless_init(&stream);
    stream.next_in = const_cast<uint8_t*>(input.data());  // only read
    stream.avail_in = static_cast<uint32_t>(input.size());
    stream.next_out = buffer.get();
    stream.avail_out = static_cast<uint32_t>(room);
    stream.level = 1;
    stream.level_buf = workspace.isal_level_buffer();
    stream.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
    stream.end_of_stream = 1;
    stream.flush = NO_FLUSH;
    stream.gzip_flag = IGZIP_DEFLATE;  // raw, no header
    if (isal_deflate_stateless(&stream) != COMP_OK) return std::nullopt;
    return Bytes(buffer.get(), buffer.get() + stream.total_out);
}

}  // namespace

Bytes deflate_raw(std::span<const uint8_t> input, DeflateEffort effort) {
    LentWorkspace workspace;
    if (effort == DeflateEffort::Fast)
        if (auto out = deflate_fast(input, workspace.get())) return std::move(*out);
    libdeflate_compressor* const libdeflate = workspace.get().compressor();
    // The output goes to an uninitialised buffer of the worst-case size (zeroing it would
    // touch every page of a bound as large as the input), then to a vector of its size.
    const size_t bound = libdeflate_deflate_compress_bound(libdeflate, input.size());
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[bound]);
    const size_t written =
        libdeflate_deflate_compress(libdeflate, input.data(), input.size(), buffer.get(), bound);
    return Bytes(buffer.get(), buffer.get() + written);
}

void prepare_deflate(size_t threads) {
    WorkspacePool::instance().prepare(threads);
}

DecodeResult<Bytes> inflate_raw(std::span<const uint8_t> input, size_t max_output) {
    thread_local std::unique_ptr<libdeflate_decompressor, DecompressorDeleter> decompressor(
        libdeflate_alloc_decompressor());
    if (!decompressor) throw std::bad_alloc();
    // libdeflate inflates into a buffer that must be large enough. The buffer is left
    // uninitialised, so the pages of a generous guess cost nothing until written; it grows
    // until the stream fits or the limit is reached.
    size_t capacity = std::min(max_output, std::max<size_t>(input.size() * 64, size_t(1) << 20));
    for (;;) {
        std::unique_ptr<uint8_t[]> buffer(new uint8_t[capacity]);
        size_t consumed = 0, produced = 0;
        auto status = libdeflate_deflate_decompress_ex(decompressor.get(), input.data(), input.size(),
                                                       buffer.get(), capacity, &consumed, &produced);
        if (status == LIBDEFLATE_SUCCESS) {
            if (consumed != input.size()) return DecodeError::BadData;  // bytes after the stream
            return Bytes(buffer.get(), buffer.get() + produced);
        }
        if (status != LIBDEFLATE_INSUFFICIENT_SPACE) return DecodeError::BadData;
        if (capacity >= max_output) return DecodeError::Overflow;
        capacity = capacity > max_output / 4 ? max_output : capacity * 4;
    }
}

}  // namespace automerge

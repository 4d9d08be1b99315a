#include "automerge/encoding/deflate.hpp"

#include <isa-l/igzip_lib.h>
#include <libdeflate.h>

#include <algorithm>
#include <memory>
#include <new>
#include <optional>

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

// One compressor per thread, made when first needed: it holds a few hundred kilobytes of
// match-finder tables.
libdeflate_compressor* compressor() {
    thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> normal(
        libdeflate_alloc_compressor(deflate_level));
    return normal.get();
}

// Delta-coded counters (runs of small numbers) come out of ISA-L's fastest level about a
// percent larger than from libdeflate at any level, three times as fast as its fastest.
// nullopt if the output would pass its room (not seen on such columns).
std::optional<Bytes> deflate_fast(std::span<const uint8_t> input) {
    if (input.size() > UINT32_MAX / 2) return std::nullopt;
    thread_local std::unique_ptr<uint8_t[]> level_buffer(new uint8_t[ISAL_DEF_LVL1_DEFAULT]);
    const size_t room = input.size() + input.size() / 8 + 1024;
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[room]);
    isal_zstream stream;
    isal_deflate_stateless_init(&stream);
    stream.next_in = const_cast<uint8_t*>(input.data());  // only read
    stream.avail_in = static_cast<uint32_t>(input.size());
    stream.next_out = buffer.get();
    stream.avail_out = static_cast<uint32_t>(room);
    stream.level = 1;
    stream.level_buf = level_buffer.get();
    stream.level_buf_size = ISAL_DEF_LVL1_DEFAULT;
    stream.end_of_stream = 1;
    stream.flush = NO_FLUSH;
    stream.gzip_flag = IGZIP_DEFLATE;  // raw, no header
    if (isal_deflate_stateless(&stream) != COMP_OK) return std::nullopt;
    return Bytes(buffer.get(), buffer.get() + stream.total_out);
}

}  // namespace

Bytes deflate_raw(std::span<const uint8_t> input, DeflateEffort effort) {
    if (effort == DeflateEffort::Fast)
        if (auto out = deflate_fast(input)) return std::move(*out);
    libdeflate_compressor* const libdeflate = compressor();
    if (!libdeflate) throw std::bad_alloc();
    // The output goes to an uninitialised buffer of the worst-case size (zeroing it would
    // touch every page of a bound as large as the input), then to a vector of its size.
    const size_t bound = libdeflate_deflate_compress_bound(libdeflate, input.size());
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[bound]);
    const size_t written =
        libdeflate_deflate_compress(libdeflate, input.data(), input.size(), buffer.get(), bound);
    return Bytes(buffer.get(), buffer.get() + written);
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

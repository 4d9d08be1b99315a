#include "automerge/encoding/deflate.hpp"

#include <libdeflate.h>
#include <zlib.h>

#include <memory>
#include <new>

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

}  // namespace

Bytes deflate_raw(std::span<const uint8_t> input) {
    // One compressor per thread: it holds a few hundred kilobytes of match-finder tables.
    thread_local std::unique_ptr<libdeflate_compressor, CompressorDeleter> compressor(
        libdeflate_alloc_compressor(deflate_level));
    if (!compressor) throw std::bad_alloc();
    Bytes out(libdeflate_deflate_compress_bound(compressor.get(), input.size()));
    size_t written =
        libdeflate_deflate_compress(compressor.get(), input.data(), input.size(), out.data(), out.size());
    out.resize(written);
    return out;
}

DecodeResult<Bytes> inflate_raw(std::span<const uint8_t> input, size_t max_output) {
    z_stream stream{};
    if (inflateInit2(&stream, -15) != Z_OK) return DecodeError::BadData;
    Bytes out;
    uint8_t buffer[16384];
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    int status = Z_OK;
    while (status != Z_STREAM_END) {
        stream.next_out = buffer;
        stream.avail_out = sizeof buffer;
        status = inflate(&stream, Z_NO_FLUSH);
        if (status != Z_OK && status != Z_STREAM_END) {
            inflateEnd(&stream);
            return DecodeError::BadData;
        }
        size_t produced = sizeof buffer - stream.avail_out;
        if (out.size() + produced > max_output) {
            inflateEnd(&stream);
            return DecodeError::Overflow;
        }
        out.insert(out.end(), buffer, buffer + produced);
        if (status == Z_OK && produced == 0 && stream.avail_in == 0) {
            inflateEnd(&stream);
            return DecodeError::Incomplete;
        }
    }
    bool trailing = stream.avail_in != 0;
    inflateEnd(&stream);
    if (trailing) return DecodeError::BadData;
    return out;
}

}  // namespace automerge

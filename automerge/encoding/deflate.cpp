#include "automerge/encoding/deflate.hpp"

#include <zlib.h>

namespace automerge {

Bytes deflate_raw(std::span<const uint8_t> input) {
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    Bytes out(deflateBound(&stream, input.size()));
    stream.next_in = const_cast<Bytef*>(input.data());
    stream.avail_in = static_cast<uInt>(input.size());
    stream.next_out = out.data();
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_FINISH);
    out.resize(stream.total_out);
    deflateEnd(&stream);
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

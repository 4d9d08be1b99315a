#pragma once

// Raw DEFLATE (RFC 1951, no zlib or gzip wrapper), as the format stores compressed chunks
// and document columns.

#include "automerge/encoding/byte_reader.hpp"

namespace automerge {

Bytes deflate_raw(std::span<const uint8_t> input);
// Fails with BadData on a corrupt stream and Overflow when the output would pass max_output.
DecodeResult<Bytes> inflate_raw(std::span<const uint8_t> input, size_t max_output);

}  // namespace automerge

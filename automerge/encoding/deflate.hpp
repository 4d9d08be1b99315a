#pragma once

// Raw DEFLATE (RFC 1951, no zlib or gzip wrapper), as the format stores compressed chunks
// and document columns.

#include "automerge/encoding/byte_reader.hpp"

namespace automerge {

// Effort: Fast suits runs of small numbers (delta-coded counters), which it packs about
// as tightly as Default does, in a third of the time; Default suits text.
enum class DeflateEffort : uint8_t { Fast, Default };
Bytes deflate_raw(std::span<const uint8_t> input, DeflateEffort effort = DeflateEffort::Default);
// Fails with BadData on a corrupt stream and Overflow when the output would pass max_output.
DecodeResult<Bytes> inflate_raw(std::span<const uint8_t> input, size_t max_output);

}  // namespace automerge

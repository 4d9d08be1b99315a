#pragma once

// Value metadata (uLEB of length << 4 | type code) and raw value bytes.

#include "automerge/encoding/byte_reader.hpp"
#include "automerge/types.hpp"

namespace automerge {

// Appends the raw bytes to `raw` and returns the metadata.
uint64_t encode_value(const ScalarValue& value, Bytes& raw);
DecodeResult<ScalarValue> decode_value(uint64_t metadata, std::span<const uint8_t> raw);
// Whether decode_value would succeed, without making the value.
bool is_valid_value(uint64_t metadata, std::span<const uint8_t> raw);

}  // namespace automerge

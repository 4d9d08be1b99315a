/*
 * Declares the byte-vector alias and forward declarations that encoding headers share without
 * pulling in definitions.
 */
#pragma once

#include <cstdint>
#include <vector>

namespace automerge {

using Bytes = std::vector<uint8_t>;

class ByteReader;
enum class DecodeError : uint8_t;

}  // namespace automerge

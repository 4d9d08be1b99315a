#pragma once

#include <array>
#include <cstdint>
#include <initializer_list>
#include <span>

namespace automerge {

using Sha256Digest = std::array<uint8_t, 32>;

// SHA-256 over the concatenation of the given parts.
Sha256Digest sha256(std::initializer_list<std::span<const uint8_t>> parts);

}  // namespace automerge

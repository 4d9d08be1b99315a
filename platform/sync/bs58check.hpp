#pragma once

// Base58 (the Bitcoin alphabet) with a 4-byte checksum (the first bytes of a double
// SHA-256), as automerge-repo writes document ids and the heads in document URLs.

#include "platform/sync/cbor.hpp"

#include <optional>
#include <string>
#include <string_view>

namespace orvu::sync {

[[nodiscard]] std::string bs58check_encode(std::span<const uint8_t> payload);
// nullopt for a character outside the alphabet, a bad checksum, or a text too long to be
// an id or a hash (`max_payload` bytes).
[[nodiscard]] std::optional<Bytes> bs58check_decode(std::string_view text, size_t max_payload = 64);

}  // namespace orvu::sync

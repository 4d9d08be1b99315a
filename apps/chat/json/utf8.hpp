#pragma once

// UTF-8 walking for text that crosses the JSON boundary or is checked character by character.

#include <cstddef>
#include <optional>
#include <string_view>

namespace orvu::json {

// Decodes the code point that starts at text[position] and advances position past it.
// Returns nothing (and advances by one byte) for a byte that does not start a well-formed
// sequence: overlong forms, surrogates and values above U+10FFFF are ill-formed.
std::optional<char32_t> next_code_point(std::string_view text, std::size_t& position);

[[nodiscard]] bool is_valid_utf8(std::string_view text);

}  // namespace orvu::json

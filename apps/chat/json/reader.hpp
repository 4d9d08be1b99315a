#pragma once

// Reads JSON text into a Value with a conforming parser. Hostile input never ends the
// process: nesting is bounded, strings must be valid UTF-8 (lone surrogate escapes
// included), and nothing but whitespace may follow the top-level value.

#include <cstddef>
#include <string_view>

#include "apps/chat/json/value.hpp"
#include "base/result.hpp"

namespace orvu::json {

// Arrays and objects nest at most this deep, counting members that a decoder later skips.
inline constexpr std::size_t max_depth = 128;

// Returns the value, or an error whose message is the parser's "parse error at line L,
// column C: …" text, or "JSON nested deeper than 128 levels".
Result<Value> parse(std::string_view text);

}  // namespace orvu::json

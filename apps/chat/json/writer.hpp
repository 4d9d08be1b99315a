#pragma once

// Writes a Value as compact JSON: no insignificant whitespace, members in the order they are
// held. Writing never fails: bytes that are not UTF-8 are written as U+FFFD and numbers that
// JSON cannot hold (NaN, infinities) as null, so the output always reads back.

#include <string>

#include "apps/chat/json/value.hpp"

namespace orvu::json {

[[nodiscard]] std::string write(const Value& value);

// Appends the JSON string literal of text, quotes included.
void append_string(std::string& out, std::string_view text);

}  // namespace orvu::json

#pragma once

// Encoding of records into Values and compact text. Encoders are overloads of
// to_json(const T&) found by argument-dependent lookup; they cannot fail.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "apps/chat/json/value.hpp"
#include "apps/chat/json/writer.hpp"

namespace orvu::json {

inline Value to_json(const std::string& text) {
    return Value(text);
}
inline Value to_json(bool flag) {
    return Value(flag);
}
inline Value to_json(std::int64_t number) {
    return Value(number);
}
inline Value to_json(std::uint64_t number) {
    return Value(number);
}
inline Value to_json(std::uint32_t number) {
    return Value(number);
}

// An absent value is written as null.
template <class T>
Value to_json(const std::optional<T>& value) {
    if (!value) return Value(nullptr);
    return to_json(*value);
}

template <class T>
Value to_json(const std::vector<T>& items) {
    Value::Array array;
    array.reserve(items.size());
    for (const T& item : items) array.push_back(to_json(item));
    return Value(std::move(array));
}

template <class T>
std::string encode(const T& value) {
    return write(to_json(value));
}

}  // namespace orvu::json

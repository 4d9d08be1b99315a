/*
 * Holds a JSON value in one variant, with thin constructors and defaulted copy and move
 * operations.
 */
#include "apps/chat/json/value.hpp"

namespace orvu::json {

Value::Value() : m_storage(nullptr) {}
Value::Value(std::nullptr_t) : m_storage(nullptr) {}
Value::Value(bool value) : m_storage(value) {}
// Storing non-negative values as u64 means int64 5 and uint64 5 are held the same way and compare
// equal.
Value::Value(std::int64_t value) {
    if (value >= 0)
        m_storage = static_cast<std::uint64_t>(value);
    else
        m_storage = value;
}
Value::Value(std::uint64_t value) : m_storage(value) {}
Value::Value(double value) : m_storage(value) {}
Value::Value(std::string value) : m_storage(std::move(value)) {}
Value::Value(Array array) : m_storage(std::move(array)) {}
Value::Value(Object object) : m_storage(std::move(object)) {}

Value::Value(const Value&) = default;
Value::Value(Value&&) noexcept = default;
Value& Value::operator=(const Value&) = default;
Value& Value::operator=(Value&&) noexcept = default;
Value::~Value() = default;

// Variant equality treats different alternatives as unequal, so 1 and 1.0 differ, and objects only
// match when their members are in the same order.
bool Value::operator==(const Value& other) const {
    return m_storage == other.m_storage;
}

Value object(std::initializer_list<Member> members) {
    return Value(Value::Object(members));
}

}  // namespace orvu::json

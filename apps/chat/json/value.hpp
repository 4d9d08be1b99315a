#pragma once

// A JSON value as this application sees it: objects keep their members in document order,
// duplicates included, so that decoders can report a field given twice and writers can fix
// the member order. Integers are exact: non-negative ones are held as u64, negative ones as
// i64, so every integer has one representation and values compare by content.

#include <cstdint>
#include <initializer_list>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace orvu::json {

struct Member;

class Value {
  public:
    using Array = std::vector<Value>;
    using Object = std::vector<Member>;
    using Storage =
        std::variant<std::nullptr_t, bool, std::int64_t, std::uint64_t, double, std::string, Array, Object>;

    Value();
    Value(std::nullptr_t);
    Value(bool value);
    Value(std::int64_t value);
    Value(std::uint64_t value);
    Value(std::uint32_t value) : Value(static_cast<std::uint64_t>(value)) {}
    Value(double value);
    Value(std::string value);
    Value(std::string_view value) : Value(std::string(value)) {}
    Value(const char* value) : Value(std::string(value)) {}
    Value(Array array);
    Value(Object object);
    // Disambiguates plain int literals, which would otherwise match several of the above.
    Value(int value) : Value(static_cast<std::int64_t>(value)) {}

    Value(const Value&);
    Value(Value&&) noexcept;
    Value& operator=(const Value&);
    Value& operator=(Value&&) noexcept;
    ~Value();

    [[nodiscard]] bool is_null() const { return std::holds_alternative<std::nullptr_t>(m_storage); }
    [[nodiscard]] bool is_bool() const { return std::holds_alternative<bool>(m_storage); }
    [[nodiscard]] bool is_integer() const { return is_signed() || is_unsigned(); }
    [[nodiscard]] bool is_signed() const { return std::holds_alternative<std::int64_t>(m_storage); }
    [[nodiscard]] bool is_unsigned() const { return std::holds_alternative<std::uint64_t>(m_storage); }
    [[nodiscard]] bool is_float() const { return std::holds_alternative<double>(m_storage); }
    [[nodiscard]] bool is_string() const { return std::holds_alternative<std::string>(m_storage); }
    [[nodiscard]] bool is_array() const { return std::holds_alternative<Array>(m_storage); }
    [[nodiscard]] bool is_object() const { return std::holds_alternative<Object>(m_storage); }

    // Accessors; calling one for another kind of value is our bug and aborts (std::get).
    [[nodiscard]] bool as_bool() const { return std::get<bool>(m_storage); }
    [[nodiscard]] std::int64_t as_signed() const { return std::get<std::int64_t>(m_storage); }
    [[nodiscard]] std::uint64_t as_unsigned() const { return std::get<std::uint64_t>(m_storage); }
    [[nodiscard]] double as_float() const { return std::get<double>(m_storage); }
    [[nodiscard]] const std::string& as_string() const { return std::get<std::string>(m_storage); }
    [[nodiscard]] const Array& as_array() const { return std::get<Array>(m_storage); }
    [[nodiscard]] const Object& as_object() const { return std::get<Object>(m_storage); }
    [[nodiscard]] Array& as_array() { return std::get<Array>(m_storage); }
    [[nodiscard]] Object& as_object() { return std::get<Object>(m_storage); }

    [[nodiscard]] const Storage& storage() const { return m_storage; }

    bool operator==(const Value& other) const;

  private:
    Storage m_storage;
};

struct Member {
    std::string name;
    Value value;

    bool operator==(const Member&) const = default;
};

// Builds an object from members in the given order: object({{"id", id}, {"name", name}}).
Value object(std::initializer_list<Member> members);

}  // namespace orvu::json

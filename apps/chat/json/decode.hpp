#pragma once

// Decoding of Values into records, with the system's standard error texts:
//
//   missing field `ts`
//   duplicate field `id`
//   unknown variant `OpenThread`, expected `OpenWorkspace`, `OpenChannel`, …
//   invalid type: string "yes", expected a boolean
//   invalid value: integer `-1`, expected u64
//
// A decode error is exactly one of these texts; nothing follows it (no position: the value
// tree no longer knows where in the text a value stood). Errors of the JSON text itself come
// from the reader and say line and column there.
//
// Decoders are overloads of read_json(const Value&, T& out) found by argument-dependent
// lookup, so a record's decoder lives beside the record.

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/json/reader.hpp"
#include "apps/chat/json/value.hpp"
#include "base/result.hpp"

namespace orvu::json {

// --- Error texts ---

[[nodiscard]] Error missing_field(std::string_view name);
[[nodiscard]] Error duplicate_field(std::string_view name);
// Lists every name of the union in declaration order.
[[nodiscard]] Error unknown_variant(std::string_view name, std::span<const std::string_view> variants);
// expected is written as is: "a string", "u32", "struct Mention".
[[nodiscard]] Error invalid_type(const Value& got, std::string_view expected);
[[nodiscard]] Error invalid_value(const Value& got, std::string_view expected);
// How a value shows in an error: "null", "boolean `true`", "integer `5`", "string \"x\"", "map".
[[nodiscard]] std::string describe(const Value& value);

// --- Scalars and lists ---

Result<void> read_json(const Value& value, std::string& out);
Result<void> read_json(const Value& value, bool& out);
Result<void> read_json(const Value& value, std::int64_t& out);
Result<void> read_json(const Value& value, std::uint64_t& out);
Result<void> read_json(const Value& value, std::uint32_t& out);

template <class T>
Result<void> read_json(const Value& value, std::vector<T>& out) {
    if (!value.is_array()) return invalid_type(value, "a sequence");
    std::vector<T> items;
    items.reserve(value.as_array().size());
    for (const Value& item : value.as_array()) {
        T decoded{};
        TRY(read_json(item, decoded));
        items.push_back(std::move(decoded));
    }
    out = std::move(items);
    return {};
}

// --- Objects with named fields ---

// Describes the fields of one record and decodes an object into them. Members may come in
// any order; members that name no field are skipped whatever their value; a field given
// twice fails. Errors come in document order, then missing fields in declaration order.
// The FieldSet holds references to the outputs and must not outlive them.
class FieldSet {
  public:
    // what names the record in type errors, e.g. "struct Mention".
    explicit FieldSet(std::string_view what) : m_what(what) {}

    template <class T>
    FieldSet& required(std::string_view name, T& out) {
        m_fields.push_back({name, Presence::Required, [&out](const Value& v) { return read_json(v, out); }});
        return *this;
    }

    // Absent or null reads as nothing.
    template <class T>
    FieldSet& optional(std::string_view name, std::optional<T>& out) {
        m_fields.push_back({name, Presence::Optional, [&out](const Value& v) -> Result<void> {
                                T decoded{};
                                TRY(read_json(v, decoded));
                                out = std::move(decoded);
                                return {};
                            }});
        return *this;
    }

    // Absent or null leaves out as it is (its default).
    template <class T>
    FieldSet& defaulted(std::string_view name, T& out) {
        m_fields.push_back({name, Presence::Optional, [&out](const Value& v) { return read_json(v, out); }});
        return *this;
    }

    Result<void> read(const Value& value) const;
    // Reads an object's members, passing over the member named skip (the tag of an internally
    // tagged union, which its caller has read).
    Result<void> read_members(const Value::Object& members, std::string_view skip = {}) const;

  private:
    enum class Presence { Required, Optional };
    struct Field {
        std::string_view name;
        Presence presence;
        std::function<Result<void>(const Value&)> decode;
    };

    std::string_view m_what;
    std::vector<Field> m_fields;
};

// --- Unions ---

struct TaggedContent {
    std::size_t variant;  // index into the variant names
    const Value* content;
};

// An externally tagged union: an object with exactly one member named after the variant.
// what names the union in type errors ("enum ChatAction").
Result<TaggedContent> read_external_tag(const Value& value, std::string_view what,
                                        std::span<const std::string_view> variants);

// An internally tagged union: the variant is the string value of the member tag; the
// object's other members are the variant's fields.
Result<std::size_t> read_internal_tag(const Value& value, std::string_view tag, std::string_view what,
                                      std::span<const std::string_view> variants);

// A union of names only, written as a JSON string: "Text", "Voice".
Result<std::size_t> read_unit_variant(const Value& value, std::string_view what,
                                      std::span<const std::string_view> variants);

// --- Text ---

// Parses text and decodes it as a T.
template <class T>
Result<T> decode(std::string_view text) {
    Value value = TRY(parse(text));
    T decoded{};
    TRY(read_json(value, decoded));
    return decoded;
}

}  // namespace orvu::json

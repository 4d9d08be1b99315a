#pragma once

// Records described once by a table of their fields, so that the encoder and the decoder
// cannot disagree about names, order or optionality:
//
//   struct RenameChannel {
//       std::string id, name;
//       static constexpr std::string_view variant_name = "RenameChannel";
//       static constexpr auto fields() {
//           return std::tuple{json::field("id", &RenameChannel::id), json::field("name",
//           &RenameChannel::name)};
//       }
//   };
//
// A std::variant of such records is an externally tagged union: {"RenameChannel":{…}}.

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <variant>

#include "apps/chat/json/decode.hpp"
#include "apps/chat/json/encode.hpp"

namespace orvu::json {

// --- Field descriptions ---

template <class Record, class T>
struct RequiredField {
    std::string_view name;
    T Record::*member;
    void add_to(FieldSet& set, Record& record) const { set.required(name, record.*member); }
};

// Absent or null decodes as nothing; written as null when absent.
template <class Record, class T>
struct OptionalField {
    std::string_view name;
    std::optional<T> Record::*member;
    void add_to(FieldSet& set, Record& record) const { set.optional(name, record.*member); }
};

// Absent or null decodes as the default value (an empty list).
template <class Record, class T>
struct DefaultedField {
    std::string_view name;
    T Record::*member;
    void add_to(FieldSet& set, Record& record) const {
        record.*member = T{};
        set.defaulted(name, record.*member);
    }
};

template <class Record, class T>
constexpr RequiredField<Record, T> field(std::string_view name, T Record::*member) {
    return {name, member};
}

template <class Record, class T>
constexpr OptionalField<Record, T> optional_field(std::string_view name, std::optional<T> Record::*member) {
    return {name, member};
}

template <class Record, class T>
constexpr DefaultedField<Record, T> defaulted_field(std::string_view name, T Record::*member) {
    return {name, member};
}

// --- Records ---

// Writes every field in table order, absent optional values as null.
template <class Record>
Value encode_record(const Record& record) {
    Value::Object members;
    std::apply(
        [&](const auto&... spec) {
            (members.push_back(Member{std::string(spec.name), to_json(record.*(spec.member))}), ...);
        },
        Record::fields());
    return Value(std::move(members));
}

// what names the record in a type error.
template <class Record>
Result<void> decode_record(const Value& value, std::string_view what, Record& out) {
    FieldSet set(what);
    std::apply([&](const auto&... spec) { (spec.add_to(set, out), ...); }, Record::fields());
    return set.read(value);
}

// --- Externally tagged unions ---

template <class Variant>
struct UnionNames;

template <class... Alternatives>
struct UnionNames<std::variant<Alternatives...>> {
    static constexpr std::array<std::string_view, sizeof...(Alternatives)> names = {
        Alternatives::variant_name...};
};

template <class Variant>
Value encode_union(const Variant& value) {
    return std::visit(
        [](const auto& alternative) {
            using Alternative = std::decay_t<decltype(alternative)>;
            return Value(
                Value::Object{Member{std::string(Alternative::variant_name), encode_record(alternative)}});
        },
        value);
}

// union_name is the type's name as errors show it: "ChatAction".
template <class Variant>
Result<void> decode_union(const Value& value, std::string_view union_name, Variant& out) {
    constexpr auto& names = UnionNames<Variant>::names;
    TaggedContent tag = TRY(read_external_tag(value, "enum " + std::string(union_name), names));
    return [&]<std::size_t... Index>(std::index_sequence<Index...>) {
        Result<void> result;
        // Exactly one index matches; the fold stops there.
        (void)((tag.variant == Index ? (
                                           result = [&]() -> Result<void> {
                                               std::variant_alternative_t<Index, Variant> alternative{};
                                               std::string what = "struct variant " +
                                                                  std::string(union_name) +
                                                                  "::" + std::string(names[Index]);
                                               TRY(decode_record(*tag.content, what, alternative));
                                               out = std::move(alternative);
                                               return {};
                                           }(),
                                           true)
                                     : false) ||
               ...);
        return result;
    }
    (std::make_index_sequence<names.size()>());
}

}  // namespace orvu::json

/*
 * Builds the standard decode error texts, reads scalar Values into strings, booleans and
 * fixed-width integers, and resolves records and union tags. A record decoder fills a FieldSet
 * with one entry per field. FieldSet::read checks that the value is an object, then read_members
 * walks the members in document order, decoding each named field through its stored callback and
 * marking it seen. The union readers only pick a variant index (the external tag also points at
 * the variant's content), so the caller then decodes the variant's fields with a FieldSet.
 */
#include "apps/chat/json/decode.hpp"

#include <charconv>
#include <limits>

#include "apps/chat/json/writer.hpp"

namespace orvu::json {

// --- Error texts ---

Error missing_field(std::string_view name) {
    return Error::from("missing field `" + std::string(name) + "`");
}

Error duplicate_field(std::string_view name) {
    return Error::from("duplicate field `" + std::string(name) + "`");
}

Error unknown_variant(std::string_view name, std::span<const std::string_view> variants) {
    // For name `x` and variants Alpha, Beta the text is "unknown variant `x`, expected `Alpha`,
    // `Beta`"; an empty span leaves nothing after "expected ".
    std::string text = "unknown variant `" + std::string(name) + "`, expected ";
    for (std::size_t i = 0; i < variants.size(); ++i) {
        if (i > 0) text += ", ";
        text += '`';
        text += variants[i];
        text += '`';
    }
    return Error::from(std::move(text));
}

// Numbers are shown through the writer, so the float 1.0 shows as "floating point `1.0`". Strings
// go through append_string and keep JSON quoting and escapes. An array or object is named only by
// its kind, never by its contents.
std::string describe(const Value& value) {
    if (value.is_null()) return "null";
    if (value.is_bool()) return value.as_bool() ? "boolean `true`" : "boolean `false`";
    if (value.is_integer() || value.is_float()) {
        std::string text = write(value);
        return (value.is_float() ? "floating point `" : "integer `") + text + "`";
    }
    if (value.is_string()) {
        std::string text = "string ";
        append_string(text, value.as_string());
        return text;
    }
    return value.is_array() ? "sequence" : "map";
}

Error invalid_type(const Value& got, std::string_view expected) {
    return Error::from("invalid type: " + describe(got) + ", expected " + std::string(expected));
}

Error invalid_value(const Value& got, std::string_view expected) {
    return Error::from("invalid value: " + describe(got) + ", expected " + std::string(expected));
}

// --- Scalars ---

Result<void> read_json(const Value& value, std::string& out) {
    if (!value.is_string()) return invalid_type(value, "a string");
    out = value.as_string();
    return {};
}

Result<void> read_json(const Value& value, bool& out) {
    if (!value.is_bool()) return invalid_type(value, "a boolean");
    out = value.as_bool();
    return {};
}

// An unsigned value fits only up to 9223372036854775807; 9223372036854775808 gives "invalid
// value", while floats, strings and others give "invalid type".
Result<void> read_json(const Value& value, std::int64_t& out) {
    if (value.is_signed()) {
        out = value.as_signed();
        return {};
    }
    if (!value.is_unsigned()) return invalid_type(value, "i64");
    if (value.as_unsigned() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()))
        return invalid_value(value, "i64");
    out = static_cast<std::int64_t>(value.as_unsigned());
    return {};
}

Result<void> read_json(const Value& value, std::uint64_t& out) {
    // A value reported as signed is refused as a wrong value, not a wrong type, so -1 reads as
    // "invalid value: integer `-1`, expected u64".
    if (value.is_signed()) return invalid_value(value, "u64");
    if (!value.is_unsigned()) return invalid_type(value, "u64");
    out = value.as_unsigned();
    return {};
}

Result<void> read_json(const Value& value, std::uint32_t& out) {
    if (value.is_signed()) return invalid_value(value, "u32");
    if (!value.is_unsigned()) return invalid_type(value, "u32");
    // 4294967295 is the largest accepted value; 4294967296 gives an invalid value error.
    if (value.as_unsigned() > std::numeric_limits<std::uint32_t>::max()) return invalid_value(value, "u32");
    out = static_cast<std::uint32_t>(value.as_unsigned());
    return {};
}

// --- Objects ---

Result<void> FieldSet::read(const Value& value) const {
    // A non-object names the record, e.g. "invalid type: sequence, expected struct Pair".
    if (!value.is_object()) return invalid_type(value, m_what);
    return read_members(value.as_object());
}

// Each member is matched by a linear scan of the field table. A member whose name matches no field
// falls out of the inner loop untouched, so unknown names may repeat. The first failing member
// returns at once, which is why errors follow document order.
Result<void> FieldSet::read_members(const Value::Object& members, std::string_view skip) const {
    std::vector<bool> seen(m_fields.size(), false);
    for (const Member& member : members) {
        if (!skip.empty() && member.name == skip) continue;
        for (std::size_t i = 0; i < m_fields.size(); ++i) {
            const Field& field = m_fields[i];
            if (member.name != field.name) continue;
            // Checked before decoding, so a second occurrence fails even when the first one
            // decoded fine.
            if (seen[i]) return duplicate_field(field.name);
            seen[i] = true;
            // A null for an optional field still counts as present but is not decoded, so its
            // output keeps what it held.
            if (field.presence == Presence::Optional && member.value.is_null()) break;
            TRY(field.decode(member.value));
            break;
        }
    }
    // Only required fields can be missing, reported in declaration order; an absent optional field
    // is not an error.
    for (std::size_t i = 0; i < m_fields.size(); ++i)
        if (!seen[i] && m_fields[i].presence == Presence::Required) return missing_field(m_fields[i].name);
    return {};
}

// --- Unions ---

namespace {

// Exact, case-sensitive comparison; "beta" does not match "Beta".
std::optional<std::size_t> find_variant(std::string_view name, std::span<const std::string_view> variants) {
    for (std::size_t i = 0; i < variants.size(); ++i)
        if (variants[i] == name) return i;
    return std::nullopt;
}

}  // namespace

Result<TaggedContent> read_external_tag(const Value& value, std::string_view what,
                                        std::span<const std::string_view> variants) {
    // A known bare name still fails, because every variant here has fields; an unknown one gets
    // the unknown variant text.
    if (value.is_string()) {
        // A bare name is how a variant without fields would be written; ours all have fields.
        if (!find_variant(value.as_string(), variants)) return unknown_variant(value.as_string(), variants);
        return Error::from("invalid type: unit variant, expected struct variant");
    }
    if (!value.is_object()) return invalid_type(value, what);
    const Value::Object& members = value.as_object();
    // An empty object and an object with two members both fail with this same text.
    if (members.size() != 1) return invalid_value(value, "map with a single key");
    std::optional<std::size_t> variant = find_variant(members.front().name, variants);
    if (!variant) return unknown_variant(members.front().name, variants);
    // content points into value, so value must outlive the returned TaggedContent.
    return TaggedContent{*variant, &members.front().value};
}

Result<std::size_t> read_internal_tag(const Value& value, std::string_view tag, std::string_view what,
                                      std::span<const std::string_view> variants) {
    if (!value.is_object()) return invalid_type(value, "internally tagged " + std::string(what));
    const Value* tag_value = nullptr;
    // The scan continues past the first tag so that a repeated tag fails even when both copies
    // agree.
    for (const Member& member : value.as_object()) {
        if (member.name != tag) continue;
        if (tag_value) return duplicate_field(tag);
        tag_value = &member.value;
    }
    if (!tag_value) return missing_field(tag);
    // Only the tag is checked here; the other members are left for FieldSet::read_members with the
    // tag passed as skip.
    return read_unit_variant(*tag_value, "variant identifier", variants);
}

Result<std::size_t> read_unit_variant(const Value& value, std::string_view what,
                                      std::span<const std::string_view> variants) {
    if (!value.is_string()) return invalid_type(value, what);
    std::optional<std::size_t> variant = find_variant(value.as_string(), variants);
    if (!variant) return unknown_variant(value.as_string(), variants);
    return *variant;
}

}  // namespace orvu::json

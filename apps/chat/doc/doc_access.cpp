/*
 * Implements the typed reads and writes of the chat document on top of the automerge engine. Every
 * reader fetches a value in place with get_ref and converts it, and gives nullopt for an absent or
 * mistyped value; the *_or_* forms add the record default on top. Object lookups share
 * object_of_kind, and the ensure_* writers reuse an object of the right kind or create one over
 * whatever the key held. Drafts are text objects in a map under the root "drafts" key.
 */
#include "apps/chat/doc/doc_access.hpp"

#include <cmath>
#include <limits>
#include <type_traits>

#include "orvu_ui/doc.hpp"

namespace orvu::chat {

using automerge::ObjType;
using automerge::ScalarValue;

namespace {

// Anything under key that is not an object of this kind gives nullopt, the same as an absent key.
std::optional<ObjId> object_of_kind(const Document& doc, ObjId obj, std::string_view key, ObjType kind) {
    auto value = doc.get_ref(obj, key);
    if (!value || value->object_type != kind) return std::nullopt;
    return value->object;
}

// Example: with a string under key, no map is found, so put_object writes a new empty map over the
// string. Only a failing put_object returns an error, converted by document_error.
Result<ObjId> ensure_object(Document& doc, ObjId parent, std::string_view key, ObjType kind) {
    if (auto existing = object_of_kind(doc, parent, key, kind)) return *existing;
    auto created = doc.put_object(parent, key, kind);
    if (created.is_error()) return document_error(created.error());
    return created.value();
}

}  // namespace

Error document_error(const automerge::Error& error) {
    return Error::from("document write failed: " + error.message);
}

// --- Scalars ---

std::optional<std::int64_t> int_of(const ScalarValue& value) {
    return std::visit(
        [](const auto& v) -> std::optional<std::int64_t> {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::int64_t>) {
                return v;
            } else if constexpr (std::is_same_v<T, std::uint64_t>) {
                // Values above int64 max wrap: 2^64 - 1 reads as -1.
                return static_cast<std::int64_t>(v);
            } else if constexpr (std::is_same_v<T, automerge::Counter>) {
                return v.value;
            } else if constexpr (std::is_same_v<T, automerge::Timestamp>) {
                return v.millis;
            } else if constexpr (std::is_same_v<T, double>) {
                if (std::isnan(v)) return 0;
                // 2^63 is exactly representable; anything at or above it saturates.
                if (v >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
                // -2^63 itself is exact, so it falls through to the cast.
                if (v < -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
                // Example: 2.9 reads as 2 and -2.9 as -2.
                return static_cast<std::int64_t>(v);  // truncates toward zero
            } else {
                // Strings, booleans and every other non-numeric alternative read as absent.
                return std::nullopt;
            }
        },
        value);
}

// Example: -3 and 0 give 0, 5000000000 gives 4294967295, 42 stays 42.
std::uint32_t clamp_to_u32(std::int64_t value) {
    if (value <= 0) return 0;
    if (value >= std::int64_t{std::numeric_limits<std::uint32_t>::max()})
        return std::numeric_limits<std::uint32_t>::max();
    return static_cast<std::uint32_t>(value);
}

std::optional<std::int64_t> int_of(const automerge::ValueRef& value) {
    // Only strings, bytes and unknown values own arena bytes, and none of them is a number:
    // skipping them keeps the conversion free of copies.
    if (value.is_object() || value.scalar.has_arena_bytes()) return std::nullopt;
    return int_of(value.to_value().scalar);
}

// Readers go through the in-place reads: a whole-document refresh makes hundreds of
// thousands of them, and the owning form copies every string it passes over.
std::optional<std::string> read_string(const Document& doc, ObjId obj, std::string_view key) {
    auto value = doc.get_ref(obj, key);
    if (!value) return std::nullopt;
    // A value that is not a string, such as a number, reads as absent.
    if (auto text = value->str()) return std::string(*text);
    return std::nullopt;
}

std::optional<std::int64_t> read_int(const Document& doc, ObjId obj, std::string_view key) {
    auto value = doc.get_ref(obj, key);
    if (!value) return std::nullopt;
    return int_of(*value);
}

std::optional<bool> read_bool(const Document& doc, ObjId obj, std::string_view key) {
    auto value = doc.get_ref(obj, key);
    if (!value) return std::nullopt;
    return value->bool_value();
}

// Only a text object counts: a plain string under key reads as absent here, while read_string
// would return it.
std::optional<std::string> read_text(const Document& doc, ObjId obj, std::string_view key) {
    auto text = text_at(doc, obj, key);
    if (!text) return std::nullopt;
    return doc.text(*text);
}

std::string string_or_empty(const Document& doc, ObjId obj, std::string_view key) {
    return read_string(doc, obj, key).value_or(std::string());
}

std::int64_t int_or_zero(const Document& doc, ObjId obj, std::string_view key) {
    return read_int(doc, obj, key).value_or(0);
}

bool bool_or_false(const Document& doc, ObjId obj, std::string_view key) {
    return read_bool(doc, obj, key).value_or(false);
}

// --- Objects ---

std::optional<ObjId> map_at(const Document& doc, ObjId obj, std::string_view key) {
    return object_of_kind(doc, obj, key, ObjType::Map);
}

std::optional<ObjId> list_at(const Document& doc, ObjId obj, std::string_view key) {
    return object_of_kind(doc, obj, key, ObjType::List);
}

std::optional<ObjId> text_at(const Document& doc, ObjId obj, std::string_view key) {
    return object_of_kind(doc, obj, key, ObjType::Text);
}

std::optional<ObjId> map_at(const Document& doc, ObjId list, std::size_t index) {
    auto value = doc.get_ref(list, index);
    if (!value || value->object_type != ObjType::Map) return std::nullopt;
    return value->object;
}

Result<ObjId> ensure_map(Document& doc, ObjId parent, std::string_view key) {
    return ensure_object(doc, parent, key, ObjType::Map);
}

Result<ObjId> ensure_list(Document& doc, ObjId parent, std::string_view key) {
    return ensure_object(doc, parent, key, ObjType::List);
}

Result<ObjId> ensure_text(Document& doc, ObjId parent, std::string_view key) {
    return ensure_object(doc, parent, key, ObjType::Text);
}

void put_string(Document& doc, ObjId obj, std::string_view key, std::string_view value) {
    (void)doc.put(obj, key, ScalarValue(std::string(value)));
}

void put_int(Document& doc, ObjId obj, std::string_view key, std::int64_t value) {
    (void)doc.put(obj, key, ScalarValue(value));
}

void put_bool(Document& doc, ObjId obj, std::string_view key, bool value) {
    (void)doc.put(obj, key, ScalarValue(value));
}

bool put_string_if_changed(Document& doc, ObjId obj, std::string_view key, std::string_view value) {
    auto stored = doc.get_ref(obj, key);
    // An absent or non-string value counts as the empty string, so writing "" to an absent key
    // leaves the key absent.
    std::string_view current = stored ? stored->str().value_or(std::string_view()) : std::string_view();
    if (current == value) return false;
    put_string(doc, obj, key, value);
    return true;
}

bool put_int_if_changed(Document& doc, ObjId obj, std::string_view key, std::int64_t value) {
    // Compared through int_or_zero: writing 0 where the key is absent or holds a string writes
    // nothing.
    if (int_or_zero(doc, obj, key) == value) return false;
    put_int(doc, obj, key, value);
    return true;
}

bool put_bool_if_changed(Document& doc, ObjId obj, std::string_view key, bool value) {
    // Likewise, writing false where the key is absent or holds a non-boolean writes nothing.
    if (bool_or_false(doc, obj, key) == value) return false;
    put_bool(doc, obj, key, value);
    return true;
}

// --- Drafts ---

std::string thread_draft_key(std::string_view channel, std::string_view root) {
    std::string key;
    // 5 is the length of "::t::". Example: "c_crit" and "m_concept" give "c_crit::t::m_concept".
    key.reserve(channel.size() + 5 + root.size());
    key.append(channel).append("::t::").append(root);
    return key;
}

Result<void> set_draft(Document& doc, std::string_view key, std::string_view text) {
    // Clearing a draft that was never written need not create anything.
    if (text.empty()) {
        auto drafts = map_at(doc, ObjId::root(), root_key::drafts);
        // Returns without creating the drafts map or a text object when either one is missing.
        if (!drafts || !text_at(doc, *drafts, key)) return {};
    }
    // Reached for non-empty text, or when clearing a draft that exists. A key holding a non-text
    // value gets a new text object in its place.
    ObjId drafts = TRY(ensure_map(doc, ObjId::root(), root_key::drafts));
    ObjId draft = TRY(ensure_text(doc, drafts, key));
    auto spliced = orvu_ui::doc::splice_text_diffed(doc, draft, text);
    // Only the splice's failure is converted here; the ensure_* failures have already returned
    // through TRY.
    if (spliced.is_error()) return document_error(spliced.error());
    return {};
}

Result<void> clear_draft(Document& doc, std::string_view key) {
    return set_draft(doc, key, "");
}

std::string read_draft(const Document& doc, std::string_view key) {
    auto drafts = map_at(doc, ObjId::root(), root_key::drafts);
    if (!drafts) return {};
    // An absent drafts map, an absent draft or a non-text value under key all read as the empty
    // string.
    return read_text(doc, *drafts, key).value_or(std::string());
}

}  // namespace orvu::chat

#pragma once

// Typed access to the workspace document. Readers never fail: an absent or mistyped value
// reads as absent, and callers apply the record's default. Writers of scalars ignore
// failures (the change is simply not made); creating an object is the one write whose
// failure is reported, since the caller cannot go on without the object.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "automerge/document.hpp"
#include "base/result.hpp"

namespace orvu::chat {

using automerge::Document;
using automerge::ObjId;

// Root keys of the workspace document.
namespace root_key {
inline constexpr std::string_view seeded = "seeded";
inline constexpr std::string_view workspaces = "workspaces";
inline constexpr std::string_view categories = "categories";
inline constexpr std::string_view channels = "channels";
inline constexpr std::string_view users = "users";
inline constexpr std::string_view messages = "messages";
inline constexpr std::string_view voice = "voice";
inline constexpr std::string_view drafts = "drafts";
inline constexpr std::string_view read = "read";
}  // namespace root_key

// --- Scalars ---

[[nodiscard]] std::optional<std::string> read_string(const Document& doc, ObjId obj, std::string_view key);
// Every numeric kind reads as i64: unsigned reinterpreted, counters by their value,
// timestamps in their stored unit, floats truncated toward zero and saturated (NaN is 0).
[[nodiscard]] std::optional<std::int64_t> read_int(const Document& doc, ObjId obj, std::string_view key);
[[nodiscard]] std::optional<bool> read_bool(const Document& doc, ObjId obj, std::string_view key);
// The content of a text object under key.
[[nodiscard]] std::optional<std::string> read_text(const Document& doc, ObjId obj, std::string_view key);

// The numeric conversion behind read_int, for values already fetched.
[[nodiscard]] std::optional<std::int64_t> int_of(const automerge::ScalarValue& value);
// The same conversion for a value read in place.
[[nodiscard]] std::optional<std::int64_t> int_of(const automerge::ValueRef& value);
// Orders are u32: a stored order outside 0..u32 max is clamped into it.
[[nodiscard]] std::uint32_t clamp_to_u32(std::int64_t value);

// Defaulted forms, as the record readers use them.
[[nodiscard]] std::string string_or_empty(const Document& doc, ObjId obj, std::string_view key);
[[nodiscard]] std::int64_t int_or_zero(const Document& doc, ObjId obj, std::string_view key);
[[nodiscard]] bool bool_or_false(const Document& doc, ObjId obj, std::string_view key);

// --- Objects ---

[[nodiscard]] std::optional<ObjId> map_at(const Document& doc, ObjId obj, std::string_view key);
[[nodiscard]] std::optional<ObjId> list_at(const Document& doc, ObjId obj, std::string_view key);
[[nodiscard]] std::optional<ObjId> text_at(const Document& doc, ObjId obj, std::string_view key);
// The map at a list position.
[[nodiscard]] std::optional<ObjId> map_at(const Document& doc, ObjId list, std::size_t index);

// The object of that kind under key; when the key holds anything else (or nothing) a new
// empty object replaces it. Fails only for a handle that is not a map of this document.
Result<ObjId> ensure_map(Document& doc, ObjId parent, std::string_view key);
Result<ObjId> ensure_list(Document& doc, ObjId parent, std::string_view key);
Result<ObjId> ensure_text(Document& doc, ObjId parent, std::string_view key);

void put_string(Document& doc, ObjId obj, std::string_view key, std::string_view value);
void put_int(Document& doc, ObjId obj, std::string_view key, std::int64_t value);
void put_bool(Document& doc, ObjId obj, std::string_view key, bool value);

// Compare-before-write forms: write only when the value read (with its default) differs.
// Return whether they wrote.
bool put_string_if_changed(Document& doc, ObjId obj, std::string_view key, std::string_view value);
bool put_int_if_changed(Document& doc, ObjId obj, std::string_view key, std::int64_t value);
bool put_bool_if_changed(Document& doc, ObjId obj, std::string_view key, bool value);

// --- Drafts ---

// The draft of a channel's composer is keyed by the channel id; a thread's by
// channel id + "::t::" + root message id.
[[nodiscard]] std::string thread_draft_key(std::string_view channel, std::string_view root);
// Replaces the draft's content with the smallest edit, so concurrent typing merges.
Result<void> set_draft(Document& doc, std::string_view key, std::string_view text);
Result<void> clear_draft(Document& doc, std::string_view key);
[[nodiscard]] std::string read_draft(const Document& doc, std::string_view key);

// Converts an engine error into this layer's error.
[[nodiscard]] Error document_error(const automerge::Error& error);

}  // namespace orvu::chat

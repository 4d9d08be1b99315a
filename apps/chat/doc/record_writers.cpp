/*
 * Writes chat records into the document as maps under root collections. ensure_entry creates or
 * reuses the collection map under the root and the entry map inside it, and each writer then sets
 * that entry's keys. put_channel also ensures the channel's list under the root "messages" map
 * and, for a voice channel, a map under "voice". upsert_person compares each stored key before
 * writing and reports whether it wrote. migrate_demo_attachments walks the stored messages within
 * fixed bounds and moves qualifying "path" values to "blob".
 */
#include "apps/chat/doc/record_writers.hpp"

#include <vector>

#include "apps/chat/doc/record_readers.hpp"

namespace orvu::chat {

namespace {

// Both levels are ensured, so a put on an existing id rewrites keys of the same entry map and does
// not replace it. An error from either level is returned through TRY.
Result<ObjId> ensure_entry(Document& doc, std::string_view collection, std::string_view id) {
    ObjId map = TRY(ensure_map(doc, ObjId::root(), collection));
    return ensure_map(doc, map, id);
}

// Reinterprets the unsigned index as the signed integer the document stores: values up to 2^63-1
// keep their number, and larger ones wrap to negative, e.g. 2^64-1 becomes -1. upsert_person
// compares through the same conversion, so a stored value matches its own input.
std::int64_t as_stored_int(std::uint64_t value) {
    return static_cast<std::int64_t>(value);
}

}  // namespace

Result<void> put_workspace(Document& doc, std::string_view id, std::string_view name, std::string_view glyph,
                           std::uint64_t color_idx, std::uint32_t order) {
    ObjId entry = TRY(ensure_entry(doc, root_key::workspaces, id));
    put_string(doc, entry, "name", name);
    put_string(doc, entry, "glyph", glyph);
    put_int(doc, entry, "color_idx", as_stored_int(color_idx));
    put_int(doc, entry, "order", order);
    return {};
}

Result<void> put_category(Document& doc, std::string_view id, std::string_view workspace,
                          std::string_view name, std::uint32_t order) {
    ObjId entry = TRY(ensure_entry(doc, root_key::categories, id));
    put_string(doc, entry, "workspace", workspace);
    put_string(doc, entry, "name", name);
    put_int(doc, entry, "order", order);
    // Every put resets the category to expanded, on an existing entry as well.
    put_bool(doc, entry, "collapsed", false);
    return {};
}

Result<void> put_channel(Document& doc, std::string_view id, std::string_view workspace,
                         std::string_view category, std::string_view name, std::string_view topic,
                         ChannelKind kind, std::uint32_t order) {
    ObjId entry = TRY(ensure_entry(doc, root_key::channels, id));
    put_string(doc, entry, "workspace", workspace);
    put_string(doc, entry, "category", category);
    put_string(doc, entry, "name", name);
    put_string(doc, entry, "topic", topic);
    put_string(doc, entry, "kind", channel_kind_text(kind));
    put_int(doc, entry, "order", order);
    ObjId messages = TRY(ensure_map(doc, ObjId::root(), root_key::messages));
    TRY(ensure_list(doc, messages, id));
    if (kind == ChannelKind::Voice) {
        ObjId voice = TRY(ensure_map(doc, ObjId::root(), root_key::voice));
        TRY(ensure_map(doc, voice, id));
    }
    return {};
}

Result<void> put_person(Document& doc, std::string_view id, std::string_view name, std::string_view initials,
                        std::uint64_t color_idx, PersonStatus status) {
    ObjId entry = TRY(ensure_entry(doc, root_key::users, id));
    put_string(doc, entry, "name", name);
    put_string(doc, entry, "initials", initials);
    put_int(doc, entry, "color_idx", as_stored_int(color_idx));
    put_string(doc, entry, "status", person_status_text(status));
    return {};
}

Result<bool> upsert_person(Document& doc, std::string_view id, std::string_view name,
                           std::string_view initials, std::uint64_t color_idx, PersonStatus status) {
    auto users = map_at(doc, ObjId::root(), root_key::users);
    // Existence is read before ensure_entry creates the entry, so creating an empty entry already
    // counts as a write.
    bool exists = users && map_at(doc, *users, id);
    ObjId entry = TRY(ensure_entry(doc, root_key::users, id));
    bool wrote = !exists;
    // Each key is compared with what is stored, not with its read default, so that a
    // missing key is written even when its value equals the default.
    if (read_string(doc, entry, "name") != name) put_string(doc, entry, "name", name), wrote = true;
    if (read_string(doc, entry, "initials") != initials)
        put_string(doc, entry, "initials", initials), wrote = true;
    if (read_int(doc, entry, "color_idx") != as_stored_int(color_idx))
        put_int(doc, entry, "color_idx", as_stored_int(color_idx)), wrote = true;
    if (read_string(doc, entry, "status") != person_status_text(status))
        put_string(doc, entry, "status", person_status_text(status)), wrote = true;
    return wrote;
}

Result<void> ensure_root_containers(Document& doc) {
    for (std::string_view key :
         {root_key::workspaces, root_key::categories, root_key::channels, root_key::users, root_key::messages,
          root_key::voice, root_key::drafts, root_key::read})
        TRY(ensure_map(doc, ObjId::root(), key));
    return {};
}

// The walk stops after 256 channels, e.g. with 300 channels of one message each. It also stops
// after 256 list slots in all, e.g. with one channel of 400 messages. Slots that hold no map still
// count toward visited.
std::size_t migrate_demo_attachments(Document& doc) {
    constexpr std::size_t max_channels = 256;
    constexpr std::size_t max_messages = 256;
    constexpr std::size_t max_moves = 32;
    constexpr std::size_t max_path_bytes = 256;
    constexpr std::string_view demo_prefix = "orvu-demo://";

    auto all = map_at(doc, ObjId::root(), root_key::messages);
    if (!all) return 0;
    std::vector<std::pair<ObjId, std::string>> found;
    std::size_t channels = 0;
    std::size_t visited = 0;
    for (const std::string& channel : doc.keys(*all)) {
        // channels counts the keys taken, so the 257th key ends the walk. visited is checked here
        // too, because the inner loop can finish a channel exactly at its limit.
        if (channels++ == max_channels || visited == max_messages) break;
        auto list = list_at(doc, *all, channel);
        if (!list) continue;
        std::size_t length = doc.length(*list);
        for (std::size_t i = 0; i < length && visited < max_messages; ++i, ++visited) {
            auto message = map_at(doc, *list, i);
            if (!message) continue;
            auto attachment = map_at(doc, *message, "attachment");
            if (!attachment) continue;
            auto blob = doc.get(*attachment, "blob");
            // A blob counts as missing when the key is absent or holds an empty string scalar; any
            // object or other scalar is left alone.
            bool blob_missing =
                !blob || (!blob->is_object() && std::holds_alternative<std::string>(blob->scalar) &&
                          std::get<std::string>(blob->scalar).empty());
            if (!blob_missing) continue;
            auto path = read_string(doc, *attachment, "path");
            // A path longer than 256 bytes or without the demo prefix is skipped, e.g. a 300-byte
            // demo path stays under "path".
            if (!path || path->size() > max_path_bytes || !path->starts_with(demo_prefix)) continue;
            found.emplace_back(*attachment, std::move(*path));
        }
    }
    // Writes happen only after the walk, so the keys and lists are not changed while being
    // iterated. found can hold up to 256 attachments, and only the first 32 are moved.
    std::size_t moved = 0;
    for (const auto& [attachment, path] : found) {
        if (moved == max_moves) break;
        // blob takes the path text itself, then path is deleted. The delete's result is discarded,
        // and the attachment counts as moved either way.
        put_string(doc, attachment, "blob", path);
        (void)doc.delete_key(attachment, "path");
        ++moved;
    }
    return moved;
}

}  // namespace orvu::chat

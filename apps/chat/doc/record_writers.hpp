#pragma once

// Writing records into the workspace document, as seeding and applying chat actions do.
// Each writer ensures the collection and the entry, then writes its keys.

#include <cstdint>
#include <string_view>

#include "apps/chat/doc/doc_access.hpp"
#include "apps/chat/doc/records.hpp"

namespace orvu::chat {

Result<void> put_workspace(Document& doc, std::string_view id, std::string_view name, std::string_view glyph,
                           std::uint64_t color_idx, std::uint32_t order);
// Also writes "collapsed" = false.
Result<void> put_category(Document& doc, std::string_view id, std::string_view workspace,
                          std::string_view name, std::uint32_t order);
// Also ensures the channel's message list (never replacing one that exists, so two
// instances that put the same channel keep both their messages) and, for a voice channel,
// its empty roster.
Result<void> put_channel(Document& doc, std::string_view id, std::string_view workspace,
                         std::string_view category, std::string_view name, std::string_view topic,
                         ChannelKind kind, std::uint32_t order);
Result<void> put_person(Document& doc, std::string_view id, std::string_view name, std::string_view initials,
                        std::uint64_t color_idx, PersonStatus status);
// Writes only the keys whose stored value differs; returns whether anything was written.
Result<bool> upsert_person(Document& doc, std::string_view id, std::string_view name,
                           std::string_view initials, std::uint64_t color_idx, PersonStatus status);

// Creates the root maps that several writers later fill ("messages", "read", "drafts" and
// the collections), so that no two writers create the same container concurrently.
Result<void> ensure_root_containers(Document& doc);

// Moves "path" references of the demo attachments to "blob" in documents written before
// "blob" existed. Visits at most 256 channels and 256 messages and moves at most 32.
// Returns how many attachments it moved.
std::size_t migrate_demo_attachments(Document& doc);

}  // namespace orvu::chat

#pragma once

// automerge-repo's names for documents: a document id is the bs58check text of 16 random
// bytes (a version-4 UUID), and a document URL is "automerge:<id>", optionally followed
// by "#" and the bs58check texts of heads joined by "|" (a view of the document at those
// heads; "#" alone names the empty heads).

#include "automerge/types.hpp"
#include "platform/sync/bs58check.hpp"

#include <array>
#include <optional>
#include <string>
#include <vector>

namespace orvu::sync {

struct DocumentId {
    std::array<uint8_t, 16> bytes{};

    static DocumentId random();
    // nullopt unless `text` is the bs58check text of exactly 16 bytes.
    static std::optional<DocumentId> from_string(std::string_view text);
    [[nodiscard]] std::string to_string() const;
    auto operator<=>(const DocumentId&) const = default;
};

struct AutomergeUrl {
    DocumentId document;
    std::optional<std::vector<automerge::ChangeHash>> heads;  // nullopt: the document as it is now

    // Refuses anything but "automerge:<id>" with an optional "#<head>|<head>…", each head
    // the bs58check text of a 32-byte change hash.
    static std::optional<AutomergeUrl> parse(std::string_view text);
    [[nodiscard]] std::string to_string() const;
    bool operator==(const AutomergeUrl&) const = default;
};

}  // namespace orvu::sync

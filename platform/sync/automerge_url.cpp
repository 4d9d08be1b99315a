/*
 * Creates, reads and writes document ids and document URLs. Ids and heads go through bs58check
 * with payload limits of 16 and 32 bytes, so oversized text is refused before full decoding.
 */
#include "platform/sync/automerge_url.hpp"

#include <cstring>
#include <random>

namespace orvu::sync {

namespace {

constexpr std::string_view scheme = "automerge:";
constexpr size_t max_url_heads = 256;

}  // namespace

DocumentId DocumentId::random() {
    DocumentId id;
    std::random_device device;
    // Four 32-bit draws fill the 16 bytes.
    for (size_t i = 0; i < id.bytes.size(); i += 4) {
        uint32_t word = device();
        std::memcpy(id.bytes.data() + i, &word, 4);
    }
    // Forcing these bits makes every random id a well-formed version-4 UUID.
    id.bytes[6] = static_cast<uint8_t>((id.bytes[6] & 0x0f) | 0x40);  // version 4
    id.bytes[8] = static_cast<uint8_t>((id.bytes[8] & 0x3f) | 0x80);  // RFC 4122 variant
    return id;
}

std::optional<DocumentId> DocumentId::from_string(std::string_view text) {
    auto bytes = bs58check_decode(text, 16);
    if (!bytes || bytes->size() != 16) return std::nullopt;
    DocumentId id;
    std::memcpy(id.bytes.data(), bytes->data(), 16);
    return id;
}

std::string DocumentId::to_string() const {
    return bs58check_encode(bytes);
}

std::optional<AutomergeUrl> AutomergeUrl::parse(std::string_view text) {
    if (text.substr(0, scheme.size()) != scheme) return std::nullopt;
    text.remove_prefix(scheme.size());
    // Without '#', id is the whole remainder and heads stays nullopt.
    std::string_view id = text.substr(0, text.find('#'));
    AutomergeUrl url;
    auto document = DocumentId::from_string(id);
    if (!document) return std::nullopt;
    url.document = *document;
    if (id.size() == text.size()) return url;
    std::string_view rest = text.substr(id.size() + 1);
    // Any '#' makes heads present, even when empty. So "automerge:<id>#" reads back as empty
    // heads, and to_string writes empty heads the same way.
    url.heads.emplace();
    while (!rest.empty()) {
        // Checked before each head is added, so at most max_url_heads are accepted and one more
        // fails the whole URL.
        if (url.heads->size() == max_url_heads) return std::nullopt;
        // An empty head, as in "a||b", fails because bs58check_decode refuses empty text.
        std::string_view head = rest.substr(0, rest.find('|'));
        auto bytes = bs58check_decode(head, 32);
        if (!bytes || bytes->size() != 32) return std::nullopt;
        automerge::ChangeHash hash;
        std::memcpy(hash.bytes.data(), bytes->data(), 32);
        url.heads->push_back(hash);
        if (head.size() == rest.size()) break;
        rest.remove_prefix(head.size() + 1);
        if (rest.empty()) return std::nullopt;  // a trailing "|"
    }
    return url;
}

std::string AutomergeUrl::to_string() const {
    std::string out = std::string(scheme) + document.to_string();
    if (!heads) return out;
    out += '#';
    for (size_t i = 0; i < heads->size(); ++i) {
        if (i > 0) out += '|';
        out += bs58check_encode((*heads)[i].bytes);
    }
    return out;
}

}  // namespace orvu::sync

/*
 * Classifies file names by extension and rewrites byte strings as well-formed UTF-8. repair_utf8
 * decodes each code point and encodes it again, putting U+FFFD where decoding fails.
 * clean_attachment_name decodes the repaired text a second time so it can replace forbidden
 * characters whole and cut only between characters.
 */
#include "apps/chat/attachments/file_kind.hpp"

#include <array>

#include "apps/chat/json/utf8.hpp"

namespace orvu::chat {

namespace {

// Only text is folded, so lower must already be in lower case.
bool equals_ascii_lower(std::string_view text, std::string_view lower) {
    if (text.size() != lower.size()) return false;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != lower[i]) return false;
    }
    return true;
}

// Example: U+FFFD is at least 0x800 and below 0x10000, so it becomes the three bytes EF BF BD.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

FileKind file_kind(std::string_view name) {
    static constexpr std::array<std::string_view, 6> images{"png", "jpg", "jpeg", "webp", "gif", "bmp"};
    static constexpr std::array<std::string_view, 7> videos{"mp4", "webm", "mov", "mkv", "m4v", "avi", "ogv"};
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos) return FileKind::None;
    // Example: "notes.tar.GZ" gives "GZ", which is in neither list; "trailing." gives an empty
    // extension and no kind.
    std::string_view ext = name.substr(dot + 1);
    for (auto e : images)
        if (equals_ascii_lower(ext, e)) return FileKind::Image;
    for (auto e : videos)
        if (equals_ascii_lower(ext, e)) return FileKind::Video;
    return FileKind::None;
}

std::string repair_utf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t position = 0;
    while (position < text.size()) {
        auto c = orvu::json::next_code_point(text, position);
        // A sequence that fails to decode is written as U+FFFD.
        append_utf8(out, c ? *c : U'\uFFFD');
    }
    return out;
}

std::string clean_attachment_name(std::string_view name) {
    constexpr size_t limit = 255;
    std::string repaired = repair_utf8(name);
    std::string out;
    size_t position = 0;
    while (position < repaired.size()) {
        size_t start = position;
        auto c = orvu::json::next_code_point(repaired, position);
        std::string_view piece(repaired.data() + start, position - start);
        bool forbidden = !c || *c < 0x20 || *c == 0x7F || (*c >= 0x80 && *c <= 0x9F) || *c == '/';
        if (forbidden) piece = "_";
        // The loop stops at the first piece that would pass 255 bytes, so a multi-byte character
        // is never split; 125 two-byte characters plus ".txt" make 254 bytes and fit.
        if (out.size() + piece.size() > limit) break;
        out += piece;
    }
    if (out.empty()) out = "file";
    return out;
}

}  // namespace orvu::chat

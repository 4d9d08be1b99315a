/*
 * Replaces a text object's content with new UTF-8 text and sends the document only the part that
 * changed. It finds the longest common prefix and suffix, keeps both at character boundaries, and
 * splices the middle as one code-point edit. Invalid UTF-8 and non-text objects are refused before
 * anything is changed.
 */
#include "orvu_ui/doc.hpp"

#include <cstddef>
#include <string>

namespace orvu_ui::doc {

namespace {

bool is_continuation(unsigned char byte) {
    // Continuation bytes have the form 10xxxxxx; every other byte begins a code point.
    return (byte & 0xC0) == 0x80;
}

size_t count_code_points(std::string_view text) {
    // Counts lead bytes only, which matches the code point count only for valid UTF-8.
    size_t count = 0;
    for (unsigned char byte : text)
        if (!is_continuation(byte)) ++count;
    return count;
}

bool is_valid_utf8(std::string_view text) {
    size_t i = 0;
    while (i < text.size()) {
        auto byte = static_cast<unsigned char>(text[i]);
        // The lead byte sets the sequence length; a stray continuation byte or an F8 to FF byte
        // gives 0 and is refused.
        size_t length = byte < 0x80           ? 1
                        : (byte >> 5) == 0x6  ? 2
                        : (byte >> 4) == 0xE  ? 3
                        : (byte >> 3) == 0x1E ? 4
                                              : 0;
        if (length == 0 || i + length > text.size()) return false;
        uint32_t cp = length == 1   ? byte
                      : length == 2 ? byte & 0x1F
                      : length == 3 ? byte & 0x0F
                                    : byte & 0x07;
        for (size_t k = 1; k < length; ++k) {
            auto next = static_cast<unsigned char>(text[i + k]);
            if (!is_continuation(next)) return false;
            cp = (cp << 6) | (next & 0x3F);
        }
        static constexpr uint32_t minimum[] = {0, 0, 0x80, 0x800, 0x10000};
        // Refuses overlong forms, values past U+10FFFF and surrogates. For example, C0 80 decodes
        // to 0, which is below the two-byte minimum 0x80; C3 A9 decodes to 0xE9 and is accepted.
        if (cp < minimum[length] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        i += length;
    }
    return true;
}

}  // namespace

automerge::Result<void> splice_text_diffed(automerge::Document& document, automerge::ObjId text,
                                           std::string_view new_content) {
    if (document.object_type(text) != automerge::ObjType::Text)
        return automerge::Error{automerge::ErrorKind::WrongObjectType, "not a text object"};
    if (!is_valid_utf8(new_content))
        return automerge::Error{automerge::ErrorKind::InvalidText, "invalid UTF-8"};
    std::string old_content = document.text(text);
    std::string_view old_view = old_content;

    // Common prefix, cut back to a character boundary.
    size_t prefix = 0;
    size_t limit = std::min(old_view.size(), new_content.size());
    while (prefix < limit && old_view[prefix] == new_content[prefix]) ++prefix;
    // For example, "café" to "cafè" (C3 A9 against C3 A8) matches 4 bytes, but byte 4 is a
    // continuation byte, so the prefix drops to 3.
    while (
        prefix > 0 &&
        ((prefix < old_view.size() && is_continuation(static_cast<unsigned char>(old_view[prefix]))) ||
         (prefix < new_content.size() && is_continuation(static_cast<unsigned char>(new_content[prefix])))))
        --prefix;
    // Identical text produces no splice and no change in the document.
    if (prefix == old_view.size() && prefix == new_content.size()) return {};

    // Common suffix within what follows the prefix, cut forward to a character boundary.
    size_t suffix = 0;
    // The suffix search is limited to what follows the prefix, so the two regions never overlap.
    size_t suffix_limit = std::min(old_view.size(), new_content.size()) - prefix;
    while (suffix < suffix_limit &&
           old_view[old_view.size() - 1 - suffix] == new_content[new_content.size() - 1 - suffix])
        ++suffix;
    // The suffix bytes are equal in both strings, so checking the old text alone is enough to keep
    // the suffix starting on a lead byte.
    while (suffix > 0 && is_continuation(static_cast<unsigned char>(old_view[old_view.size() - suffix])))
        --suffix;

    std::string_view removed = old_view.substr(prefix, old_view.size() - prefix - suffix);
    std::string_view inserted = new_content.substr(prefix, new_content.size() - prefix - suffix);
    // The splice position and delete count are in code points to match TextUnit::CodePoint; in the
    // example above this gives position 3, delete 1, insert "è".
    size_t position = count_code_points(old_view.substr(0, prefix));
    return document.splice_text(text, position, count_code_points(removed), inserted,
                                automerge::TextUnit::CodePoint);
}

}  // namespace orvu_ui::doc

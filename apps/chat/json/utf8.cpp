/*
 * Decodes UTF-8 one code point at a time. An ill-formed sequence moves the position on by a single
 * byte, so a caller can resume at the next byte. is_valid_utf8 walks the whole text with that
 * decoder and fails at the first bad sequence.
 */
#include "apps/chat/json/utf8.hpp"

namespace orvu::json {

std::optional<char32_t> next_code_point(std::string_view text, std::size_t& position) {
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    // text[position] is read before any bounds check, so position must be below text.size().
    unsigned char lead = byte(position);
    std::size_t length = 0;
    char32_t code = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        ++position;
        return lead;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07, minimum = 0x10000;
    } else {
        ++position;
        return std::nullopt;
    }
    if (text.size() - position < length) {
        ++position;
        return std::nullopt;
    }
    for (std::size_t i = 1; i < length; ++i) {
        unsigned char next = byte(position + i);
        // Every continuation byte must have the form 10xxxxxx.
        if ((next & 0xC0) != 0x80) {
            ++position;
            return std::nullopt;
        }
        code = (code << 6) | (next & 0x3F);
    }
    // For example, E0 80 80 decodes to 0, which is below the three-byte minimum 0x800 and so is
    // rejected as overlong.
    if (code < minimum || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) {
        ++position;
        return std::nullopt;
    }
    position += length;
    return code;
}

bool is_valid_utf8(std::string_view text) {
    std::size_t position = 0;
    while (position < text.size())
        if (!next_code_point(text, position)) return false;
    return true;
}

}  // namespace orvu::json

/*
 * Validates and trims UTF-8 text for start-up, and builds the StartupEnv whose hooks read the real
 * process. decode_utf8 is the one decoder: is_valid_utf8 walks a string with it and refuses at the
 * first bad sequence, and trim_unicode uses it to skip white space at both ends. process() only
 * installs lambdas, so each value is read when its hook is called, not when the environment is
 * built.
 */
#include "apps/chat/app/startup_env.hpp"

#include <cstdlib>

#include "base/random_uuid.hpp"
#include "xdg_paths.hpp"

namespace chat {

namespace {

// Decodes the scalar value at `i`; returns its length, or 0 when the bytes are not UTF-8.
size_t decode_utf8(std::string_view s, size_t i, uint32_t& cp) {
    auto c = static_cast<unsigned char>(s[i]);
    // The lead byte fixes the length: 0xC3 >> 5 is 6, so 2 bytes; 0xE2 >> 4 is 0xE, so 3; 0xF0 >>
    // 3 is 0x1E, so 4; a continuation byte, or 0xF8 and above, gives 0.
    size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
    if (len == 0 || i + len > s.size()) return 0;
    // Masks off the length marker bits: for "é", C3 A9, the lead keeps 0x03, then (0x03 << 6) |
    // 0x29 = 0xE9.
    cp = len == 1 ? c : c & (0x7fu >> len);
    for (size_t k = 1; k < len; ++k) {
        auto cc = static_cast<unsigned char>(s[i + k]);
        if ((cc & 0xc0) != 0x80) return 0;
        cp = (cp << 6) | (cc & 0x3f);
    }
    static constexpr uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
    // Overlong forms such as C0 80 (which decodes to 0), values above U+10FFFF and surrogate
    // halves all count as not UTF-8.
    if (cp < min_for_len[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return 0;
    return len;
}

bool is_unicode_space(uint32_t cp) {
    return (cp >= 0x09 && cp <= 0x0d) || cp == 0x20 || cp == 0x85 || cp == 0xa0 || cp == 0x1680 ||
           (cp >= 0x2000 && cp <= 0x200a) || cp == 0x2028 || cp == 0x2029 || cp == 0x202f || cp == 0x205f ||
           cp == 0x3000;
}

}  // namespace

bool is_valid_utf8(std::string_view text) {
    uint32_t cp;
    for (size_t i = 0; i < text.size();) {
        size_t len = decode_utf8(text, i, cp);
        if (len == 0) return false;
        i += len;
    }
    return true;
}

std::string_view trim_unicode(std::string_view text) {
    uint32_t cp = 0;
    size_t start = 0;
    while (start < text.size()) {
        size_t len = decode_utf8(text, start, cp);
        if (len == 0 || !is_unicode_space(cp)) break;
        start += len;
    }
    size_t end = start;
    // end moves only past content, so inner white space is kept: for " a b " start is 1 and end is
    // 4, giving "a b".
    for (size_t i = start; i < text.size();) {
        size_t len = decode_utf8(text, i, cp);
        if (len == 0)
            len = 1;  // keep undecodable bytes as content
        else if (is_unicode_space(cp)) {
            i += len;
            continue;
        }
        i += len;
        end = i;
    }
    return text.substr(start, end - start);
}

StartupEnv StartupEnv::process() {
    StartupEnv env;
    env.variable = [](std::string_view name) -> std::optional<std::string> {
        // The name is copied because a string_view need not end in a NUL.
        const char* value = std::getenv(std::string(name).c_str());
        if (value == nullptr || !is_valid_utf8(value)) return std::nullopt;
        return std::string(value);
    };
    env.load_identity = [] { return runtime_identity::unix::load(); };
    env.xdg_data_dir = [] { return xdg_paths::data_dir(); };
    env.home_dir = [] { return xdg_paths::home(); };
    env.new_uuid = [] { return orvu::random_uuid_hex(); };
    return env;
}

}  // namespace chat

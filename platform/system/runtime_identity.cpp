/*
 * Reads the user's identity file, a short text of `name = value` lines giving a display name and a
 * 32-byte key written in hex. load() looks for it under the XDG configuration directory.
 * load_from() reads at most one byte past the 4 KiB limit, so parse() can tell an oversized file
 * apart without reading it all. parse() checks size and UTF-8 before going line by line, skips
 * blank lines and lines starting with #, and requires each entry exactly once; anything else is an
 * error naming its line.
 */
#include "runtime_identity.hpp"

#include <fstream>

#include "xdg_paths.hpp"

namespace runtime_identity::unix {

namespace {

constexpr size_t max_file_bytes = 4096;

// Only spaces, tabs and carriage returns are trimmed, so CRLF line endings work; parse() has
// already split lines at '\n'.
std::string_view trim(std::string_view s) {
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r'; };
    while (!s.empty() && space(s.front())) s.remove_prefix(1);
    while (!s.empty() && space(s.back())) s.remove_suffix(1);
    return s;
}

bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        auto c = static_cast<unsigned char>(s[i]);
        // The lead byte gives the length: 0xxxxxxx one, 110xxxxx two, 1110xxxx three, 11110xxx
        // four; a continuation byte or 11111xxx as a lead gives 0 and fails.
        size_t len = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xe ? 3 : (c >> 3) == 0x1e ? 4 : 0;
        if (len == 0 || i + len > s.size()) return false;
        // Masking with 0x7f >> len keeps the lead byte's payload bits: 0x1f for two bytes, 0x0f
        // for three, 0x07 for four.
        uint32_t cp = len == 1 ? c : c & (0x7f >> len);
        for (size_t k = 1; k < len; ++k) {
            auto cc = static_cast<unsigned char>(s[i + k]);
            if ((cc & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        // Overlong forms, surrogates and values past U+10FFFF are not UTF-8.
        static constexpr uint32_t min_for_len[] = {0, 0, 0x80, 0x800, 0x10000};
        // For example, C0 80 decodes to 0, which is below 0x80 for a two-byte form, so it is
        // refused.
        if (cp < min_for_len[len] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += len;
    }
    return true;
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

orvu::Result<Identity> parse(std::string_view text) {
    if (text.size() > max_file_bytes) return orvu::Error::from("identity file is larger than 4 KiB");
    if (!valid_utf8(text)) return orvu::Error::from("identity file is not UTF-8");
    Identity identity;
    bool have_name = false;
    bool have_key = false;
    size_t line_number = 0;
    while (!text.empty()) {
        ++line_number;
        size_t newline = text.find('\n');
        std::string_view line = trim(text.substr(0, newline));
        // A last line without a newline is still parsed; a trailing newline leaves text empty and
        // ends the loop.
        text = newline == std::string_view::npos ? std::string_view{} : text.substr(newline + 1);
        if (line.empty() || line.front() == '#') continue;
        // Skipped blank and comment lines still count, so the number matches the line in an
        // editor.
        auto where = "identity file, line " + std::to_string(line_number);
        size_t equals = line.find('=');
        if (equals == std::string_view::npos) return orvu::Error::from(where + ": expected `name = value`");
        std::string_view entry = trim(line.substr(0, equals));
        // The value is everything after the first '=', so a name may itself contain '='; an empty
        // name is accepted.
        std::string_view value = trim(line.substr(equals + 1));
        if (entry == "name") {
            if (have_name) return orvu::Error::from(where + ": `name` given twice");
            identity.display_name = std::string(value);
            have_name = true;
        } else if (entry == "key") {
            if (have_key) return orvu::Error::from(where + ": `key` given twice");
            if (value.size() != 64)
                return orvu::Error::from(where + ": the key must be 64 hexadecimal digits");
            for (size_t i = 0; i < 32; ++i) {
                int high = hex_value(value[2 * i]);
                int low = hex_value(value[2 * i + 1]);
                if (high < 0 || low < 0)
                    return orvu::Error::from(where + ": the key must be 64 hexadecimal digits");
                // Two digits per byte, high digit first: "0a" gives 0 * 16 + 10 = 10.
                identity.key[i] = static_cast<uint8_t>(high * 16 + low);
            }
            have_key = true;
        } else {
            return orvu::Error::from(where + ": unknown entry `" + std::string(entry) + "`");
        }
    }
    if (!have_name) return orvu::Error::from("identity file has no `name`");
    if (!have_key) return orvu::Error::from("identity file has no `key`");
    return identity;
}

orvu::Result<Identity> load_from(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return orvu::Error::from("no identity file at " + file.string());
    std::string text(max_file_bytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // A short read sets eof and fail but not bad, so only a real read error stops here.
    if (in.bad()) return orvu::Error::from("cannot read " + file.string());
    // gcount() is what was actually read, at most 4097 bytes, so a file past the limit still
    // reaches parse() oversized and is refused there.
    text.resize(static_cast<size_t>(in.gcount()));
    return parse(text);
}

orvu::Result<Identity> load() {
    auto config = xdg_paths::config_dir();
    if (!config) return orvu::Error::from("no configuration directory");
    return load_from(*config / "orvu" / "identity");
}

}  // namespace runtime_identity::unix

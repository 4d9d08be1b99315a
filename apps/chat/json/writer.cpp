/*
 * Writes a Value as compact JSON by visiting its variant and appending to one output string,
 * recursing into arrays and objects. Floats and strings go through dedicated helpers: append_float
 * keeps a number reading back as a float and turns non-finite values into null. append_string
 * walks the text with the UTF-8 decoder, escaping what JSON requires and replacing ill-formed
 * bytes.
 */
#include "apps/chat/json/writer.hpp"

#include <charconv>
#include <cmath>
#include <type_traits>

#include "apps/chat/json/utf8.hpp"

namespace orvu::json {

namespace {

template <class Number>
void append_number(std::string& out, Number number) {
    char buffer[32];
    // std::to_chars with no format argument gives the shortest form that round-trips.
    auto [end, error] = std::to_chars(buffer, buffer + sizeof buffer, number);
    (void)error;  // 32 bytes hold every 64-bit integer and the shortest form of every double
    out.append(buffer, end);
}

void append_float(std::string& out, double number) {
    // JSON has no spelling for NaN or the infinities, so they become null.
    if (!std::isfinite(number)) {
        out += "null";
        return;
    }
    // The search only starts at start, so characters written earlier cannot stop the ".0" from
    // being added. For example, 3.0 is written as "3" and becomes "3.0", while 1e20 is written as
    // "1e+20" and is left alone.
    std::size_t start = out.size();
    append_number(out, number);
    // Keep it a float when read back: "1" would come back as an integer.
    if (out.find_first_of(".eE", start) == std::string::npos) out += ".0";
}

void append_value(std::string& out, const Value& value) {
    std::visit(
        [&](const auto& held) {
            using Held = std::decay_t<decltype(held)>;
            if constexpr (std::is_same_v<Held, std::nullptr_t>) {
                out += "null";
            } else if constexpr (std::is_same_v<Held, bool>) {
                out += held ? "true" : "false";
            } else if constexpr (std::is_same_v<Held, double>) {
                append_float(out, held);
            } else if constexpr (std::is_integral_v<Held>) {
                append_number(out, held);
            } else if constexpr (std::is_same_v<Held, std::string>) {
                append_string(out, held);
            } else if constexpr (std::is_same_v<Held, Value::Array>) {
                out += '[';
                for (std::size_t i = 0; i < held.size(); ++i) {
                    if (i > 0) out += ',';
                    append_value(out, held[i]);
                }
                out += ']';
            } else {
                out += '{';
                for (std::size_t i = 0; i < held.size(); ++i) {
                    if (i > 0) out += ',';
                    // Member names are escaped like any other string. Duplicate names are written
                    // as they are held.
                    append_string(out, held[i].name);
                    out += ':';
                    append_value(out, held[i].value);
                }
                out += '}';
            }
        },
        value.storage());
}

}  // namespace

void append_string(std::string& out, std::string_view text) {
    static constexpr char hex[] = "0123456789abcdef";
    out += '"';
    std::size_t position = 0;
    while (position < text.size()) {
        std::size_t start = position;
        std::optional<char32_t> code = next_code_point(text, position);
        if (!code) {
            // Each rejected byte produces its own U+FFFD, because the decoder advanced by one
            // byte. So "\xFF\xFE" yields two replacement characters.
            out += "\xEF\xBF\xBD";
            continue;
        }
        switch (*code) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (*code < 0x20) {
                    out += "\\u00";
                    out += hex[*code >> 4];
                    out += hex[*code & 0xF];
                } else {
                    // Anything from U+0020 up, apart from the quote and backslash, is copied as
                    // its original bytes, so non-ASCII text stays unescaped.
                    out.append(text.substr(start, position - start));
                }
        }
    }
    out += '"';
}

std::string write(const Value& value) {
    std::string out;
    append_value(out, value);
    return out;
}

}  // namespace orvu::json

/*
 * Upper-cases UTF-8 text through GLib, either whole or only its first character; input that is not
 * valid UTF-8 comes back unchanged.
 */
#include "orvu_ui/text_case.hpp"

#include <glib.h>

namespace orvu_ui::text {

std::string uppercase(std::string_view utf8) {
    if (!g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr)) return std::string(utf8);
    // GLib applies the full special-casing table (one character may become several).
    gchar* upper = g_utf8_strup(utf8.data(), static_cast<gssize>(utf8.size()));
    std::string result(upper);
    g_free(upper);
    return result;
}

std::string uppercase_first(std::string_view utf8) {
    if (utf8.empty()) return {};
    if (!g_utf8_validate(utf8.data(), static_cast<gssize>(utf8.size()), nullptr)) return std::string(utf8);
    // The first character may span several bytes; only those bytes are upper-cased and the rest
    // are copied as they are.
    const char* next = g_utf8_next_char(utf8.data());
    size_t first_len = static_cast<size_t>(next - utf8.data());
    return uppercase(utf8.substr(0, first_len)) + std::string(utf8.substr(first_len));
}

}  // namespace orvu_ui::text

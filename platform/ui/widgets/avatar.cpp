/*
 * Derives avatar initials from a display name by splitting it on Unicode whitespace, taking each
 * word's first letter or digit, and joining the uppercased first and last of those.
 */
#include "orvu_ui/avatar.hpp"

#include <glib.h>

#include <vector>

#include "orvu_ui/text_case.hpp"

namespace orvu_ui {

namespace {

// The first letter or digit of a word, as UTF-8, or empty.
std::string first_alnum(std::string_view word) {
    const char* p = word.data();
    const char* end = word.data() + word.size();
    while (p < end) {
        gunichar c = g_utf8_get_char(p);
        const char* next = g_utf8_next_char(p);
        if (g_unichar_isalnum(c)) return std::string(p, static_cast<size_t>(next - p));
        p = next;
    }
    return {};
}

}  // namespace

std::string Avatar::initials_for_name(std::string_view name) {
    // Invalid UTF-8 yields no initials, because the code-point walks below assume valid sequences.
    if (!g_utf8_validate(name.data(), static_cast<gssize>(name.size()), nullptr)) return {};
    std::vector<std::string> letters;
    const char* p = name.data();
    const char* end = name.data() + name.size();
    while (p < end) {
        while (p < end && g_unichar_isspace(g_utf8_get_char(p))) p = g_utf8_next_char(p);
        const char* start = p;
        while (p < end && !g_unichar_isspace(g_utf8_get_char(p))) p = g_utf8_next_char(p);
        if (p > start) {
            std::string letter = first_alnum(std::string_view(start, static_cast<size_t>(p - start)));
            if (!letter.empty()) letters.push_back(std::move(letter));
        }
    }
    // Words with no letter or digit add nothing. "Ada — Lovelace" gives "AL", a single usable word
    // gives one letter, and a name with none gives an empty string.
    if (letters.empty()) return {};
    std::string initials = text::uppercase(letters.front());
    if (letters.size() > 1) initials += text::uppercase(letters.back());
    return initials;
}

}  // namespace orvu_ui

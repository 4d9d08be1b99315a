/*
 * Finds mentions by trying candidate names, longest first, against the bytes after each at sign.
 * Text and names are lowered through glib only when every character keeps its UTF-8 length. A
 * match found in the lowered copy therefore sits at the same byte offset in the original, and the
 * boundary checks run there.
 */
#include "apps/chat/actions/mention_detection.hpp"

#include <glib.h>

#include <algorithm>
#include <optional>
#include <string>

namespace orvu::chat {

namespace {

bool valid_utf8(std::string_view text) {
    return g_utf8_validate(text.data(), static_cast<gssize>(text.size()), nullptr) != 0;
}

// The text lower-cased one character at a time, or nothing when some character's lower
// case has another UTF-8 length (then offsets would no longer line up with the text).
std::optional<std::string> lower_same_length(std::string_view text) {
    if (!valid_utf8(text)) return std::nullopt;
    std::string out;
    out.reserve(text.size());
    const char* p = text.data();
    const char* end = p + text.size();
    while (p < end) {
        const char* next = g_utf8_next_char(p);
        gunichar c = g_utf8_get_char(p);
        gunichar lower = g_unichar_tolower(c);
        char buffer[8];
        int written = g_unichar_to_utf8(lower, buffer);
        // A three-byte character whose lower case was one byte would shift every later offset by
        // two, so the whole lowering is abandoned.
        if (written != next - p) return std::nullopt;
        out.append(buffer, static_cast<size_t>(written));
        p = next;
    }
    return out;
}

bool space_before(std::string_view text, size_t at) {
    if (at == 0) return true;
    const char* prev = g_utf8_find_prev_char(text.data(), text.data() + at);
    if (!prev) return false;
    gunichar c = g_utf8_get_char_validated(prev, static_cast<gssize>(text.data() + at - prev));
    // glib returns values at or above 0x110000 for a broken or partial sequence; those count as
    // not white space, so no mention starts there.
    return c < 0x110000 && g_unichar_isspace(c);
}

bool alphanumeric_at(std::string_view text, size_t at) {
    if (at >= text.size()) return false;
    gunichar c = g_utf8_get_char_validated(text.data() + at, static_cast<gssize>(text.size() - at));
    return c < 0x110000 && g_unichar_isalnum(c);
}

}  // namespace

std::vector<Mention> detect_mentions(std::string_view text, const std::vector<MentionCandidate>& people) {
    std::vector<Mention> out;
    if (text.find('@') == std::string_view::npos) return out;

    std::optional<std::string> lowered = lower_same_length(text);
    std::string_view search = lowered ? std::string_view(*lowered) : text;

    struct Name {
        const MentionCandidate* person;
        std::string name;  // as searched for
    };
    std::vector<Name> names;
    for (const auto& p : people) {
        // An empty name would match after every at sign, and invalid UTF-8 has no character
        // boundaries to check, so both are dropped.
        if (p.name.empty() || !valid_utf8(p.name)) continue;
        if (lowered) {
            auto name = lower_same_length(p.name);
            if (!name) continue;
            names.push_back({&p, std::move(*name)});
        } else {
            names.push_back({&p, std::string(p.name)});
        }
    }
    // The sort is stable, so among names of equal length the earlier entry in people wins.
    std::stable_sort(names.begin(), names.end(),
                     [](const Name& a, const Name& b) { return a.name.size() > b.name.size(); });

    size_t at = search.find('@');
    while (at != std::string_view::npos) {
        size_t next = at + 1;
        if (space_before(text, at)) {
            std::string_view rest = search.substr(at + 1);
            for (const auto& n : names) {
                if (!rest.starts_with(n.name)) continue;
                size_t end = at + 1 + n.name.size();
                if (alphanumeric_at(text, end)) continue;
                // For "hi @Bo" and the name "Bo", at is 3 and the length is 3: the at sign plus
                // the name's two bytes.
                out.push_back(Mention{std::string(n.person->id), at, n.name.size() + 1, n.person->is_agent});
                next = end;
                break;
            }
        }
        at = search.find('@', next);
    }
    return out;
}

}  // namespace orvu::chat

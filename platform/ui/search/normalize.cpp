// Search text normalisation: case folding, accent removal and word splitting, for the
// scripts a team chat mostly sees (Latin, Greek, Cyrillic). Letters of other scripts pass
// through unchanged and count as word characters; punctuation, symbols and emoji separate
// words.

#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "orvu_ui/search.hpp"

namespace orvu_ui::search {

namespace {

// Base letters of U+00C0..U+017F; '-' marks a separator, digits index the multi-letter table.
constexpr std::string_view latin_bases =
    // U+00C0..U+00FF
    "aaaaaa0ceeeeiiii"
    "dnooooo-ouuuuy12"
    "aaaaaa0ceeeeiiii"
    "dnooooo-ouuuuy1y"
    // U+0100..U+017F
    "aaaaaaccccccccdd"
    "ddeeeeeeeeeegggg"
    "gggghhhhiiiiiiii"
    "ii33jjkkklllllll"
    "lllnnnnnnnnnoooo"
    "oo44rrrrrrssssss"
    "ssttttttuuuuuuuu"
    "uuuuwwyyyzzzzzzs";
static_assert(latin_bases.size() == 0x180 - 0xC0);
constexpr std::string_view latin_multi[] = {"ae", "th", "ss", "ij", "oe"};

void append_utf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
}

// The next code point, or U+FFFD for a malformed sequence (consuming one byte).
char32_t next_code_point(std::string_view text, size_t& i) {
    auto byte = static_cast<unsigned char>(text[i]);
    size_t length = byte < 0x80           ? 1
                    : (byte >> 5) == 0x6  ? 2
                    : (byte >> 4) == 0xE  ? 3
                    : (byte >> 3) == 0x1E ? 4
                                          : 0;
    if (length == 0 || i + length > text.size()) {
        ++i;
        return 0xFFFD;
    }
    char32_t cp = length == 1 ? byte : length == 2 ? byte & 0x1F : length == 3 ? byte & 0x0F : byte & 0x07;
    for (size_t k = 1; k < length; ++k) {
        auto next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) {
            ++i;
            return 0xFFFD;
        }
        cp = (cp << 6) | (next & 0x3F);
    }
    i += length;
    return cp;
}

// Marks that attach to the previous letter and are dropped: combining diacritics,
// variation selectors, the zero-width joiner's neighbours in emoji sequences.
bool is_ignorable(char32_t cp) {
    return (cp >= 0x0300 && cp <= 0x036F) || (cp >= 0xFE00 && cp <= 0xFE0F) || cp == 0x200B || cp == 0x200C ||
           cp == 0x00AD || (cp >= 0x1AB0 && cp <= 0x1AFF) || (cp >= 0x1DC0 && cp <= 0x1DFF) ||
           (cp >= 0x20D0 && cp <= 0x20FF) || (cp >= 0xE0100 && cp <= 0xE01EF);
}

bool is_separator(char32_t cp) {
    if (cp < 0x80) return !((cp >= '0' && cp <= '9') || (cp >= 'a' && cp <= 'z') || (cp >= 'A' && cp <= 'Z'));
    return cp <= 0xBF || cp == 0xD7 || cp == 0xF7 || (cp >= 0x2000 && cp <= 0x2BFF) ||
           (cp >= 0x3000 && cp <= 0x303F) || (cp >= 0xFF00 && cp <= 0xFF0F) ||
           (cp >= 0xFF1A && cp <= 0xFF20) || (cp >= 0xE000 && cp <= 0xF8FF) || cp == 0xFFFD || cp == 0xFEFF ||
           (cp >= 0x1F000 && cp <= 0x1FAFF) || (cp >= 0xE0000 && cp <= 0xE007F) ||
           (cp >= 0xD800 && cp <= 0xDFFF);
}

// Appends the folded form of a word character.
void append_folded(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out.push_back(static_cast<char>(cp >= 'A' && cp <= 'Z' ? cp + 32 : cp));
        return;
    }
    if (cp >= 0xC0 && cp <= 0x17F) {
        char base = latin_bases[cp - 0xC0];
        if (base >= '0' && base <= '9')
            out.append(latin_multi[base - '0']);
        else
            out.push_back(base);
        return;
    }
    // Greek: capitals to small letters, tonos removed, final sigma as sigma.
    switch (cp) {
        case 0x0386:
        case 0x03AC:
            cp = 0x03B1;
            break;
        case 0x0388:
        case 0x03AD:
            cp = 0x03B5;
            break;
        case 0x0389:
        case 0x03AE:
            cp = 0x03B7;
            break;
        case 0x038A:
        case 0x03AF:
        case 0x0390:
        case 0x03CA:
            cp = 0x03B9;
            break;
        case 0x038C:
        case 0x03CC:
            cp = 0x03BF;
            break;
        case 0x038E:
        case 0x03CD:
        case 0x03B0:
        case 0x03CB:
            cp = 0x03C5;
            break;
        case 0x038F:
        case 0x03CE:
            cp = 0x03C9;
            break;
        case 0x03C2:
            cp = 0x03C3;
            break;
        default:
            if (cp >= 0x0391 && cp <= 0x03A9) cp += 0x20;
            // Cyrillic capitals.
            else if (cp >= 0x0410 && cp <= 0x042F)
                cp += 0x20;
            else if (cp >= 0x0400 && cp <= 0x040F)
                cp += 0x50;
            break;
    }
    append_utf8(out, cp);
}

}  // namespace

std::string normalize_search_text(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool pending_space = false;
    size_t i = 0;
    while (i < text.size()) {
        char32_t cp = next_code_point(text, i);
        if (is_ignorable(cp)) continue;
        if (is_separator(cp)) {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) out.push_back(' ');
        pending_space = false;
        append_folded(out, cp);
    }
    return out;
}

std::vector<std::string> index_tokens(std::string_view normalized) {
    // Very long runs (pasted hashes, base64) are cut: nobody types more of a word than this.
    constexpr size_t max_token_bytes = 64;
    std::vector<std::string> tokens;
    std::unordered_set<std::string_view> seen;
    size_t start = 0;
    while (start < normalized.size()) {
        size_t end = normalized.find(' ', start);
        if (end == std::string_view::npos) end = normalized.size();
        std::string_view word = normalized.substr(start, end - start);
        if (word.size() > max_token_bytes) {
            size_t cut = max_token_bytes;
            while (cut > 0 && (static_cast<unsigned char>(word[cut]) & 0xC0) == 0x80) --cut;
            word = word.substr(0, cut);
        }
        if (!word.empty() && seen.insert(word).second) tokens.emplace_back(word);
        start = end + 1;
    }
    return tokens;
}

std::vector<std::string> index_grams(std::string_view normalized) {
    std::vector<std::string> grams;
    std::unordered_set<std::string> seen;
    for (const std::string& token : index_tokens(normalized)) {
        std::string padded = " " + token + " ";
        // Start offsets of the code points of the padded word.
        std::vector<size_t> starts;
        for (size_t i = 0; i < padded.size(); ++i)
            if ((static_cast<unsigned char>(padded[i]) & 0xC0) != 0x80) starts.push_back(i);
        starts.push_back(padded.size());
        for (size_t k = 0; k + 2 < starts.size(); ++k) {
            std::string gram = padded.substr(starts[k], starts[k + 2] - starts[k]);
            if (seen.insert(gram).second) grams.push_back(std::move(gram));
        }
    }
    return grams;
}

}  // namespace orvu_ui::search

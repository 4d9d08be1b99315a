// Mention detection over message texts: which at signs count, which person wins, and where
// the mention lies in the text that is sent.

#include "apps/chat/actions/mention_detection.hpp"

#include <gtest/gtest.h>

#include "apps/chat/json/utf8.hpp"

namespace {

using orvu::chat::detect_mentions;
using orvu::chat::Mention;
using orvu::chat::MentionCandidate;

const std::vector<MentionCandidate> team = {
    {"u_ann", "Ann", false}, {"u_anna", "Anna", false}, {"u_bot", "Orvu Agent", true},
    {"u_zoe", "Zoë", false}, {"u_blank", "", false},
};

struct Case {
    const char* text;
    std::vector<Mention> expected;
};

TEST(MentionDetection, Table) {
    const Case cases[] = {
        {"hi @Ann", {{"u_ann", 3, 4, false}}},
        // Longer names are tried first, and the lower-cased text matches.
        {"@anna look", {{"u_anna", 0, 5, false}}},
        // Glued to a letter before the at sign: nobody.
        {"mail@Ann", {}},
        // A digit right after the name: nobody; a full stop ends the name.
        {"@Ann2 x", {}},
        {"@Ann.", {{"u_ann", 0, 4, false}}},
        {"@orvu agent please", {{"u_bot", 0, 11, true}}},
        {"@ZOË and @zoë", {{"u_zoe", 0, 5, false}, {"u_zoe", 10, 5, false}}},
        // A letter after the name in another script still glues.
        {"@Annä", {}},
        {"", {}},
        {"@", {}},
        {"@@Ann", {}},
        {"line\n@Ann", {{"u_ann", 5, 4, false}}},
        {"tab\t@Anna!", {{"u_anna", 4, 5, false}}},
        // Two in a row: the scan continues after the name.
        {"@Ann @Anna", {{"u_ann", 0, 4, false}, {"u_anna", 5, 5, false}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(detect_mentions(c.text, team), c.expected);
    }
}

TEST(MentionDetection, CharactersWhoseLowerCaseChangesLengthSearchTheOriginalCase) {
    // "İ" (2 bytes) lower-cases to "i̇" (3 bytes) under full case mapping, and the Kelvin
    // sign (3 bytes) to "k" (1 byte): offsets in a lowered text would not be offsets in the
    // text. The original text is searched, case-sensitively.
    std::vector<MentionCandidate> people = {{"u_k", "Kim", false}};
    EXPECT_EQ(detect_mentions("\xE2\x84\xAA @Kim", people), (std::vector<Mention>{{"u_k", 4, 4, false}}));
    EXPECT_TRUE(detect_mentions("\xE2\x84\xAA @kim", people).empty());
    // One character that grows and one that shrinks keep the total length; the mention must
    // still point at the at sign of the text that is sent.
    std::string text = "\xC8\xBA\xE2\x84\xAA @Kim";  // Ⱥ (2 → 3 bytes), K (3 → 1 byte)
    auto found = detect_mentions(text, people);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(text.substr(found[0].start, found[0].len), "@Kim");
}

TEST(MentionDetection, EverySpanFallsOnCharacterBoundaries) {
    std::vector<MentionCandidate> people = {{"u_e", "Émile", false}, {"u_j", "日本", false}};
    std::string text = "é @émile 日本 @日本語 @日本、";
    for (const auto& m : detect_mentions(text, people)) {
        ASSERT_LE(m.start + m.len, text.size());
        EXPECT_TRUE(orvu::json::is_valid_utf8(std::string_view(text).substr(m.start, m.len)));
        EXPECT_EQ(text[m.start], '@');
    }
    auto found = detect_mentions(text, people);
    ASSERT_EQ(found.size(), 2u);  // "@日本語" is glued to a letter
    EXPECT_EQ(found[0].user, "u_e");
    EXPECT_EQ(found[1].user, "u_j");
}

TEST(MentionDetection, InvalidUtf8NamesAndTextsAreSearchedSafely) {
    std::vector<MentionCandidate> people = {{"u_bad", "\xFF\xFE", false}, {"u_ann", "Ann", false}};
    EXPECT_EQ(detect_mentions("\xC3 @Ann", people), (std::vector<Mention>{{"u_ann", 2, 4, false}}));
    EXPECT_TRUE(detect_mentions("@\xFF\xFE", people).empty());
}

}  // namespace

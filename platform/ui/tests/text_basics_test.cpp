/*
 * Table-driven checks of three small text helpers: uppercasing a whole string or only its first
 * character, taking initials from a display name, and parsing an embedded message catalog from key
 * = value lines. Each table row carries a name that SCOPED_TRACE prints on failure. The catalog
 * tests cover a successful parse, where an unknown key falls back to the key itself, and rejected
 * input whose error message must name the fault.
 */
#include <gtest/gtest.h>

#include "orvu_ui/avatar.hpp"
#include "orvu_ui/i18n.hpp"
#include "orvu_ui/text_case.hpp"

namespace {

// Full mappings can change length: "ß" becomes the two letters "SS" even in uppercase_first, so
// "ßen" gives "SSen". Bytes that are not valid UTF-8 come back exactly as given.
TEST(TextCase, UppercasesWithFullUnicodeMappings) {
    const struct {
        const char* name;
        const char* in;
        const char* first;
        const char* all;
    } cases[] = {
        {"ascii", "ada", "Ada", "ADA"},
        {"sharp_s_expands", "ßen", "SSen", "SSEN"},
        {"accented", "élan", "Élan", "ÉLAN"},
        {"greek", "ωmega", "Ωmega", "ΩMEGA"},
        {"digit_first", "9lives", "9lives", "9LIVES"},
        {"empty", "", "", ""},
        {"invalid_utf8_unchanged", "\xff" "abc", "\xff" "abc", "\xff" "abc"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(orvu_ui::text::uppercase_first(c.in), c.first);
        EXPECT_EQ(orvu_ui::text::uppercase(c.in), c.all);
    }
}

// Only the first and last words count, so a middle name is dropped. Punctuation around a word is
// skipped, and a name with no letters gives an empty string.
TEST(Avatar, InitialsTakeTheFirstAndLastWords) {
    const struct {
        const char* name;
        const char* in;
        const char* want;
    } cases[] = {
        {"two_words", "Ada Lovelace", "AL"},
        {"three_words", "Grace Brewster Hopper", "GH"},
        {"one_word", "cher", "C"},
        {"lower_case_unicode", "émile zola", "ÉZ"},
        {"extra_spaces", "  Linus   Torvalds ", "LT"},
        {"punctuation_skipped", "(Bob) 'Smith'", "BS"},
        {"no_letters", "-- !!", ""},
        {"empty", "", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(orvu_ui::Avatar::initials_for_name(c.in), c.want);
    }
}

TEST(EmbeddedCatalog, ParsesCommentsAndMessages) {
    auto catalog = orvu_ui::EmbeddedCatalog::parse("en-US",
                                                    "# A comment\n\n## Group\nhello-world = Hello, world!\n"
                                                    "plus = ＋ Category\r\n");
    ASSERT_TRUE(catalog.has_value()) << catalog.error().message;
    // Comment lines, the "##" group header and the blank line add no entries, so only the two
    // messages are counted.
    EXPECT_EQ(catalog.value().size(), 2u);
    EXPECT_EQ(catalog.value().t("hello-world"), "Hello, world!");
    EXPECT_EQ(catalog.value().t("plus"), "＋ Category");
    EXPECT_EQ(catalog.value().t("absent-key"), "absent-key");
}

TEST(EmbeddedCatalog, RefusesMalformedLinesNamingTheLine) {
    const struct {
        const char* name;
        const char* text;
        const char* message_part;
    } cases[] = {
        {"no_equals", "# c\nhello world\n", "line 2"},
        {"bad_key", "1abc = x\n", "invalid message key"},
        {"empty_value", "a = \n", "has no value"},
        {"duplicate", "a = 1\na = 2\n", "duplicate message `a`"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = orvu_ui::EmbeddedCatalog::parse("en-US", c.text);
        ASSERT_TRUE(parsed.is_error());
        EXPECT_NE(parsed.error().message.find(c.message_part), std::string::npos) << parsed.error().message;
    }
}

}  // namespace

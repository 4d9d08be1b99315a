/*
 * Checks the text renderer directly: measuring lines and wrapped paragraphs in logical pixels, the
 * cache of shaped layouts, line heights rounded to whole device pixels, truncation with an
 * ellipsis that never splits a grapheme cluster, and rich layouts with spans that run out of
 * range. Most tests build their own TextRenderer so cache counts start from nothing; the
 * line-height test uses the shared one. Sizes are compared by ratio and tolerance rather than
 * exact pixel values.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "orvu_ui/text.hpp"

// Fontconfig keeps its configuration and font caches for the life of the process and
// LeakSanitizer reports them at exit; nothing allocated by the toolkit itself is suppressed.
extern "C" const char* __lsan_default_suppressions() {
    return "leak:libfontconfig.so\n";
}

namespace {

using orvu_ui::FontWeight;
using orvu_ui::RichSpan;
using orvu_ui::RichTextLayout;
using orvu_ui::TextRenderer;

TEST(TextRenderer, MeasuresInLogicalPixels) {
    TextRenderer text;
    auto one = text.measure("Hello", 15);
    auto two = text.measure("Hello Hello", 15);
    auto big = text.measure("Hello", 30);
    EXPECT_GT(one.width, 20);
    // Two words and a space must measure more than 1.8 times one word.
    EXPECT_GT(two.width, one.width * 1.8);
    EXPECT_NEAR(big.width, one.width * 2, one.width * 0.1) << "sizes scale with the font size";
    EXPECT_GT(one.height, 15) << "a line is taller than the em box";
    EXPECT_LT(one.height, 15 * 1.6);
    // measure uses the regular weight, so this compares Bold with Regular for the same text.
    EXPECT_GT(text.measure_weighted("Hello", 15, FontWeight::Bold).width, one.width) << "bold is wider";
    EXPECT_EQ(text.measure("", 15).width, 0);
    EXPECT_GT(text.measure("", 15).height, 0) << "an empty line still has a height";
}

TEST(TextRenderer, CachesShapedLayouts) {
    TextRenderer text;
    (void)text.measure("cached line", 14);
    // The count after the first measure is the baseline. Repeating the same text and size must not
    // add an entry.
    size_t after_first = text.cached_layouts();
    (void)text.measure("cached line", 14);
    EXPECT_EQ(text.cached_layouts(), after_first);
    (void)text.measure("cached line", 15);
    // The same text at a new size is a separate entry.
    EXPECT_EQ(text.cached_layouts(), after_first + 1) << "size is part of the key";
    uint64_t revision = text.revision();
    text.clear_cache();
    EXPECT_EQ(text.cached_layouts(), 0u);
    // Clearing the cache moves the revision on, so a revision stored earlier no longer matches.
    EXPECT_NE(text.revision(), revision);
}

// The invalid bytes are drawn as replacement characters that take up width, so the string measures
// wider than "abcd".
TEST(TextRenderer, InvalidUtf8IsDrawnWithReplacementCharacters) {
    TextRenderer text;
    EXPECT_GT(text.measure("ab\xff\xfe"
                           "cd",
                           14)
                  .width,
              text.measure("abcd", 14).width);
}

TEST(TextRenderer, WrappedHeightCountsLines) {
    TextRenderer text;
    // The height of "Ag", which has a capital and a descender, is taken as one line.
    double line = text.measure("Ag", 15).height;
    const struct {
        const char* name;
        const char* in;
        double width;
        int lines;
    } cases[] = {
        {"fits_on_one_line", "short text", 400, 1},
        {"explicit_break", "first\nsecond", 400, 2},
        {"wraps_at_words", "alpha beta gamma delta", 60, 4},
        {"long_word_breaks_inside", "abcdefghijklmnopqrstuvwxyzabcdefghijklmnopqrstuvwxyz", 100, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto size = text.measure_wrapped(c.in, 15, FontWeight::Regular, c.width);
        EXPECT_LE(size.width, c.width + 0.5);
        if (c.lines > 0)
            EXPECT_NEAR(size.height, line * c.lines, 0.5);
        else
            EXPECT_GE(size.height, line * 3 - 0.5) << "broken into several lines, never wider than the width";
    }
}

TEST(TextRenderer, LineHeightRoundsToDevicePixels) {
    double logical = TextRenderer::shared().measure("Ag", 13).height;
    // Without a scale the height is the logical line height rounded up, so a 15.3 px line gives
    // 16.
    EXPECT_EQ(orvu_ui::text_metrics::line_height_px(13), std::ceil(logical));
    for (double scale : {1.0, 1.25, 2.0}) {
        SCOPED_TRACE(scale);
        // At scale 1.25 the height times the scale must be whole, for example 16 logical pixels
        // giving 20 device pixels, and it is never below the logical height.
        double h = orvu_ui::text_metrics::line_height_px(13, scale);
        EXPECT_GE(h, logical - 1e-9);
        EXPECT_NEAR(h * scale, std::round(h * scale), 1e-6);
    }
}

TEST(TextRenderer, TruncatesAtGraphemeBoundariesWithAnEllipsis) {
    TextRenderer text;
    const std::string ellipsis = "…";
    const struct {
        const char* name;
        std::string in;
        double width;
        size_t lead_bytes;     // bytes before the repeated clusters
        size_t cluster_bytes;  // every cluster after them has this many bytes
    } cases[] = {
        {"latin", "The quick brown fox jumps over the lazy dog", 120, 0, 1},
        // man ZWJ woman ZWJ girl: 4 + 3 + 4 + 3 + 4 bytes.
        {"family_emoji_stays_whole",
         "ab👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩‍👧👨‍👩"
         "‍"
         "👧",
         70, 2, 18},
        {"combining_mark_stays_on_its_letter",
         "e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301e\u0301", 40, 0, 3},
        {"flags_stay_pairs", "🇩🇪🇫🇷🇮🇹🇪🇸🇳🇱🇧🇪🇦🇹🇨🇭", 60, 0, 8},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::string out = text.truncate(c.in, 14, FontWeight::Regular, c.width);
        ASSERT_GE(out.size(), ellipsis.size());
        EXPECT_EQ(out.substr(out.size() - ellipsis.size()), ellipsis);
        EXPECT_LE(text.measure(out, 14).width, c.width);
        std::string kept = out.substr(0, out.size() - ellipsis.size());
        EXPECT_EQ(c.in.compare(0, kept.size(), kept), 0) << "a prefix of the text";
        // Something of the text is kept at these widths.
        EXPECT_GT(kept.size(), 0u);
        // Cutting inside a cluster would leave a dangling joiner, combining mark or half flag.
        ASSERT_GE(kept.size(), c.lead_bytes);
        // With 38 bytes kept in the family case, (38 - 2) % 18 is 0, so exactly two whole families
        // remain.
        EXPECT_EQ((kept.size() - c.lead_bytes) % c.cluster_bytes, 0u) << "cut between clusters";
    }
}

TEST(TextRenderer, TruncateKeepsFittingTextAndGivesUpBelowTheEllipsis) {
    TextRenderer text;
    // Text that fits comes back unchanged, with no ellipsis added.
    EXPECT_EQ(text.truncate("fits", 14, FontWeight::Regular, 500), "fits");
    // A width of 2 is narrower than the ellipsis alone, so the result is empty.
    EXPECT_EQ(text.truncate("does not fit at all", 14, FontWeight::Regular, 2), "");
    // The width fits "word" and three spaces plus 2 pixels, so the cut falls among the spaces,
    // which are then removed.
    std::string spaced = text.truncate("word                      more words here", 14, FontWeight::Regular,
                                       text.measure("word   ", 14).width + 2);
    EXPECT_EQ(spaced, "word…") << "trailing spaces before the ellipsis are dropped";
}

TEST(RichTextLayout, HeightMatchesPlainTextAndSpansAreClipped) {
    TextRenderer text;
    std::string body = "Thanks @Tova Lind — can you look at the grid before the call with @Rune?";
    // Spans are byte ranges into body. The last three rows are a span running past the end, an
    // empty one whose start is after its end, and one wholly outside the text; shaping must handle
    // them without failing.
    RichSpan spans[] = {
        {7, 16, orvu_ui::Color::rgb(0x5B63D3), orvu_ui::Color::rgba(0x5B63D333), FontWeight::Semibold},
        {66, 71, orvu_ui::Color::rgb(0x5B63D3), std::nullopt, FontWeight::Semibold},
        {60, 500, std::nullopt, std::nullopt, FontWeight::Regular, true},  // runs past the end
        {3, 2, std::nullopt},                                              // empty
        {1000, 1001, std::nullopt},                                        // outside
    };
    auto rich = RichTextLayout::shape(text, body, spans, 15, 180);
    auto plain = text.measure_wrapped(body, 15, FontWeight::Regular, 180);
    EXPECT_GT(rich.height(), text.measure("Ag", 15).height * 1.5) << "wrapped";
    // The rich layout may differ from the plain one by up to one line.
    EXPECT_NEAR(rich.height(), plain.height, text.measure("Ag", 15).height + 0.5)
        << "bold mentions may move a word, not change the paragraph much";
    EXPECT_LE(rich.width(), 180.5);
    // A span that starts inside "—" (a three-byte character) is widened, not rejected.
    RichSpan inside_char[] = {{18, 19, orvu_ui::Color::rgb(0xFF0000)}};
    // A height above zero shows the span was accepted and the layout shaped.
    EXPECT_GT(RichTextLayout::shape(text, body, inside_char, 15, 180).height(), 0);
}

}  // namespace

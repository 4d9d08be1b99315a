/*
 * Checks `splice_text_diffed`, which rewrites a text object to new content by replacing only the
 * span between the common prefix and suffix. Each case writes the old text and commits it, so
 * `pending_ops` afterwards counts only the inserted plus deleted code points from the diff.
 * Non-text objects and invalid UTF-8 are refused without writing.
 */
#include <gtest/gtest.h>

#include "orvu_ui/doc.hpp"

namespace {

using automerge::Document;
using automerge::ObjId;
using automerge::ObjType;

TEST(SpliceTextDiffed, TurnsOldIntoNewTouchingOnlyTheChangedMiddle) {
    const struct {
        const char* name;
        const char* before;
        const char* after;
        size_t ops;  // inserted plus deleted code points
    } cases[] = {
        {"equal", "same", "same", 0},
        {"append", "hello", "hello!", 1},
        {"prepend", "ello", "hello", 1},
        {"middle_insert", "hello world", "hello brave world", 6},
        {"delete_all", "abc", "", 3},
        {"from_empty", "", "new", 3},
        {"replace_middle", "cat sat", "cat hat", 2},
        {"repeated_letters", "aaaa", "aaaaa", 1},
        // The shared lead byte 0xC3 must not split é from è: the whole character is replaced.
        {"multibyte_shared_lead_byte", "caf\xC3\xA9", "caf\xC3\xA8", 2},
        {"emoji_suffix", "ok \xF0\x9F\x91\x8D", "okay \xF0\x9F\x91\x8D", 2},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc;
        ObjId text = MUST(doc.put_object(ObjId::root(), "t", ObjType::Text));
        MUST(doc.splice_text(text, 0, 0, c.before));
        // Committing the setup clears pending ops so the count reflects the diff alone.
        doc.commit();
        MUST(orvu_ui::doc::splice_text_diffed(doc, text, c.after));
        EXPECT_EQ(doc.text(text), c.after);
        EXPECT_EQ(doc.pending_ops(), c.ops);
    }
}

TEST(SpliceTextDiffed, RefusesWhatItCannotWrite) {
    Document doc;
    ObjId map = MUST(doc.put_object(ObjId::root(), "m", ObjType::Map));
    // Splicing into a map object is an error.
    EXPECT_TRUE(orvu_ui::doc::splice_text_diffed(doc, map, "x").is_error());
    ObjId text = MUST(doc.put_object(ObjId::root(), "t", ObjType::Text));
    // A truncated UTF-8 sequence is refused, and the text stays empty.
    EXPECT_TRUE(orvu_ui::doc::splice_text_diffed(doc, text, "bad \xC3").is_error());
    EXPECT_EQ(doc.text(text), "");
}

}  // namespace

/*
 * Tests the low-level document accessors: read_int's conversion of each scalar kind, readers
 * returning absent on a kind mismatch, ensure_* keeping or replacing objects, the
 * compare-before-write put helpers, and drafts that merge concurrent typing. Each test uses a
 * fresh Document with the root map as the parent.
 */
#include "apps/chat/doc/doc_access.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace orvu::chat {
namespace {

using automerge::ScalarValue;
constexpr auto i64_max = std::numeric_limits<std::int64_t>::max();
constexpr auto i64_min = std::numeric_limits<std::int64_t>::min();

// Every numeric kind comes back as int64. The unsigned all-ones value is reinterpreted bit for bit
// as -1. Floats truncate toward zero and saturate at the int64 bounds, so 2^63 and infinity clamp
// to the maximum, and NaN reads as 0. A string, a bool or null reads as absent, and "5" is not
// parsed.
TEST(DocAccess, ReadIntAcceptsEveryNumericKind) {
    const struct {
        const char* name;
        ScalarValue stored;
        std::optional<std::int64_t> want;
    } cases[] = {
        {"signed", ScalarValue(std::int64_t{-7}), -7},
        {"unsigned_reinterpreted", ScalarValue(std::uint64_t{0xFFFFFFFFFFFFFFFFull}), -1},
        {"counter", ScalarValue(automerge::Counter{12}), 12},
        {"timestamp", ScalarValue(automerge::Timestamp{1782477600000}), 1782477600000},
        {"float_truncated", ScalarValue(3.9), 3},
        {"negative_float_toward_zero", ScalarValue(-3.9), -3},
        {"float_above_range", ScalarValue(1e300), i64_max},
        {"float_at_two_to_63", ScalarValue(9223372036854775808.0), i64_max},
        {"float_below_range", ScalarValue(-1e300), i64_min},
        {"infinity", ScalarValue(std::numeric_limits<double>::infinity()), i64_max},
        {"nan", ScalarValue(std::nan("")), 0},
        {"string", ScalarValue(std::string("5")), std::nullopt},
        {"bool", ScalarValue(true), std::nullopt},
        {"null", automerge::null_value(), std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document doc;
        ASSERT_FALSE(doc.put(ObjId::root(), "n", c.stored).is_error());
        EXPECT_EQ(read_int(doc, ObjId::root(), "n"), c.want);
    }
}

TEST(DocAccess, ReadersReturnAbsentForOtherKinds) {
    Document doc;
    put_string(doc, ObjId::root(), "s", "x");
    ASSERT_FALSE(ensure_map(doc, ObjId::root(), "m").is_error());
    ASSERT_FALSE(ensure_text(doc, ObjId::root(), "t").is_error());
    EXPECT_EQ(read_string(doc, ObjId::root(), "m"), std::nullopt);
    EXPECT_EQ(read_bool(doc, ObjId::root(), "s"), std::nullopt);
    EXPECT_EQ(read_text(doc, ObjId::root(), "s"), std::nullopt);  // a string is not a text object
    EXPECT_EQ(read_text(doc, ObjId::root(), "t"), "");
    EXPECT_FALSE(list_at(doc, ObjId::root(), "m"));
    EXPECT_TRUE(map_at(doc, ObjId::root(), "m"));
    EXPECT_FALSE(map_at(doc, ObjId::root(), "absent"));
}

// An existing object of the requested kind is returned as it is, with no write. Asking for a map
// where a list sits, or for text where a plain string sits, replaces it with a new, empty object
// of the requested kind.
TEST(DocAccess, EnsureKeepsAnObjectOfItsKindAndReplacesAnythingElse) {
    Document doc;
    ObjId list = MUST(ensure_list(doc, ObjId::root(), "l"));
    ASSERT_FALSE(doc.insert(list, 0, ScalarValue(std::int64_t{1})).is_error());
    doc.commit();
    auto heads = doc.heads();
    EXPECT_EQ(MUST(ensure_list(doc, ObjId::root(), "l")), list);
    doc.commit();
    EXPECT_EQ(doc.heads(), heads) << "ensuring an existing list wrote something";

    ObjId map = MUST(ensure_map(doc, ObjId::root(), "l"));  // a list is not a map: replaced
    EXPECT_NE(map, list);
    EXPECT_EQ(doc.length(map), 0u);
    put_string(doc, ObjId::root(), "s", "plain");
    ObjId text = MUST(ensure_text(doc, ObjId::root(), "s"));
    EXPECT_EQ(doc.text(text), "");
}

// Each *_if_changed helper compares against what the matching reader would return, and an absent
// key reads as false, 0 or the empty string. The helper returns whether it wrote, so writing those
// defaults to absent keys queues nothing.
TEST(DocAccess, CompareBeforeWriteUsesTheReadDefault) {
    Document doc;
    EXPECT_FALSE(put_bool_if_changed(doc, ObjId::root(), "b", false));  // absent reads as false
    EXPECT_FALSE(put_int_if_changed(doc, ObjId::root(), "i", 0));
    EXPECT_FALSE(put_string_if_changed(doc, ObjId::root(), "s", ""));
    EXPECT_EQ(doc.pending_ops(), 0u);
    EXPECT_TRUE(put_int_if_changed(doc, ObjId::root(), "i", 4));
    EXPECT_FALSE(put_int_if_changed(doc, ObjId::root(), "i", 4));
}

// Both forks start from "hello world" and insert at different places. Because set_draft edits only
// the changed span, the merge keeps both insertions. A thread draft lives under the channel id,
// "::t::" and the message id.
TEST(DocAccess, DraftsEditOnlyWhatChangedSoConcurrentTypingMerges) {
    Document a;
    MUST(set_draft(a, "c_1", "hello world"));
    a.commit();
    Document b = a.fork();
    MUST(set_draft(a, "c_1", "hello brave world"));
    MUST(set_draft(b, "c_1", "hello world!"));
    MUST(a.merge(b));
    EXPECT_EQ(read_draft(a, "c_1"), "hello brave world!");

    MUST(clear_draft(a, "c_1"));
    EXPECT_EQ(read_draft(a, "c_1"), "");
    EXPECT_EQ(read_draft(a, thread_draft_key("c_1", "m_root")), "");
    EXPECT_EQ(thread_draft_key("c_1", "m_root"), "c_1::t::m_root");
}

}  // namespace
}  // namespace orvu::chat

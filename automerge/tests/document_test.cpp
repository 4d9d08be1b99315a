/*
 * Exercises Document end to end: how merges resolve concurrent edits from two replicas, text
 * positions in three units, the error kinds returned for misuse, delivery of changes whose
 * dependencies are missing, and the saved byte format through save, save_incremental and load.
 * Most concurrency tests build a Pair. Its constructor runs a base edit on replica a, commits it,
 * and forks b from a under the larger actor, so both replicas start from one shared change. Each
 * side is then edited, and merge_both_ways commits both and exchanges their changes. Table-driven
 * tests loop over cases under SCOPED_TRACE so that a failure names its case.
 */
#include "automerge/document.hpp"

#include <gtest/gtest.h>

namespace automerge {
namespace {

// Dereferences the from_hex result without checking it, so each hex string passed in must parse.
ActorId actor(std::string_view hex) {
    return *ActorId::from_hex(hex);
}
// Two 32-character actor hex strings; bb compares larger than aa, and the tie-break cases below
// depend on that.
const std::string aa(32, 'a');
const std::string bb(32, 'b');

ScalarValue str(const char* s) {
    return ScalarValue(std::string(s));
}
ScalarValue num(int64_t v) {
    return ScalarValue(v);
}

// Two replicas that share one base change and then edit concurrently.
struct Pair {
    // Replica a keeps the smaller actor for the whole test.
    Document a{actor(aa)};
    // The value built here is replaced by the fork in the constructor.
    Document b{actor(bb)};

    template <class Base>
    explicit Pair(Base&& base) {
        base(a);
        a.commit(CommitOptions{"", 0});
        // Forking after the commit gives b the base change and the actor bb, so later edits on a
        // and b are concurrent.
        b = a.fork(actor(bb));
    }
    void merge_both_ways() {
        // Pending ops on each side are committed first so that merge has changes to exchange.
        a.commit(CommitOptions{"", 0});
        b.commit(CommitOptions{"", 0});
        // ASSERT_* inside this helper returns only from the helper; the calling test keeps running
        // after a failure.
        ASSERT_TRUE(a.merge(b).has_value());
        ASSERT_TRUE(b.merge(a).has_value());
        // Equal heads after merging both ways show that each replica now holds every change of the
        // other.
        ASSERT_EQ(a.heads(), b.heads());
    }
};

// The base put of k is overwritten on both sides. The winning value belongs to the op with the
// larger counter, and the actor breaks ties, while get_all reports every value that survives.
TEST(Document, ConcurrentPutsKeepConflictsAndPickTheLargestOpId) {
    // want is the value get must return, and want_conflicts is the size of get_all; a count of
    // zero also means get finds nothing.
    const struct {
        const char* name;
        std::function<void(Document&)> edit_a, edit_b;
        ScalarValue want;
        size_t want_conflicts;
    } cases[] = {
        {"same_counter_larger_actor_wins", [](Document& d) { (void)d.put(ObjId::root(), "k", num(1)); },
         [](Document& d) { (void)d.put(ObjId::root(), "k", num(2)); }, num(2), 2},
        {"higher_counter_beats_larger_actor",
         [](Document& d) {
             (void)d.put(ObjId::root(), "pad", num(0));
             (void)d.put(ObjId::root(), "pad2", num(0));
             (void)d.put(ObjId::root(), "k", str("A-later"));
         },
         [](Document& d) { (void)d.put(ObjId::root(), "k", str("B")); }, str("A-later"), 2},
        {"delete_does_not_remove_a_concurrent_put",
         [](Document& d) { (void)d.put(ObjId::root(), "k", num(7)); },
         [](Document& d) { (void)d.delete_key(ObjId::root(), "k"); }, num(7), 1},
        {"two_deletes_leave_nothing", [](Document& d) { (void)d.delete_key(ObjId::root(), "k"); },
         [](Document& d) { (void)d.delete_key(ObjId::root(), "k"); }, null_value(), 0},
    };
    // Each case builds a fresh Pair so that cases cannot see each other's changes.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The base put makes k exist before the concurrent edits, so each delete has something to
        // remove.
        Pair pair([](Document& d) { (void)d.put(ObjId::root(), "k", num(0)); });
        c.edit_a(pair.a);
        c.edit_b(pair.b);
        pair.merge_both_ways();
        // Both replicas must give the same answer, which shows the merge result is the same in
        // either direction.
        for (Document* d : {&pair.a, &pair.b}) {
            auto got = d->get(ObjId::root(), "k");
            if (c.want_conflicts == 0) {
                EXPECT_FALSE(got.has_value());
            } else {
                ASSERT_TRUE(got.has_value());
                EXPECT_EQ(got->scalar, c.want);
            }
            EXPECT_EQ(d->get_all(ObjId::root(), "k").size(), c.want_conflicts);
        }
    }
}

// After the merge k holds two conflicting values. One later put that has seen both replaces both,
// on a and, once merged, on b.
TEST(Document, ANewPutEndsTheConflict) {
    Pair pair([](Document& d) { (void)d.put(ObjId::root(), "k", num(0)); });
    (void)pair.a.put(ObjId::root(), "k", num(1));
    (void)pair.b.put(ObjId::root(), "k", num(2));
    pair.merge_both_ways();
    // This put follows the merge, so its op causally succeeds both conflicting values.
    ASSERT_TRUE(pair.a.put(ObjId::root(), "k", num(3)).has_value());
    EXPECT_EQ(pair.a.get_all(ObjId::root(), "k"), std::vector<Value>{Value::of(num(3))});
    pair.merge_both_ways();
    EXPECT_EQ(pair.b.get_all(ObjId::root(), "k"), std::vector<Value>{Value::of(num(3))});
}

// Collects the scalars of a list in the order for_each_element visits them, ignoring the index
// argument.
std::vector<ScalarValue> list_values(const Document& d, ObjId list) {
    std::vector<ScalarValue> out;
    d.for_each_element(list, [&](size_t, const Value& v) { out.push_back(v.scalar); });
    return out;
}

// The base list holds one element x at index 0. Each case inserts concurrently on a and b and
// expects one merged order on both replicas.
TEST(Document, ConcurrentInsertsAreOrderedAsAutomergeOrdersThem) {
    const struct {
        const char* name;
        std::function<void(Document&, ObjId)> edit_a, edit_b;
        std::vector<ScalarValue> want;
    } cases[] = {
        {"same_position_larger_actor_first",
         [](Document& d, ObjId l) { (void)d.insert(l, 1, str("fromA")); },
         [](Document& d, ObjId l) { (void)d.insert(l, 1, str("fromB")); },
         {str("x"), str("fromB"), str("fromA")}},
        {"runs_at_the_head_stay_together",
         [](Document& d, ObjId l) {
             (void)d.insert(l, 0, str("a1"));
             (void)d.insert(l, 1, str("a2"));
         },
         [](Document& d, ObjId l) {
             (void)d.insert(l, 0, str("b1"));
             (void)d.insert(l, 1, str("b2"));
         },
         {str("b1"), str("b2"), str("a1"), str("a2"), str("x")}},
        {"higher_counter_goes_first",
         [](Document& d, ObjId l) {
             (void)d.put(ObjId::root(), "pad", num(1));
             (void)d.insert(l, 1, str("fromA"));
         },
         [](Document& d, ObjId l) { (void)d.insert(l, 1, str("fromB")); },
         {str("x"), str("fromA"), str("fromB")}},
        {"insert_after_a_concurrently_deleted_element",
         [](Document& d, ObjId l) { (void)d.insert(l, 1, str("after-x")); },
         [](Document& d, ObjId l) { (void)d.delete_index(l, 0); },
         {str("after-x")}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The list is created inside the shared base change, so both replicas hold the same list
        // and the same element x.
        Pair pair([](Document& d) {
            auto l = d.put_object(ObjId::root(), "list", ObjType::List).value();
            (void)d.insert(l, 0, str("x"));
        });
        // The list id is looked up separately on each replica instead of passing a's id to b.
        ObjId la = pair.a.get(ObjId::root(), "list")->object;
        ObjId lb = pair.b.get(ObjId::root(), "list")->object;
        // In same_position_larger_actor_first both inserts go after x with equal counters, and
        // bb's element comes first. In runs_at_the_head_stay_together each side inserts its second
        // element after its first, so a1 a2 and b1 b2 stay together, and bb's run comes first.
        c.edit_a(pair.a, la);
        c.edit_b(pair.b, lb);
        // In higher_counter_goes_first a spends one counter on the pad put, so fromA has the
        // larger counter and comes before fromB even though actor aa is smaller.
        pair.merge_both_ways();
        // In the last case x is deleted while after-x is placed after it; after-x stays, anchored
        // to the deleted element, and is the only element left.
        EXPECT_EQ(list_values(pair.a, la), c.want);
        EXPECT_EQ(list_values(pair.b, lb), c.want);
    }
}

// Both sides insert a two-character run at index 0 of "Z"; the bb run comes first and neither run
// is split up, giving "bbaaZ".
TEST(Document, ConcurrentTextAtTheHeadKeepsEachRunTogether) {
    Pair pair([](Document& d) {
        auto t = d.put_object(ObjId::root(), "t", ObjType::Text).value();
        (void)d.splice_text(t, 0, 0, "Z");
    });
    // The text id is read from a and also used on b, which works here because b is a fork of a.
    ObjId t = pair.a.get(ObjId::root(), "t")->object;
    ASSERT_TRUE(pair.a.splice_text(t, 0, 0, "aa").has_value());
    ASSERT_TRUE(pair.b.splice_text(t, 0, 0, "bb").has_value());
    pair.merge_both_ways();
    EXPECT_EQ(pair.a.text(t), "bbaaZ");
    EXPECT_EQ(pair.b.text(t), "bbaaZ");
}

// Concurrent increments of a counter add up, 0 + 5 + 7 = 12. A later plain put replaces the
// counter with an int, after which increment fails.
TEST(Document, CountersAddConcurrentIncrementsAndEndOnOverwrite) {
    Pair pair([](Document& d) { (void)d.put(ObjId::root(), "cnt", ScalarValue(Counter{0})); });
    ASSERT_TRUE(pair.a.increment(ObjId::root(), "cnt", 5).has_value());
    ASSERT_TRUE(pair.b.increment(ObjId::root(), "cnt", 7).has_value());
    pair.merge_both_ways();
    EXPECT_EQ(pair.a.get(ObjId::root(), "cnt")->scalar, ScalarValue(Counter{12}));
    EXPECT_EQ(pair.b.get(ObjId::root(), "cnt")->scalar, ScalarValue(Counter{12}));

    // num(100) is an int, not a Counter, so the key stops being a counter.
    ASSERT_TRUE(pair.a.put(ObjId::root(), "cnt", num(100)).has_value());
    EXPECT_EQ(pair.a.get(ObjId::root(), "cnt")->scalar, num(100));
    auto not_counter = pair.a.increment(ObjId::root(), "cnt", 1);
    ASSERT_TRUE(not_counter.is_error());
    EXPECT_EQ(not_counter.error().kind, ErrorKind::NotACounter);
}

// a writes Counter{10} at a higher counter than b's string, so the counter wins but both values
// stay as a conflict. An increment from a, which has seen both, succeeds the two of them and
// leaves one value, 10 + 5 = 15.
TEST(Document, IncrementingAConflictedCounterHidesTheOtherValues) {
    Pair pair([](Document& d) { (void)d.put(ObjId::root(), "k", num(0)); });
    (void)pair.a.put(ObjId::root(), "pad", num(0));
    (void)pair.a.put(ObjId::root(), "k", ScalarValue(Counter{10}));
    (void)pair.b.put(ObjId::root(), "k", str("text"));
    pair.merge_both_ways();
    // The conflict must be visible before the increment, or the test would not show the increment
    // removing it.
    ASSERT_EQ(pair.a.get_all(ObjId::root(), "k").size(), 2u);
    ASSERT_TRUE(pair.a.increment(ObjId::root(), "k", 5).has_value());
    pair.merge_both_ways();
    for (Document* d : {&pair.a, &pair.b})
        EXPECT_EQ(d->get_all(ObjId::root(), "k"), std::vector<Value>{Value::of(Counter{15})});
}

// The text "a😀b" measures 3 code points, 4 UTF-16 units (the emoji is a surrogate pair) and 6
// UTF-8 bytes (1 + 4 + 1). A position that falls inside the emoji, such as UTF-16 2 or UTF-8 3,
// inserts after it, the same as UTF-16 3 or UTF-8 5.
TEST(Document, TextPositionsInEachUnit) {
    const struct {
        const char* name;
        TextUnit unit;
        size_t position;
        size_t length;
        const char* want;
    } cases[] = {
        {"code_points_after_emoji", TextUnit::CodePoint, 2, 3, "a😀Xb"},
        {"utf16_after_emoji", TextUnit::Utf16, 3, 4, "a😀Xb"},
        {"utf16_inside_surrogate_pair_moves_to_its_end", TextUnit::Utf16, 2, 4, "a😀Xb"},
        {"utf8_after_emoji", TextUnit::Utf8, 5, 6, "a😀Xb"},
        {"utf8_inside_emoji_moves_to_its_end", TextUnit::Utf8, 3, 6, "a😀Xb"},
        {"start", TextUnit::Utf16, 0, 4, "Xa😀b"},
        {"end", TextUnit::Utf8, 6, 6, "a😀bX"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Each case starts from its own document so that earlier inserts cannot shift positions.
        Document d(actor("aa"));
        auto t = d.put_object(ObjId::root(), "t", ObjType::Text).value();
        ASSERT_TRUE(d.splice_text(t, 0, 0, "a😀b").has_value());
        // Length is checked in the case's own unit before the insert at a position in that unit.
        EXPECT_EQ(d.length(t, c.unit), c.length);
        ASSERT_TRUE(d.splice_text(t, c.position, 0, "X", c.unit).has_value());
        EXPECT_EQ(d.text(t), c.want);
    }
}

// In UTF-16 "a😀bc" has a at 0, the emoji at 1 and 2, b at 3 and c at 4. Position 2 falls inside
// the emoji and means position 3, so removing 1 deletes b. Starting at 1, half the emoji is enough
// to delete all of it.
TEST(Document, SplicePositionsInsideAnElementMeanItsEnd) {
    const struct {
        const char* name;
        size_t position, remove;
        const char* insert;
        const char* want;
    } cases[] = {
        {"delete_inside_pair_removes_the_next_element", 2, 1, "", "a😀c"},
        {"delete_half_an_emoji_removes_it", 1, 1, "", "abc"},
        {"insert_and_delete_inside_pair", 2, 1, "X", "a😀Xc"},
        {"delete_more_than_one_element", 2, 2, "X", "a😀X"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Document d(actor("aa"));
        auto t = d.put_object(ObjId::root(), "t", ObjType::Text).value();
        ASSERT_TRUE(d.splice_text(t, 0, 0, "a😀bc").has_value());
        // All positions and counts here are UTF-16 units, which is what lets position 2 land
        // inside the surrogate pair.
        ASSERT_TRUE(d.splice_text(t, c.position, c.remove, c.insert, TextUnit::Utf16).has_value());
        EXPECT_EQ(d.text(t), c.want);
    }
}

// A put that changes nothing records no op, but a value of another type, here uint64 1 against
// int64 1, counts as a change and records one op.
TEST(Document, WritingTheValueAlreadyThereMakesNoOp) {
    Document d(actor("aa"));
    (void)d.put(ObjId::root(), "k", num(1));
    // The commit clears the first put, so pending_ops counts only the puts below.
    d.commit();
    ASSERT_TRUE(d.put(ObjId::root(), "k", num(1)).has_value());
    EXPECT_EQ(d.pending_ops(), 0u);
    ASSERT_TRUE(d.put(ObjId::root(), "k", ScalarValue(uint64_t{1})).has_value());
    EXPECT_EQ(d.pending_ops(), 1u);

    // A conflict is resolved by writing, even the winner's value.
    Pair pair([](Document& doc) { (void)doc.put(ObjId::root(), "k", num(0)); });
    (void)pair.a.put(ObjId::root(), "k", num(1));
    (void)pair.b.put(ObjId::root(), "k", num(2));
    pair.merge_both_ways();
    ASSERT_TRUE(pair.a.put(ObjId::root(), "k", num(2)).has_value());
    EXPECT_EQ(pair.a.pending_ops(), 1u);
    EXPECT_EQ(pair.a.get_all(ObjId::root(), "k").size(), 1u);
}

TEST(Document, SpliceDeletesWholeElementsAndChecksBounds) {
    Document d(actor("aa"));
    auto t = d.put_object(ObjId::root(), "t", ObjType::Text).value();
    ASSERT_TRUE(d.splice_text(t, 0, 0, "héllo 👍🏽").has_value());
    EXPECT_EQ(d.length(t), 8u);
    EXPECT_EQ(d.length(t, TextUnit::Utf16), 10u);
    // With no unit given, positions count code points: remove 1 at 1 takes out the é.
    ASSERT_TRUE(d.splice_text(t, 1, 1, "e\u0301").has_value());
    EXPECT_EQ(d.text(t), "he\u0301llo 👍🏽");
    ASSERT_TRUE(d.splice_text(t, 7, 4, "", TextUnit::Utf16).has_value());
    EXPECT_EQ(d.text(t), "he\u0301llo ");
    // Position 100 is past the end in any unit and is refused instead of clamped.
    auto past = d.splice_text(t, 100, 0, "x");
    ASSERT_TRUE(past.is_error());
    EXPECT_EQ(past.error().kind, ErrorKind::IndexOutOfRange);
    // A lone 0xff byte is not valid UTF-8, so the splice fails with InvalidText.
    EXPECT_EQ(d.splice_text(t, 0, 0, "\xff").error().kind, ErrorKind::InvalidText);
}

// Each case calls an edit that cannot apply and checks that the kind of error tells the misuses
// apart. The list stays empty throughout, since every call fails.
TEST(Document, EditsReportMisuseAsErrors) {
    Document d(actor("aa"));
    auto list = d.put_object(ObjId::root(), "l", ObjType::List).value();
    const struct {
        const char* name;
        std::function<Result<void>()> call;
        ErrorKind want;
    } cases[] = {
        {"put_key_on_list", [&] { return d.put(list, "k", num(1)); }, ErrorKind::WrongObjectType},
        {"insert_into_map", [&] { return d.insert(ObjId::root(), 0, num(1)); }, ErrorKind::WrongObjectType},
        {"insert_past_end", [&] { return d.insert(list, 1, num(1)); }, ErrorKind::IndexOutOfRange},
        {"delete_past_end", [&] { return d.delete_index(list, 0); }, ErrorKind::IndexOutOfRange},
        {"unknown_object", [&] { return d.put(ObjId{999}, "k", num(1)); }, ErrorKind::InvalidObject},
        {"splice_list", [&] { return d.splice_text(list, 0, 0, "x"); }, ErrorKind::WrongObjectType},
        {"increment_missing", [&] { return d.increment(ObjId::root(), "nothing", 1); },
         ErrorKind::NotACounter},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = c.call();
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error().kind, c.want);
    }
}

// Map keys list in raw byte order. Uppercase Z (0x5a) sorts before a (0x61), and keys whose first
// byte is 0xef or 0xf0 sort after every ASCII key.
TEST(Document, ReadsMapsInKeyByteOrderAndListsByIndex) {
    Document d(actor("aa"));
    for (const char* key : {"txt", "\xef\xbd\xa1", "a", "Z", "\xf0\x9f\x98\x80"})
        (void)d.put(ObjId::root(), key, num(1));
    EXPECT_EQ(d.keys(ObjId::root()),
              (std::vector<std::string>{"Z", "a", "txt", "\xef\xbd\xa1", "\xf0\x9f\x98\x80"}));
    (void)d.delete_key(ObjId::root(), "a");
    // Five keys minus the deleted "a" leaves 4.
    EXPECT_EQ(d.length(ObjId::root()), 4u);

    auto list = d.put_object(ObjId::root(), "l", ObjType::List).value();
    // Inserting element i at i/2 puts each new element in the middle of the list, which mixes
    // insert positions across the list.
    for (int i = 0; i < 1000; ++i)
        ASSERT_TRUE(d.insert(list, static_cast<size_t>(i / 2), num(i)).has_value());
    // The loop runs 334 times (i = 0, 3, ..., 999) and deletes at index 0, 1, ..., 333, leaving
    // 1000 - 334 = 666 elements.
    for (int i = 0; i < 1000; i += 3)
        ASSERT_TRUE(d.delete_index(list, static_cast<size_t>(i / 3)).has_value());
    std::vector<ScalarValue> by_index;
    // Reading by index must give the same sequence as walking the elements in order.
    for (size_t i = 0; i < d.length(list); ++i) by_index.push_back(d.get(list, i)->scalar);
    EXPECT_EQ(by_index, list_values(d, list));
    // Index length is one past the end and reads as nothing.
    EXPECT_FALSE(d.get(list, d.length(list)).has_value());
}

// Builds a large sorted map and list, then forks. Edits made to the fork must not reach the
// original.
TEST(Document, LargeMapsStaySortedAndForksStayIndependent) {
    Document d(actor("aa"));
    std::vector<std::string> want;
    for (int i = 0; i < 200; ++i) {
        // 7919 shares no factor with 200, so (i * 7919) % 200 visits each of 0..199 exactly once,
        // in a scrambled order. There are 200 distinct keys, each put once.
        std::string key = "k" + std::to_string((i * 7919) % 200);
        want.push_back(key);
        ASSERT_TRUE(d.put(ObjId::root(), key, num(i)).has_value());
    }
    // Sorting as strings gives k0, k1, k10, k100, ..., which is the byte order keys() must report.
    std::sort(want.begin(), want.end());
    EXPECT_EQ(d.keys(ObjId::root()), want);
    auto list = d.put_object(ObjId::root(), "list", ObjType::List).value();
    // Each insert goes at index 0, so the last value, 299, ends up first.
    for (int i = 0; i < 300; ++i) (void)d.insert(list, 0, num(i));

    // The fork gets its own actor. Its delete, overwrite and list delete below are checked against
    // d.
    Document f = d.fork();
    (void)f.delete_key(ObjId::root(), "k5");
    (void)f.put(ObjId::root(), "k6", num(-1));
    (void)f.delete_index(list, 0);
    EXPECT_TRUE(d.get(ObjId::root(), "k5").has_value());
    EXPECT_FALSE(f.get(ObjId::root(), "k5").has_value());
    EXPECT_NE(d.get(ObjId::root(), "k6")->scalar, num(-1));
    // d still has 200 k-keys plus "list", which makes 201; the fork has deleted k5.
    EXPECT_EQ(d.length(ObjId::root()), 201u);
    EXPECT_EQ(f.length(ObjId::root()), 200u);
    EXPECT_EQ(d.length(list), 300u);
    EXPECT_EQ(f.length(list), 299u);
    EXPECT_EQ(d.get(list, 0)->scalar, num(299));
}

// Three changes from one actor each depend on the one before. Delivering them newest first makes
// them wait until the first arrives, and then all three apply in order.
TEST(Document, ChangesWaitForTheirDependencies) {
    Document source(actor("aa"));
    std::vector<Bytes> chunks;
    for (int i = 0; i < 3; ++i) {
        (void)source.put(ObjId::root(), "k", num(i));
        source.commit(CommitOptions{"", 0});
    }
    // Each commit has produced one change chunk, in commit order.
    chunks = source.all_changes();
    ASSERT_EQ(chunks.size(), 3u);

    Document target(actor("bb"));
    ASSERT_TRUE(target.apply_changes(chunks[2]).has_value());
    ASSERT_TRUE(target.apply_changes(chunks[1]).has_value());
    // Neither delivered change can apply without chunk 0, so k has no value yet.
    EXPECT_FALSE(target.get(ObjId::root(), "k").has_value());
    EXPECT_EQ(target.waiting_changes(), 2u);
    // Chunk 1's hash is known, since that change is waiting, so only chunk 0's hash is reported as
    // missing.
    auto missing = target.missing_deps();
    ASSERT_EQ(missing.size(), 1u);
    EXPECT_EQ(missing[0], decode_change(chunks[0]).value().hash);
    ASSERT_TRUE(target.apply_changes(chunks[0]).has_value());
    EXPECT_EQ(target.waiting_changes(), 0u);
    // Once all three apply, the last put, value 2, is the one visible.
    EXPECT_EQ(target.get(ObjId::root(), "k")->scalar, num(2));
    EXPECT_EQ(target.heads(), source.heads());
    EXPECT_TRUE(target.missing_deps().empty());

    // changes_since returns exactly what the other side lacks.
    std::vector<ChangeHash> first{decode_change(chunks[0]).value().hash};
    // changes_since leaves out the given change and everything it depends on, so only chunks 1 and
    // 2 come back.
    EXPECT_EQ(source.changes_since(first), (std::vector<Bytes>{chunks[1], chunks[2]}));
    EXPECT_TRUE(source.changes_since(source.heads()).empty());
}

// A change that decodes but cannot apply is refused whole, leaving the document unchanged. A
// truncated chunk fails earlier, at decoding, with another error kind.
TEST(Document, RejectsChangesThatDoNotFit) {
    Document d(actor("aa"));
    (void)d.put(ObjId::root(), "k", num(1));
    d.commit(CommitOptions{"", 0});
    Bytes chunk = d.all_changes()[0];

    // A change by another actor whose op points at an object that does not exist.
    Change bad;
    bad.actors = {actor("bb")};
    ChangeOp op;
    // The op's object names counter 42 of actor index 0, which no op in the receiving document
    // created.
    op.obj = ChangeOpId{42, 0};
    op.key_string = "x";
    op.value = num(1);
    bad.ops.push_back(op);
    Document other(actor("cc"));
    auto result = other.apply_changes(encode_change(bad).chunk);
    ASSERT_TRUE(result.is_error());
    EXPECT_EQ(result.error().kind, ErrorKind::InvalidChange);
    // The refused change leaves no trace, so key x was never written.
    EXPECT_FALSE(other.get(ObjId::root(), "x").has_value());

    // Dropping the last two bytes makes the chunk fail to decode, which is reported as BadChange,
    // not InvalidChange.
    Bytes truncated(chunk.begin(), chunk.end() - 2);
    EXPECT_EQ(other.apply_changes(truncated).error().kind, ErrorKind::BadChange);
    // Applying the same change twice is harmless.
    ASSERT_TRUE(other.apply_changes(chunk).has_value());
    // The second copy has the same hash and is accepted without applying its op again, so the
    // heads still match d's.
    ASSERT_TRUE(other.apply_changes(chunk).has_value());
    EXPECT_EQ(other.heads(), d.heads());
}

// An empty document saves to a fixed 14-byte sequence, which is compared byte for byte. Loading it
// gives no heads, and loading zero bytes also succeeds.
TEST(DocumentStorage, EmptyDocumentIsTheKnownFourteenBytes) {
    Document d(actor("aa"));
    EXPECT_EQ(d.save(),
              (Bytes{0x85, 0x6f, 0x4a, 0x83, 0xb8, 0x1a, 0x95, 0x44, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}));
    auto loaded = Document::load(d.save());
    ASSERT_TRUE(loaded.has_value());
    EXPECT_TRUE(loaded.value().heads().empty());
    EXPECT_TRUE(Document::load({}).has_value());
}

// A save must keep text, counters, heads and changes still waiting for dependencies, and saving
// again must reproduce the same bytes. Several blocks below also cover loads of concatenated
// chunks and large or sparse histories.
TEST(DocumentStorage, SaveLoadKeepsValuesHeadsAndWaitingChanges) {
    Document d(actor("aa"));
    auto t = d.put_object(ObjId::root(), "t", ObjType::Text).value();
    (void)d.splice_text(t, 0, 0, std::string(400, 'x') + "héllo");
    (void)d.splice_text(t, 10, 100, "");
    (void)d.put(ObjId::root(), "c", ScalarValue(Counter{1}));
    // The text is 400 x's plus "héllo", 405 characters; deleting 100 at position 10 leaves 305.
    d.commit(CommitOptions{"first", 7});
    (void)d.increment(ObjId::root(), "c", 4);
    d.commit();

    // A change whose dependency never arrives is kept and written after the document.
    Document other = d.fork(actor("bb"));
    (void)other.put(ObjId::root(), "k", num(1));
    other.commit();
    (void)other.put(ObjId::root(), "k", num(2));
    other.commit();
    // Only other's second change is applied here. It depends on the first, which d never gets, so
    // it stays waiting.
    ASSERT_TRUE(d.apply_changes(other.changes_since(d.heads()).back()).has_value());
    ASSERT_EQ(d.waiting_changes(), 1u);

    // Each compression setting has to round-trip, and a reload saved with the same setting must
    // repeat the exact bytes.
    for (Compression compression : {Compression::Deflate, Compression::None}) {
        Bytes saved = d.save(compression);
        auto loaded = Document::load(saved);
        ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
        EXPECT_EQ(loaded.value().text(t), d.text(t));
        // The counter went 1 + 4 = 5 over two commits.
        EXPECT_EQ(loaded.value().get(ObjId::root(), "c")->scalar, ScalarValue(Counter{5}));
        EXPECT_EQ(loaded.value().heads(), d.heads());
        // The waiting change survives the save and load and is still waiting.
        EXPECT_EQ(loaded.value().waiting_changes(), 1u);
        EXPECT_EQ(loaded.value().save(compression), saved);
    }
    // A change waiting for its dependency when the document chunk that holds both arrives
    // is applied once, and the rest of the chunk still loads.
    {
        // d's heads leave out other's two changes, so both come back; theirs[1] is the one that
        // depends on theirs[0].
        auto theirs = other.changes_since(d.heads());
        ASSERT_EQ(theirs.size(), 2u);
        Bytes file = theirs[1];
        Bytes whole = other.save();
        // The file is the dependent change chunk followed by other's whole document. The change
        // waits until the document chunk supplies its dependency, which already includes it.
        file.insert(file.end(), whole.begin(), whole.end());
        auto merged = Document::load(file);
        ASSERT_TRUE(merged.has_value()) << merged.error().message;
        EXPECT_EQ(merged.value().heads(), other.heads());
        EXPECT_EQ(merged.value().get(ObjId::root(), "k")->scalar, num(2));
        EXPECT_EQ(merged.value().waiting_changes(), 0u);
        // Re-saving gives exactly other's document, so the change was not applied twice.
        EXPECT_EQ(merged.value().save(), whole);
    }
    // A change large enough to be hashed while it is applied: loaded once, and skipped
    // when a second copy of the document follows in the same file. Its counter has more
    // successors (increments) than the save reads ops at a time.
    {
        // Builds one large commit, 30000 characters cut to 10000 plus 3000 increments of one
        // counter, and loads it from a file holding one or two copies of the saved document.
        Document big(actor("cc"));
        auto text = big.put_object(ObjId::root(), "t", ObjType::Text).value();
        (void)big.splice_text(text, 0, 0, std::string(30000, 'z'));
        (void)big.splice_text(text, 100, 20000, "");
        (void)big.put(ObjId::root(), "c", ScalarValue(Counter{0}));
        // 3000 increments of 1 give Counter{3000}, the value each reload must read.
        for (int i = 0; i < 3000; ++i) (void)big.increment(ObjId::root(), "c", 1);
        big.commit();
        Bytes once = big.save();
        Bytes twice = once;
        twice.insert(twice.end(), once.begin(), once.end());
        // Both files must load to the same state and re-save to the single copy, so the second
        // copy adds nothing.
        for (const Bytes* file : {&once, &twice}) {
            auto reloaded = Document::load(*file);
            ASSERT_TRUE(reloaded.has_value()) << reloaded.error().message;
            EXPECT_EQ(reloaded.value().heads(), big.heads());
            EXPECT_EQ(reloaded.value().text(text), big.text(text));
            EXPECT_EQ(reloaded.value().get(ObjId::root(), "c")->scalar, ScalarValue(Counter{3000}));
            EXPECT_EQ(reloaded.value().save(), once);
        }
    }
    // A document of many changes, rebuilt and hashed on a second thread ahead of the one
    // applying them: two writers, merging now and then.
    {
        // Two writers, one committing a list insert and the other a put on each of 700 rounds.
        // They merge on rounds 0, 97, ..., 679, eight times in all, so the history has many small
        // changes with mixed dependencies.
        Document a(actor("aa")), b(actor("bb"));
        auto list = a.put_object(ObjId::root(), "l", ObjType::List).value();
        a.commit();
        ASSERT_TRUE(b.merge(a).has_value());
        for (int i = 0; i < 700; ++i) {
            (void)a.insert(list, 0, num(i));
            a.commit();
            (void)b.put(ObjId::root(), "k", num(i));
            b.commit();
            if (i % 97 == 0) {
                ASSERT_TRUE(a.merge(b).has_value());
                ASSERT_TRUE(b.merge(a).has_value());
            }
        }
        // One final merge gives a every change of b, so k's last value, 699, is there.
        ASSERT_TRUE(a.merge(b).has_value());
        Bytes saved = a.save();
        auto reloaded = Document::load(saved);
        ASSERT_TRUE(reloaded.has_value()) << reloaded.error().message;
        EXPECT_EQ(reloaded.value().heads(), a.heads());
        // Every insert of a survives, so the list has 700 elements.
        EXPECT_EQ(reloaded.value().length(list), 700u);
        EXPECT_EQ(reloaded.value().get(ObjId::root(), "k")->scalar, num(699));
        EXPECT_EQ(reloaded.value().save(), saved);
    }
    // Op counters far above the number of ops (a change starting at a high counter) load
    // through the sparse path of the id index.
    {
        // An op with no obj set is a root-map put; here it starts at counter 5,000,000, far above
        // the handful of ops in the document.
        Change change;
        change.actors = {actor("dd")};
        change.start_op = 5'000'000;
        ChangeOp op;
        op.key_string = "far";
        op.value = num(7);
        change.ops.push_back(op);
        Document far(actor("aa"));
        ASSERT_TRUE(far.apply_changes(encode_change(change).chunk).has_value());
        (void)far.put(ObjId::root(), "near", num(8));
        far.commit();
        Bytes saved = far.save();
        auto reloaded = Document::load(saved);
        ASSERT_TRUE(reloaded.has_value()) << reloaded.error().message;
        EXPECT_EQ(reloaded.value().get(ObjId::root(), "far")->scalar, num(7));
        EXPECT_EQ(reloaded.value().heads(), far.heads());
        EXPECT_EQ(reloaded.value().save(), saved);
    }
    // Appending the changes made since a save gives a file that loads to the latest state.
    Bytes snapshot = d.save();
    auto before = d.heads();
    (void)d.put(ObjId::root(), "later", num(3));
    d.commit();
    // Adding the chunks of changes_since to the saved bytes gives a file that load reads as
    // document plus changes.
    for (const auto& chunk : d.changes_since(before))
        snapshot.insert(snapshot.end(), chunk.begin(), chunk.end());
    auto loaded = Document::load(snapshot);
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    EXPECT_EQ(loaded.value().get(ObjId::root(), "later")->scalar, num(3));
    EXPECT_EQ(loaded.value().heads(), d.heads());
}

// A file kept as one save() followed by save_incremental() outputs, appended after each
// round of edits, loads to the document as it was at the last save.
TEST(DocumentStorage, IncrementalSavesAppendOnlyWhatIsNew) {
    const struct {
        const char* name;
        std::function<void(Document& doc, Document& peer)> edit;
        bool expect_new_bytes;
    } rounds[] = {
        {"local_edits",
         [](Document& d, Document&) {
             auto t = d.put_object(ObjId::root(), "t", ObjType::Text).value();
             (void)d.splice_text(t, 0, 0, "hello");
             d.commit();
             (void)d.put(ObjId::root(), "n", num(1));
         },
         true},
        {"nothing_changed", [](Document&, Document&) {}, false},
        {"uncommitted_edits_are_committed",
         [](Document& d, Document&) { (void)d.put(ObjId::root(), "n", num(2)); }, true},
        {"applied_remote_changes",
         [](Document& d, Document& peer) {
             (void)peer.put(ObjId::root(), "peer", str("p1"));
             peer.commit();
             ASSERT_TRUE(d.merge(peer).has_value());
         },
         true},
        {"concurrent_edits_merged",
         [](Document& d, Document& peer) {
             (void)peer.put(ObjId::root(), "n", num(30));
             peer.commit();
             (void)d.put(ObjId::root(), "n", num(20));
             d.commit();
             ASSERT_TRUE(d.merge(peer).has_value());
         },
         true},
        {"change_waiting_for_its_dependency_is_not_written_yet",
         [](Document& d, Document& peer) {
             (void)peer.put(ObjId::root(), "w", num(1));
             peer.commit();
             (void)peer.put(ObjId::root(), "w", num(2));
             peer.commit();
             ASSERT_TRUE(d.apply_changes(peer.changes_since(d.heads()).back()).has_value());
             ASSERT_EQ(d.waiting_changes(), 1u);
         },
         false},
        {"dependency_arrives_and_both_are_written",
         [](Document& d, Document& peer) { ASSERT_TRUE(d.merge(peer).has_value()); }, true},
    };

    Document doc(actor("aa"));
    Document peer(actor("bb"));
    (void)doc.put(ObjId::root(), "base", num(0));
    Bytes file = doc.save();
    for (const auto& round : rounds) {
        SCOPED_TRACE(round.name);
        round.edit(doc, peer);
        // The first round's loaded keys must include "base", so the initial save already carries
        // that put.
        Bytes increment = doc.save_incremental();
        EXPECT_EQ(!increment.empty(), round.expect_new_bytes);
        file.insert(file.end(), increment.begin(), increment.end());
        // Calling it again right away must return nothing, since everything new has just been
        // written.
        EXPECT_TRUE(doc.save_incremental().empty()) << "a second call repeats nothing";

        auto loaded = Document::load(file);
        ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
        EXPECT_EQ(loaded.value().heads(), doc.heads());
        // Checking all_changes as well as heads shows that the appended file holds the same set of
        // changes, not only the same tips.
        EXPECT_EQ(loaded.value().all_changes(), doc.all_changes());
        EXPECT_EQ(loaded.value().keys(ObjId::root()), doc.keys(ObjId::root()));
    }
    // A loaded document's increments hold only what came after the load.
    auto reopened = Document::load(file);
    ASSERT_TRUE(reopened.has_value());
    // Right after a load nothing counts as new yet.
    EXPECT_TRUE(reopened.value().save_incremental().empty());
    (void)reopened.value().put(ObjId::root(), "after_load", num(5));
    Bytes tail = reopened.value().save_incremental();
    // The one new change is the first (and only) result of changes_since at doc's heads, and the
    // increment must be exactly that chunk.
    EXPECT_EQ(tail, reopened.value().changes_since(doc.heads()).front());
    file.insert(file.end(), tail.begin(), tail.end());
    auto again = Document::load(file);
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(again.value().get(ObjId::root(), "after_load")->scalar, num(5));
}

// Extra bytes after a change's columns are inside its hash: a save must carry them, or
// the reloaded change would hash differently.
TEST(DocumentStorage, KeepsTheExtraBytesOfChangesAcrossSaveAndLoad) {
    Change change;
    change.actors = {actor("bb")};
    ChangeOp op;
    op.key_string = "k";
    op.value = num(1);
    change.ops.push_back(op);
    // These bytes are part of what the change hash covers.
    change.extra = {0x01, 0x03, 0xc0, 0xff, 0xee};
    EncodedChange encoded = encode_change(change);
    Document d(actor("aa"));
    ASSERT_TRUE(d.apply_changes(encoded.chunk).has_value());
    (void)d.put(ObjId::root(), "after", num(2));
    d.commit();
    auto loaded = Document::load(d.save());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    EXPECT_EQ(loaded.value().heads(), d.heads());
    // change_chunk by hash must give back the same bytes that were encoded, extra bytes included.
    EXPECT_EQ(loaded.value().change_chunk(encoded.hash), encoded.chunk);
}

// Five corrupted or incomplete files must each fail to load.
TEST(DocumentStorage, RejectsDamagedFiles) {
    Document d(actor("aa"));
    (void)d.put(ObjId::root(), "k", num(1));
    Bytes good = d.save();
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"checksum",
         [&] {
             Bytes b = good;
             // Flips the lowest bit of byte 5, a byte that the case name ties to the checksum.
             b[5] ^= 1;
             return b;
         }()},
        {"content",
         [&] {
             Bytes b = good;
             // Flips one bit three bytes from the end, inside the chunk's content.
             b[b.size() - 3] ^= 0x10;
             return b;
         }()},
        {"truncated", Bytes(good.begin(), good.end() - 1)},
        {"trailing_zero",
         [&] {
             Bytes b = good;
             // One trailing zero byte after a valid chunk is refused, not ignored.
             b.push_back(0);
             return b;
         }()},
        {"change_without_its_dependency",
         [&] {
             (void)d.put(ObjId::root(), "k", num(2));
             d.commit();
             // The last change depends on the earlier one, and the file carries only this change,
             // so its dependency can never arrive.
             return d.all_changes().back();
         }()},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Document::load(c.bytes).is_error());
    }
}

// Document chunks whose columns decode but whose ops cannot be applied as written.
TEST(DocumentStorage, RefusesDocumentOpsThatDoNotFit) {
    // Wraps the ops in a one-actor document chunk with a single change whose max_op is the number
    // of ops, so that op counters 1..n fit in it.
    auto document_with = [](std::vector<DocumentOp> ops) {
        DocumentChunk chunk;
        chunk.actors = {actor("aa")};
        DocumentChange change;
        change.seq = 1;
        change.max_op = ops.size();
        chunk.changes = {change};
        chunk.ops = std::move(ops);
        return encode_document(chunk);
    };
    DocumentOp make_list;
    // Counter 1 of actor index 0 makes a list under root key "list".
    make_list.id = {1, 0};
    make_list.key_string = "list";
    make_list.action = Action::MakeList;
    DocumentOp element;
    element.id = {2, 0};
    // An element inserted into the list made by make_list, with no elem set, so it goes at the
    // head.
    element.obj = ChangeOpId{1, 0};
    element.insert = true;
    element.value = num(1);
    DocumentOp insert_at_key;
    insert_at_key.id = {1, 0};
    insert_at_key.key_string = "k";
    // insert is set on an op that targets a map key, a combination that cannot apply.
    insert_at_key.insert = true;
    insert_at_key.value = num(1);
    DocumentOp element_in_map = element;
    // Clearing obj makes the element target the root map, which is not a sequence.
    element_in_map.obj = std::nullopt;
    // A change large enough to be validated while it is applied, each element after the
    // one before, with element `bad` going after one that is not there.
    auto long_list_with_fault = [&](uint64_t count, uint64_t bad) {
        std::vector<DocumentOp> ops = {make_list};
        for (uint64_t i = 0; i < count; ++i) {
            DocumentOp e = element;
            e.id = {i + 2, 0};
            // The first element has no elem and goes at the head of the list, unless it is the
            // faulty one.
            if (i > 0) e.elem = ChangeOpId{i + 1, 0};
            if (i == bad) e.elem = ChangeOpId{count + 100, 0};
            ops.push_back(e);
        }
        return ops;
    };
    const struct {
        const char* name;
        std::vector<DocumentOp> ops;
    } cases[] = {
        {"insert_at_a_map_key", {insert_at_key}},
        {"element_of_the_root_map", {make_list, element_in_map}},
        {"element_after_an_element_that_is_not_there",
         {make_list,
          [&] {
              DocumentOp e = element;
              e.elem = ChangeOpId{9, 0};
              return e;
          }()}},
        {"op_past_its_changes_max_op",
         {make_list,
          [&] {
              DocumentOp e = element;
              e.id = {7, 0};
              return e;
          }()}},
        {"large_change_faulty_at_its_first_element", long_list_with_fault(30000, 0)},
        {"large_change_faulty_in_the_middle", long_list_with_fault(30000, 17000)},
        {"large_change_faulty_at_its_last_element", long_list_with_fault(30000, 29999)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(Document::load(document_with(c.ops)).is_error());
    }
    // Many changes of one op each (rebuilt on a second thread ahead of the one applying
    // them), one of them inserting after an element that is not there.
    for (uint64_t bad : {uint64_t{1}, uint64_t{600}, uint64_t{1199}}) {
        SCOPED_TRACE(bad);
        DocumentChunk chunk;
        chunk.actors = {actor("aa")};
        // Element index bad - 1 is op index bad, so the fault sits in change bad: the second
        // change, a middle one or the last.
        auto ops = long_list_with_fault(1199, bad - 1);
        for (uint64_t i = 0; i < ops.size(); ++i) {
            DocumentChange change;
            change.seq = i + 1;
            change.max_op = i + 1;
            if (i > 0) change.deps = {i - 1};
            chunk.changes.push_back(change);
        }
        chunk.ops = std::move(ops);
        EXPECT_TRUE(Document::load(encode_document(chunk)).is_error());
    }
}

// A remote change ending at UINT32_MAX is accepted, but a local op would need the next counter,
// which 32 bits cannot hold, so the put is refused and nothing is left pending.
TEST(Document, AHistoryAtTheLastOpCounterRefusesEditsInsteadOfWrapping) {
    // A change from elsewhere may legally end at the largest 32-bit counter.
    Change change;
    change.actors = {actor("bb")};
    // With one op this change starts and ends at UINT32_MAX.
    change.start_op = UINT32_MAX;
    ChangeOp op;
    op.key_string = "k";
    op.value = num(1);
    change.ops.push_back(op);
    Document d(actor("aa"));
    ASSERT_TRUE(d.apply_changes(encode_change(change).chunk).has_value());
    auto put = d.put(ObjId::root(), "x", num(1));
    ASSERT_TRUE(put.is_error());
    EXPECT_EQ(put.error().kind, ErrorKind::CounterOverflow);
    EXPECT_EQ(d.pending_ops(), 0u);
    // The refused put leaves the earlier state readable.
    EXPECT_EQ(d.get(ObjId::root(), "k")->scalar, num(1));
}

// A fork with no actor given gets an actor different from its source. Its edits stay apart until
// merged, and object ids round-trip through their string form.
TEST(Document, ForkIsIndependentAndMergesBack) {
    Document d(actor("aa"));
    auto m = d.put_object(ObjId::root(), "m", ObjType::Map).value();
    (void)d.put(m, "x", num(1));
    Document f = d.fork();
    EXPECT_NE(f.actor(), d.actor());
    (void)f.put(m, "y", num(2));
    EXPECT_FALSE(d.get(m, "y").has_value());
    ASSERT_TRUE(d.merge(f).has_value());
    EXPECT_EQ(d.get(m, "y")->scalar, num(2));
    // m was made by the first op, counter 1, so its id prints as 1@ followed by the actor hex.
    EXPECT_EQ(d.object_id_string(m), "1@" + d.actor().to_hex());
    EXPECT_EQ(d.object_from_string(d.object_id_string(m)), m);
}

// Reads by a resolved key agree with reads by text, in small maps and in maps grown past
// the small form, and a key no map ever held does not resolve.
TEST(Document, ResolvedKeysReadLikeTextKeys) {
    // Builds a one-key map and a 101-key map. find_key must resolve only texts some map has held,
    // and a read by resolved key must match a read by text in every map, including misses.
    Document d(actor("aa"));
    auto small = d.put_object(ObjId::root(), "small", ObjType::Map).value();
    auto large = d.put_object(ObjId::root(), "large", ObjType::Map).value();
    (void)d.put(small, "id", str("s"));
    for (int i = 0; i < 100; ++i) (void)d.put(large, "k" + std::to_string(i), num(i));
    (void)d.put(large, "id", str("l"));
    (void)d.delete_key(large, "k7");
    EXPECT_FALSE(d.find_key("never").has_value());
    for (const char* text : {"id", "k0", "k7", "k99", "small"}) {
        SCOPED_TRACE(text);
        auto key = d.find_key(text);
        ASSERT_TRUE(key.has_value());
        // Each key is tried in all three maps, so most reads are misses ("small" exists only in
        // the root), and misses must agree too.
        for (ObjId obj : {small, large, ObjId::root()}) {
            auto by_key = d.get_ref(obj, *key);
            auto by_text = d.get_ref(obj, text);
            ASSERT_EQ(by_key.has_value(), by_text.has_value());
            if (by_key) {
                EXPECT_EQ(by_key->to_value(), by_text->to_value());
            }
        }
    }
    EXPECT_FALSE(d.get_ref(ObjId{999}, *d.find_key("id")).has_value());
}

// Caches of derived data key on revisions: a change must reach the object and every object
// it is nested in, and nothing else; equal numbers must mean equal content.
TEST(Document, RevisionsFollowChangesUpTheTreeOnly) {
    // Nests root, lists, lists a and b, an item map in a, and text in item. Then checks which
    // revision numbers move after each kind of edit.
    Document d(actor("aa"));
    auto lists = d.put_object(ObjId::root(), "lists", ObjType::Map).value();
    auto a = d.put_object(lists, "a", ObjType::List).value();
    auto b = d.put_object(lists, "b", ObjType::List).value();
    auto item = d.insert_object(a, 0, ObjType::Map).value();
    auto text = d.put_object(item, "text", ObjType::Text).value();
    d.commit();
    // Snapshot order is root, lists, a, b, item, text; indexes 0 to 5 below refer to this order.
    auto snapshot = [&] {
        return std::vector<uint64_t>{
            d.revision(ObjId::root()), d.revision(lists), d.revision(a), d.revision(b),
            d.revision(item),          d.revision(text)};
    };
    auto before = snapshot();
    for (uint64_t r : before) EXPECT_NE(r, 0u);
    // An unknown object reports revision 0, which no object that exists has.
    EXPECT_EQ(d.revision(ObjId{999}), 0u);

    ASSERT_TRUE(d.splice_text(text, 0, 0, "hi").has_value());
    auto after = snapshot();
    // The text edit moves the text and each object it is nested in (root, lists, a, item) but not
    // b, at index 3, which is not on that path.
    for (int i : {0, 1, 2, 4, 5}) EXPECT_NE(after[i], before[i]) << i;
    EXPECT_EQ(after[3], before[3]) << "a sibling list changed";

    // A fork shares the numbers until either side edits; a merged change moves them on.
    Document f = d.fork();
    EXPECT_EQ(f.revision(a), d.revision(a));
    (void)f.insert(b, 0, num(7));
    EXPECT_NE(f.revision(b), d.revision(b));
    EXPECT_EQ(f.revision(a), d.revision(a));
    uint64_t b_before = d.revision(b);
    ASSERT_TRUE(d.merge(f).has_value());
    EXPECT_NE(d.revision(b), b_before);
    // The merged change is applied anew in d, so b gets a number of d's own, different from the
    // fork's.
    EXPECT_NE(d.revision(b), f.revision(b)) << "applied anew here, so a fresh number";

    // Deletes and counter increments count as changes too.
    uint64_t a_before = d.revision(a);
    // Deleting the item from a has to move a's revision.
    ASSERT_TRUE(d.delete_index(a, 0).has_value());
    EXPECT_NE(d.revision(a), a_before);
    ASSERT_TRUE(d.put(lists, "n", ScalarValue(Counter{1})).has_value());
    uint64_t lists_before = d.revision(lists);
    // The increment changes a value stored in lists, so lists' revision has to move.
    ASSERT_TRUE(d.increment(lists, "n", 2).has_value());
    EXPECT_NE(d.revision(lists), lists_before);
}

}  // namespace
}  // namespace automerge

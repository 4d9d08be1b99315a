// Interop with the official Automerge library: the same edits made on both sides give
// byte-identical change chunks and hashes, and changes made on either side apply on the
// other with equal values afterwards.

#include "automerge/tests/interop/script_runner.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <random>

namespace automerge::interop {
namespace {

using J = nlohmann::json;

// Thirty-two hex digits; most cases run under this actor.
const std::string actor_a = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";

// When base_actor is non-empty, the tests first run base_script in the oracle under that actor,
// then feed the resulting change chunks to both sides before script runs under actor.
struct ScriptCase {
    const char* name;
    std::string actor;
    J script;
    std::string base_actor;  // when set, base_script runs first under that actor, on both sides
    J base_script = J::array();
};

// Scalars in scripts are [type, text] pairs with the value always carried as a string; v("int",
// "7") gives ["int", "7"].
J v(const char* type, const char* text) {
    return J::array({type, text});
}

// Each script step is an op name, a path from the root made of keys and list indexes, then the
// op's arguments; commit takes a message and a time.
std::vector<ScriptCase> script_cases() {
    return {
        {"every_scalar_type", actor_a, J::parse(R"([
            ["put", [], "int", ["int", "-3"]], ["put", [], "big", ["int", "1700000000123"]],
            ["put", [], "uint", ["uint", "300"]], ["put", [], "f64", ["f64", "1.5"]],
            ["put", [], "str", ["str", "héllo"]], ["put", [], "empty", ["str", ""]],
            ["put", [], "bytes", ["bytes", "010203"]], ["put", [], "yes", ["bool", "true"]],
            ["put", [], "no", ["bool", "false"]], ["put", [], "nul", ["null", ""]],
            ["put", [], "cnt", ["counter", "10"]], ["put", [], "when", ["timestamp", "1700000000123"]],
            ["commit", "first", 1700000000]])")},
        {"nested_objects", actor_a, J::parse(R"([
            ["put_object", [], "m", "map"], ["put", ["m"], "inner", ["str", "x"]],
            ["put_object", ["m"], "list", "list"], ["insert", ["m", "list"], 0, ["int", "1"]],
            ["insert", ["m", "list"], 1, ["str", "two"]], ["insert_object", ["m", "list"], 2, "map"],
            ["put", ["m", "list", 2], "deep", ["bool", "false"]], ["insert_object", ["m", "list"], 0, "list"],
            ["insert", ["m", "list", 0], 0, ["int", "9"]], ["put_object", [], "t", "text"],
            ["splice", ["t"], 0, 0, "hi"], ["commit", "", 0],
            ["put_object", ["m", "list"], 1, "text"], ["splice", ["m", "list", 1], 0, 0, "replaced"],
            ["commit", "second", 5]])")},
        {"overwrites_and_deletes", actor_a, J::parse(R"([
            ["put", [], "k", ["int", "1"]], ["put", [], "gone", ["int", "1"]], ["put_object", [], "l", "list"],
            ["insert", ["l"], 0, ["int", "1"]], ["insert", ["l"], 1, ["int", "2"]], ["insert", ["l"], 2, ["int", "3"]],
            ["commit", "", 0],
            ["put", [], "k", ["int", "2"]], ["delete", [], "gone"], ["put", ["l"], 0, ["int", "10"]],
            ["delete", ["l"], 1], ["commit", "", 0],
            ["insert", ["l"], 1, ["int", "9"]], ["insert", ["l"], 3, ["str", "end"]], ["commit", "", 0]])")},
        {"counters", actor_a, J::parse(R"([
            ["put", [], "c", ["counter", "1"]], ["put", [], "e", ["counter", "1"]], ["put_object", [], "l", "list"],
            ["insert", ["l"], 0, ["counter", "5"]], ["commit", "", 0],
            ["increment", [], "c", 2], ["increment", [], "e", 3], ["increment", ["l"], 0, -4], ["commit", "", 0],
            ["increment", [], "c", 2], ["put", [], "c", ["int", "100"]], ["delete", [], "e"], ["commit", "", 0]])")},
        {"text_splices_in_utf16_units", actor_a, J::parse(R"([
            ["put_object", [], "t", "text"], ["splice", ["t"], 0, 0, "héllo 👍🏽 wörld"], ["commit", "", 0],
            ["splice", ["t"], 1, 1, "e\u0301"], ["splice", ["t"], 7, 4, ""], ["splice", ["t"], 0, 0, "😀"],
            ["commit", "", 0], ["splice", ["t"], 3, 2, "XY"], ["splice", ["t"], 2, 0, "in-pair"],
            ["commit", "edit", 7]])")},
        {"map_keys_in_byte_order", actor_a, J::parse(R"([
            ["put", [], "txt", ["int", "1"]], ["put", [], "｡", ["int", "2"]], ["put", [], "😀", ["int", "3"]],
            ["put", [], "Z", ["int", "4"]], ["put", [], "a", ["int", "5"]], ["put", [], "", ["int", "6"]],
            ["commit", "", 0]])")},
        {"long_runs", actor_a,
         [] {
             // Forty inserts of 7, then forty more appending 0..39, then ten deletes at index 5.
             // Those deletes remove the 7s at positions 5 to 14, which leaves 70 elements: thirty
             // 7s followed by 0..39.
             J s = J::array({J::array({"put_object", J::array(), "l", "list"})});
             for (int i = 0; i < 40; ++i)
                 s.push_back(J::array({"insert", J::array({"l"}), i, v("int", "7")}));
             for (int i = 0; i < 40; ++i)
                 s.push_back(
                     J::array({"insert", J::array({"l"}), 40 + i, v("int", std::to_string(i).c_str())}));
             for (int i = 0; i < 10; ++i) s.push_back(J::array({"delete", J::array({"l"}), 5}));
             s.push_back(J::array({"put_object", J::array(), "t", "text"}));
             s.push_back(J::array({"splice", J::array({"t"}), 0, 0, std::string(300, 'q')}));
             s.push_back(J::array({"commit", "", 0}));
             return s;
         }()},
        {"text_with_marks_and_blocks_from_the_library", std::string(32, 'b'), J::parse(R"([
            ["splice", ["t"], 3, 0, "X"], ["splice", ["t"], 1, 0, "Y"], ["splice", ["t"], 0, 0, "S"],
            ["splice", ["t"], 6, 1, ""], ["splice", ["t"], 9, 0, "E"], ["commit", "", 0]])"),
         actor_a, J::parse(R"([
            ["put_object", [], "t", "text"], ["splice", ["t"], 0, 0, "abcdef"],
            ["mark", ["t"], 1, 3, "bold", ["bool", "true"], "after"],
            ["mark", ["t"], 0, 2, "link", ["str", "https://x.y"], "both"],
            ["split_block", ["t"], 4, "paragraph"], ["commit", "", 0]])")},
        {"typing_at_mark_boundaries_for_every_expand_mode", std::string(32, 'b'),
         [] {
             // Text t<k> has one mark; type at its start (k < 4) or at its end (k >= 4).
             J s = J::array();
             // Every mark spans 1..3 with mode modes[k % 4], so t0..t3 type at the mark's start
             // and t4..t7 at its end. Each of the four expand modes is thus tried once at each
             // boundary.
             for (int k = 0; k < 8; ++k) {
                 std::string name = "t" + std::to_string(k);
                 s.push_back(J::array({"splice", J::array({name}), k < 4 ? 1 : 3, 0, "X"}));
             }
             // In pair, mark b ends at 3 with "after" and mark i starts at 3 with "before", so Y
             // lands where both may expand.
             s.push_back(J::array({"splice", J::array({"pair"}), 3, 0, "Y"}));
             s.push_back(J::array({"commit", "", 0}));
             return s;
         }(),
         actor_a,
         [] {
             // Indexed by k % 4 below, which is what pairs each text t<k> with its mode.
             const char* modes[] = {"none", "before", "after", "both"};
             J s = J::array();
             for (int k = 0; k < 8; ++k) {
                 std::string name = "t" + std::to_string(k);
                 s.push_back(J::array({"put_object", J::array(), name, "text"}));
                 s.push_back(J::array({"splice", J::array({name}), 0, 0, "abcdef"}));
                 s.push_back(
                     J::array({"mark", J::array({name}), 1, 3, "b", v("bool", "true"), modes[k % 4]}));
             }
             // An end and a start of two marks at one position, both expanding.
             s.push_back(J::array({"put_object", J::array(), "pair", "text"}));
             s.push_back(J::array({"splice", J::array({"pair"}), 0, 0, "abcdef"}));
             s.push_back(J::array({"mark", J::array({"pair"}), 1, 3, "b", v("bool", "true"), "after"}));
             s.push_back(J::array({"mark", J::array({"pair"}), 3, 5, "i", v("bool", "true"), "before"}));
             s.push_back(J::array({"commit", "", 0}));
             return s;
         }()},
        {"other_actors_sorted_in_the_change", "00aa", J::parse(R"([
            ["put", ["m"], "p", ["int", "2"]], ["insert", ["l"], 1, ["str", "r"]], ["delete", ["l"], 0],
            ["put", [], "own", ["int", "1"]], ["commit", "z edits", -5]])"),
         "ff", J::parse(R"([
            ["put_object", [], "m", "map"], ["put", ["m"], "p", ["int", "1"]], ["put_object", [], "l", "list"],
            ["insert", ["l"], 0, ["str", "q"]], ["commit", "", 0]])")},
    };
}

// SCOPED_TRACE names the failing case. An ASSERT failure returns from the whole test, so later
// cases are skipped after one.
TEST(Interop, SameEditsGiveIdenticalChangeBytesAndHashes) {
    for (const auto& c : script_cases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> base;
        if (!c.base_actor.empty()) {
            auto base_run = run_oracle(c.base_actor, {}, c.base_script);
            ASSERT_EQ(base_run.error, "");
            base = base_run.changes;
        }
        auto theirs = run_oracle(c.actor, base, c.script);
        ASSERT_EQ(theirs.error, "");

        Document ours(*ActorId::from_hex(c.actor));
        // Ours replays the same base history as the oracle, so the script's ops get the same
        // counters and predecessors on both sides.
        for (const auto& chunk : base) ASSERT_TRUE(ours.apply_changes(from_hex(chunk)).has_value());
        ASSERT_EQ(run_script(ours, c.script), "");

        // Change chunks, heads and dumped state are all compared as hex strings or JSON, in the
        // order each side reports them.
        EXPECT_EQ(hex_changes(ours), theirs.changes);
        EXPECT_EQ(hex_heads(ours), theirs.heads);
        EXPECT_EQ(dump_state(ours), theirs.state);
    }
}

TEST(Interop, ChangesFromEitherSideApplyOnTheOther) {
    for (const auto& c : script_cases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> base;
        if (!c.base_actor.empty()) base = run_oracle(c.base_actor, {}, c.base_script).changes;
        auto theirs = run_oracle(c.actor, base, c.script);
        ASSERT_EQ(theirs.error, "");

        // Theirs into ours.
        Document reader(ActorId::random());
        for (const auto& chunk : theirs.changes)
            ASSERT_TRUE(reader.apply_changes(from_hex(chunk)).has_value());
        EXPECT_EQ(dump_state(reader), theirs.state);
        EXPECT_EQ(hex_heads(reader), theirs.heads);

        // Ours into theirs.
        Document writer(*ActorId::from_hex(c.actor));
        for (const auto& chunk : base) ASSERT_TRUE(writer.apply_changes(from_hex(chunk)).has_value());
        ASSERT_EQ(run_script(writer, c.script), "");
        // An empty script makes the oracle only apply the given changes and report on them.
        auto loaded = run_oracle("cccc", hex_changes(writer), J::array());
        EXPECT_EQ(loaded.error, "");
        EXPECT_EQ(loaded.state, dump_state(writer));
        EXPECT_EQ(loaded.heads, hex_heads(writer));
    }
}

TEST(Interop, SavedDocumentsLoadOnBothSides) {
    for (const auto& c : script_cases()) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> base;
        if (!c.base_actor.empty()) base = run_oracle(c.base_actor, {}, c.base_script).changes;
        auto theirs = run_oracle(c.actor, base, c.script);
        ASSERT_EQ(theirs.error, "");

        Document ours(*ActorId::from_hex(c.actor));
        for (const auto& chunk : base) ASSERT_TRUE(ours.apply_changes(from_hex(chunk)).has_value());
        ASSERT_EQ(run_script(ours, c.script), "");
        // Same changes applied in the same order: the same document, byte for byte,
        // apart from the compressor of large columns.
        EXPECT_EQ(to_hex(ours.save(Compression::None)), theirs.save_nocompress);

        // The oracle's own save, compressed, must load on our side.
        auto loaded = Document::load(from_hex(theirs.save));
        ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
        EXPECT_EQ(dump_state(loaded.value()), theirs.state);
        EXPECT_EQ(hex_heads(loaded.value()), theirs.heads);

        // The fourth argument hands the oracle a saved document to start from, here our compressed
        // save.
        auto theirs_loaded = run_oracle("cccc", {}, J::array(), to_hex(ours.save()));
        EXPECT_EQ(theirs_loaded.error, "");
        EXPECT_EQ(theirs_loaded.state, dump_state(ours));
        EXPECT_EQ(theirs_loaded.heads, hex_heads(ours));
    }
}

// A save followed by incremental saves, written on either side, loads on the other: the
// file grows by appending and is read whole by both libraries.
TEST(Interop, IncrementalSavesLoadOnBothSides) {
    // The second script continues from the first: "héllo" is 5 UTF-16 units, so its splice at 5
    // appends " wörld".
    const J first = J::parse(R"([
        ["put_object", [], "t", "text"], ["splice", ["t"], 0, 0, "héllo"], ["put", [], "c", ["counter", "1"]],
        ["commit", "one", 1]])");
    const J second = J::parse(R"([
        ["splice", ["t"], 5, 0, " wörld"], ["increment", [], "c", 2], ["commit", "two", 2],
        ["put_object", [], "l", "list"], ["insert", ["l"], 0, ["str", "x"]], ["commit", "", 3]])");

    // Ours writes the file; the library loads it.
    Document ours(*ActorId::from_hex(actor_a));
    ASSERT_EQ(run_script(ours, first), "");
    Bytes file = ours.save();
    ASSERT_EQ(run_script(ours, second), "");
    Bytes increment = ours.save_incremental();
    // The incremental bytes are appended to the earlier save to form one file, which the oracle
    // must read whole.
    file.insert(file.end(), increment.begin(), increment.end());
    auto theirs_loaded = run_oracle(std::string(32, 'c'), {}, J::array(), to_hex(file));
    ASSERT_EQ(theirs_loaded.error, "");
    EXPECT_EQ(theirs_loaded.state, dump_state(ours));
    EXPECT_EQ(theirs_loaded.heads, hex_heads(ours));

    // The library writes the file (its save, then its saveIncremental after more edits);
    // ours loads it.
    auto theirs_first = run_oracle(actor_a, {}, first);
    ASSERT_EQ(theirs_first.error, "");
    // The oracle starts from its own first save, so its incremental save is taken after the second
    // script.
    auto theirs_second = run_oracle(actor_a, {}, second, theirs_first.save);
    ASSERT_EQ(theirs_second.error, "");
    ASSERT_FALSE(theirs_second.save_incremental.empty());
    // Concatenating hex strings concatenates the bytes, since each byte is two hex digits.
    auto loaded = Document::load(from_hex(theirs_first.save + theirs_second.save_incremental));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    EXPECT_EQ(dump_state(loaded.value()), theirs_second.state);
    EXPECT_EQ(hex_heads(loaded.value()), theirs_second.heads);
}

TEST(Interop, ConcurrentEditsOnBothSidesConverge) {
    // A shared base, then the official library (actor bb) and our document (actor cc) edit
    // the same keys, list positions, counter and text concurrently, and swap changes.
    J base_script = J::parse(R"([
        ["put", [], "k", ["int", "0"]], ["put", [], "cnt", ["counter", "0"]], ["put", [], "gone", ["int", "1"]],
        ["put_object", [], "l", "list"], ["insert", ["l"], 0, ["str", "x"]], ["put_object", [], "t", "text"],
        ["splice", ["t"], 0, 0, "Z"], ["commit", "", 0]])");
    J edits = J::parse(R"([
        ["put", [], "k", ["int", "1"]], ["increment", [], "cnt", 5], ["insert", ["l"], 1, ["str", "mine"]],
        ["splice", ["t"], 0, 0, "ab"], ["put", ["l"], 0, ["str", "x2"]], ["commit", "", 0]])");
    J their_edits = J::parse(R"([
        ["put", [], "k", ["int", "2"]], ["increment", [], "cnt", 7], ["insert", ["l"], 1, ["str", "theirs"]],
        ["splice", ["t"], 0, 0, "cd"], ["delete", [], "gone"], ["put", ["l"], 0, ["str", "x3"]],
        ["commit", "", 0]])");
    // Both sides branch from this base written by actor_a, so their edits are concurrent.
    auto base = run_oracle(actor_a, {}, base_script);
    ASSERT_EQ(base.error, "");
    auto theirs = run_oracle(std::string(32, 'b'), base.changes, their_edits);
    ASSERT_EQ(theirs.error, "");

    Document ours(*ActorId::from_hex(std::string(32, 'c')));
    for (const auto& chunk : base.changes) ASSERT_TRUE(ours.apply_changes(from_hex(chunk)).has_value());
    ASSERT_EQ(run_script(ours, edits), "");
    // Captured before the oracle's changes are applied, so this list lacks their edits.
    std::vector<std::string> our_changes = hex_changes(ours);

    for (const auto& chunk : theirs.changes) ASSERT_TRUE(ours.apply_changes(from_hex(chunk)).has_value());
    auto merged = run_oracle(std::string(32, 'd'), theirs.changes, J::array());
    std::vector<std::string> all = theirs.changes;
    all.insert(all.end(), our_changes.begin(), our_changes.end());
    // The oracle applies their changes first and ours after, while our document merged in the
    // opposite order; equal state and heads show the merge does not depend on order.
    merged = run_oracle(std::string(32, 'd'), all, J::array());
    ASSERT_EQ(merged.error, "");
    EXPECT_EQ(dump_state(ours), merged.state);
    EXPECT_EQ(hex_heads(ours), merged.heads);

    // Our save of the merged document, concurrent ops and tombstones included, is read
    // the same way by the library (it trusts the op order without checking it).
    auto reloaded = run_oracle(std::string(32, 'e'), {}, J::array(), to_hex(ours.save()));
    ASSERT_EQ(reloaded.error, "");
    EXPECT_EQ(reloaded.state, merged.state);
    EXPECT_EQ(reloaded.heads, merged.heads);
}

}  // namespace
}  // namespace automerge::interop

namespace automerge::interop {
namespace {

// Every object reachable from the root, with its path.
void collect(const Document& doc, ObjId obj, const J& path, std::vector<std::pair<ObjId, J>>& out) {
    out.emplace_back(obj, path);
    // Lists extend the path with a numeric index and other objects with a string key, matching
    // script paths such as ["m", "list", 2]. The walk is depth-first with the parent pushed first,
    // so out[0] is always the root.
    if (doc.object_type(obj) == ObjType::List) {
        doc.for_each_element(obj, [&](size_t index, const Value& v) {
            if (!v.is_object()) return;
            J child = path;
            child.push_back(index);
            collect(doc, v.object, child, out);
        });
    } else {
        doc.for_each_entry(obj, [&](std::string_view key, const Value& v) {
            if (!v.is_object()) return;
            J child = path;
            child.push_back(std::string(key));
            collect(doc, v.object, child, out);
        });
    }
}

// Draws from a seeded 64-bit Mersenne Twister. Given the same seed and the same sequence of
// document states, it yields the same steps.
class ScriptMaker {
  public:
    explicit ScriptMaker(uint64_t seed) : m_random(seed) {}
    // Returns a value in 0..n-1; n must be at least 1, and every caller here passes a positive
    // bound.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(m_random); }

    J value() {
        switch (pick(9)) {
            case 0:
                // pick(2000) - 1000 gives -1000..999.
                return v("int", std::to_string(static_cast<int64_t>(pick(2000)) - 1000).c_str());
            case 1:
                return v("uint", std::to_string(pick(100000)).c_str());
            case 2:
                // Multiples of 1/8 from 0 to 7.875; all are exact binary fractions, so to_string
                // renders them without rounding.
                return v("f64", std::to_string(pick(64) / 8.0).c_str());
            case 3:
                // One letter repeated 0 to 19 times, so empty strings occur too.
                return v("str", std::string(pick(20), static_cast<char>('a' + pick(26))).c_str());
            case 4:
                return v("bool", pick(2) ? "true" : "false");
            case 5:
                return v("null", "");
            case 6:
                return v("counter", std::to_string(pick(50)).c_str());
            case 7:
                return v("timestamp", std::to_string(1700000000000 + pick(100000)).c_str());
            default:
                return v("bytes", "00ff10");
        }
    }
    std::string text() {
        static const char* pieces[] = {"a", "bc", "é", "😀", "👍🏽", " ", "\n", "ü"};
        std::string out;
        // Joins one to four pieces, mixing ASCII, two-byte letters, a surrogate-pair emoji and an
        // emoji with a modifier.
        for (size_t n = 1 + pick(4); n > 0; --n) out += pieces[pick(8)];
        return out;
    }

    // One random step valid for `doc`; applied to doc by the caller.
    J step(const Document& doc) {
        std::vector<std::pair<ObjId, J>> objects;
        collect(doc, ObjId::root(), J::array(), objects);
        // Objects are collected afresh on every call, so objects created by earlier steps can be
        // chosen. The list is never empty because it always holds the root.
        auto [obj, path] = objects[pick(objects.size())];
        const char* kinds[] = {"map", "list", "text"};
        switch (*doc.object_type(obj)) {
            case ObjType::Map:
            case ObjType::Table: {
                // Keys come only from "a" to "e", so repeated puts overwrite and delete the same
                // few keys.
                std::string key(1, static_cast<char>('a' + pick(5)));
                auto current = doc.get(obj, key);
                if (current && std::holds_alternative<Counter>(current->scalar) && pick(2))
                    return J::array({"increment", path, key, static_cast<int64_t>(pick(20)) - 5});
                // Deletes are drawn only for keys that currently exist.
                if (current && pick(4) == 0) return J::array({"delete", path, key});
                // A new nested object is made only while the path is shorter than 3, which keeps
                // the nesting depth bounded.
                if (pick(4) == 0 && path.size() < 3)
                    return J::array({"put_object", path, key, kinds[pick(3)]});
                return J::array({"put", path, key, value()});
            }
            case ObjType::List: {
                size_t length = doc.length(obj);
                // The index stays in 0..length-1, and this branch runs only for non-empty lists.
                if (length > 0 && pick(4) == 0) return J::array({"delete", path, pick(length)});
                if (length > 0 && pick(4) == 0) {
                    size_t index = pick(length);
                    auto current = doc.get(obj, index);
                    if (std::holds_alternative<Counter>(current->scalar))
                        return J::array({"increment", path, index, 2});
                    return J::array({"put", path, index, value()});
                }
                if (pick(6) == 0 && path.size() < 3)
                    return J::array({"insert_object", path, pick(length + 1), kinds[pick(3)]});
                return J::array({"insert", path, pick(length + 1), value()});
            }
            case ObjType::Text: {
                // Script splice positions count UTF-16 units, so the length is measured in them
                // too.
                size_t length = doc.length(obj, TextUnit::Utf16);
                size_t position = pick(length + 1);
                // The removal count is 1..min(4, length - position) and only when position <
                // length, so it never runs past the end. For example, length 5 and position 3
                // remove one or two units.
                size_t remove =
                    position < length && pick(3) == 0 ? 1 + pick(std::min<size_t>(4, length - position)) : 0;
                // One splice in five inserts nothing, giving pure deletes or empty splices.
                return J::array({"splice", path, position, remove, pick(5) ? text() : ""});
            }
        }
        // Reached only if the object type matches none of the cases above.
        return J::array({"commit", "", 0});
    }

  private:
    std::mt19937_64 m_random;
};

TEST(Interop, RandomEditScriptsGiveIdenticalChangesAndSaves) {
    // Each seed builds a 200-step script. Every step is run on ours at once, so the next step is
    // drawn against the current document.
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ScriptMaker maker(seed);
        Document ours(*ActorId::from_hex(actor_a));
        J script = J::array();
        for (int i = 0; i < 200; ++i) {
            J step = maker.step(ours);
            J one = J::array({step});
            ASSERT_EQ(run_script(ours, one), "") << step.dump();
            script.push_back(step);
            // About one step in six is followed by a commit, with message "note" a third of the
            // time and a time of 0..999.
            if (maker.pick(6) == 0) {
                J commit =
                    J::array({"commit", maker.pick(3) ? "" : "note", static_cast<int64_t>(maker.pick(1000))});
                ASSERT_EQ(run_script(ours, J::array({commit})), "");
                script.push_back(commit);
            }
        }
        // The final commit puts every pending op into a change before the two sides are compared.
        script.push_back(J::array({"commit", "", 0}));
        ASSERT_EQ(run_script(ours, J::array({script.back()})), "");

        // The oracle runs the whole script in one go and must match what ours built step by step.
        auto theirs = run_oracle(actor_a, {}, script);
        ASSERT_EQ(theirs.error, "");
        // With the debug variable set, each seed's change lists and script are written to files
        // for offline comparison.
        if (std::getenv("ORVU_DEBUG_DUMP")) {
            std::ofstream(std::string("/tmp/rnd_ours_") + std::to_string(seed))
                << J(hex_changes(ours)).dump();
            std::ofstream(std::string("/tmp/rnd_theirs_") + std::to_string(seed)) << J(theirs.changes).dump();
            std::ofstream(std::string("/tmp/rnd_script_") + std::to_string(seed)) << script.dump();
        }
        EXPECT_EQ(hex_changes(ours), theirs.changes);
        EXPECT_EQ(dump_state(ours), theirs.state);
        EXPECT_EQ(to_hex(ours.save(Compression::None)), theirs.save_nocompress);
    }
}

// A document large enough to be saved on two threads (thousands of maps, texts and lists,
// with updated keys and elements, deletes and counters) saves to the library's bytes.
TEST(Interop, LargeDocumentsSaveToTheLibrarysBytes) {
    J script = J::array();
    auto step = [&](J s) { script.push_back(std::move(s)); };
    for (int i = 0; i < 800; ++i) {
        const std::string n = std::to_string(i);
        step(J::array({"put_object", J::array(), "m" + n, "map"}));
        // Keys are written out of order; then "a" is overwritten and "e" deleted, so each map
        // keeps updated and deleted entries.
        for (const char* key : {"b", "a", "e", "c", "d"})
            step(J::array({"put", J::array({"m" + n}), key, v("str", (key + n).c_str())}));
        step(J::array({"put", J::array({"m" + n}), "a", v("int", n.c_str())}));
        step(J::array({"delete", J::array({"m" + n}), "e"}));
        step(J::array({"put_object", J::array(), "t" + n, "text"}));
        step(J::array({"splice", J::array({"t" + n}), 0, 0, "hello wörld 😀 " + n}));
        // Removes two units at position 2, the "ll" of "hello".
        step(J::array({"splice", J::array({"t" + n}), 2, 2, ""}));
        step(J::array({"put_object", J::array(), "l" + n, "list"}));
        for (int k = 0; k < 4; ++k) step(J::array({"insert", J::array({"l" + n}), k, v("uint", n.c_str())}));
        step(J::array({"put", J::array({"l" + n}), 1, v("f64", "0.5")}));
        // The counter is inserted at the front and then incremented, which shifts the four uints
        // and the f64 update behind it.
        step(J::array({"insert", J::array({"l" + n}), 0, v("counter", "3")}));
        step(J::array({"increment", J::array({"l" + n}), 0, 2}));
        // Commits after every 20 objects, 40 in all, plus the final one.
        if (i % 20 == 19) step(J::array({"commit", "", static_cast<int64_t>(i)}));
    }
    step(J::array({"commit", "", 0}));
    Document ours(*ActorId::from_hex(actor_a));
    ASSERT_EQ(run_script(ours, script), "");
    // Guards that the script really reaches the size the test relies on.
    ASSERT_GT(ours.op_set().op_count(), 25000u);
    auto theirs = run_oracle(actor_a, {}, script);
    ASSERT_EQ(theirs.error, "");
    EXPECT_EQ(to_hex(ours.save(Compression::None)), theirs.save_nocompress);
    auto loaded = Document::load(ours.save());
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    EXPECT_EQ(dump_state(loaded.value()), theirs.state);
}

// One text holding nearly every row, typed in pieces all over it with deletes: the two
// threads meet inside it.
TEST(Interop, ALargeTextSavesToTheLibrarysBytes) {
    Document ours(*ActorId::from_hex(actor_a));
    J script = J::array({J::array({"put_object", J::array(), "t", "text"})});
    ASSERT_EQ(run_script(ours, script), "");
    // The text's object id is needed to measure its UTF-16 length before each step.
    const ObjId text = ours.get(ObjId::root(), "t")->object;
    const char* pieces[] = {"abc", "dé", "fgh ", "ü\n"};
    for (size_t i = 0; i < 7000; ++i) {
        const size_t length = ours.length(text, TextUnit::Utf16);
        // Multiplying by 7919 scatters the positions. At i = 1 the text holds "abc" (length 3),
        // and 7919 % 4 = 3 appends "dé" at the end.
        const size_t position = (i * 7919) % (length + 1);
        // Every fifth step removes up to two units, clipped to what lies after the position, so at
        // the end it removes nothing.
        const size_t remove = i % 5 == 0 ? std::min<size_t>(2, length - position) : 0;
        J step = J::array({"splice", J::array({"t"}), position, remove, pieces[i % 4]});
        ASSERT_EQ(run_script(ours, J::array({step})), "");
        script.push_back(std::move(step));
        if (i % 1000 == 999) {
            script.push_back(J::array({"commit", "", static_cast<int64_t>(i)}));
            ASSERT_EQ(run_script(ours, J::array({script.back()})), "");
        }
    }
    ASSERT_GT(ours.op_set().op_count(), 20000u);
    auto theirs = run_oracle(actor_a, {}, script);
    ASSERT_EQ(theirs.error, "");
    EXPECT_EQ(to_hex(ours.save(Compression::None)), theirs.save_nocompress);
}

// Random edits by two actors that diverge from a shared base, then edits by one of them
// after merging the other's: its changes (with predecessors from both actors, conflicts
// and concurrent inserts) must be the library's bytes too.
TEST(Interop, RandomEditsAfterAMergeGiveIdenticalChanges) {
    for (uint64_t seed = 100; seed < 106; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        ScriptMaker maker(seed);
        // Uses EXPECT rather than ASSERT, because gtest's ASSERT macros return void and this
        // lambda returns the script.
        auto random_script = [&](Document& doc, int steps) {
            J script = J::array();
            for (int i = 0; i < steps; ++i) {
                J step = maker.step(doc);
                EXPECT_EQ(run_script(doc, J::array({step})), "") << step.dump();
                script.push_back(step);
                // Commits at random or on the last step, so every script ends with everything
                // committed.
                if (maker.pick(5) == 0 || i + 1 == steps) {
                    J commit = J::array({"commit", "", static_cast<int64_t>(maker.pick(100))});
                    EXPECT_EQ(run_script(doc, J::array({commit})), "");
                    script.push_back(commit);
                }
            }
            return script;
        };
        const std::string b_actor(32, 'b'), c_actor(32, 'c');
        Document base(*ActorId::from_hex(actor_a));
        random_script(base, 60);
        std::vector<std::string> base_changes = hex_changes(base);

        // Both actors start from the same base history and then diverge.
        Document b(*ActorId::from_hex(b_actor)), c(*ActorId::from_hex(c_actor));
        for (Document* d : {&b, &c})
            for (const auto& chunk : base_changes) ASSERT_TRUE(d->apply_changes(from_hex(chunk)).has_value());
        random_script(b, 40);
        random_script(c, 40);
        // Merges c's edits into b, so b's later changes have predecessors from both actors.
        for (const auto& chunk : c.changes_since(b.heads())) ASSERT_TRUE(b.apply_changes(chunk).has_value());
        // What the library was given: everything b holds, in b's order.
        std::vector<std::string> given = hex_changes(b);
        J after = random_script(b, 60);

        // The oracle gets b's whole history and runs the post-merge script under b's actor.
        auto theirs = run_oracle(b_actor, given, after);
        ASSERT_EQ(theirs.error, "");
        // The library may apply the given changes in another (equally valid) order, so
        // compare the sets of changes; a document saved by it and loaded by us must save
        // again to its bytes.
        if (std::getenv("ORVU_DEBUG_DUMP")) {
            std::ofstream(std::string("/tmp/rnd_ours_") + std::to_string(seed)) << J(hex_changes(b)).dump();
            std::ofstream(std::string("/tmp/rnd_theirs_") + std::to_string(seed)) << J(theirs.changes).dump();
            std::ofstream(std::string("/tmp/rnd_script_") + std::to_string(seed)) << after.dump();
        }
        auto ours_sorted = hex_changes(b), theirs_sorted = theirs.changes;
        std::sort(ours_sorted.begin(), ours_sorted.end());
        std::sort(theirs_sorted.begin(), theirs_sorted.end());
        EXPECT_EQ(ours_sorted, theirs_sorted);
        EXPECT_EQ(dump_state(b), theirs.state);
        auto reloaded = Document::load(from_hex(theirs.save));
        ASSERT_TRUE(reloaded.has_value()) << reloaded.error().message;
        // Loading the oracle's save and saving it again uncompressed must reproduce its
        // uncompressed bytes.
        EXPECT_EQ(to_hex(reloaded.value().save(Compression::None)), theirs.save_nocompress);
    }
}

// Ten actors edit in rounds, each round merging its neighbour's changes: a long history
// with conflicts, concurrent inserts and deletes from many actors. Saved whole and as a
// save plus an incremental save, on either side, it loads on the other with the same
// values and heads.
TEST(Interop, ManyActorsAndALongHistoryLoadOnBothSides) {
    ScriptMaker maker(7);
    std::vector<Document> docs;
    for (int a = 0; a < 10; ++a)
        docs.emplace_back(*ActorId::from_hex(std::string(30, 'a') + "0" + char('0' + a)));
    Bytes first_save;
    std::vector<std::string> first_half;
    for (int round = 0; round < 30; ++round) {
        for (auto& doc : docs) {
            for (int i = 0; i < 4; ++i) ASSERT_EQ(run_script(doc, J::array({maker.step(doc)})), "");
            // Each actor makes one change per round with an empty message and the round as its
            // time, giving 10 × 30 = 300 changes.
            doc.commit(CommitOptions{"", round});
        }
        // Merges run in sequence around a ring, so doc 9 merges doc 0 after doc 0 has already
        // taken in doc 1.
        for (size_t a = 0; a < docs.size(); ++a)
            ASSERT_TRUE(docs[a].merge(docs[(a + 1) % docs.size()]).has_value());
        // Midway through, doc 0 takes in every other actor and is saved. That save and its change
        // list form the first half for the incremental files.
        if (round == 14) {
            for (size_t a = 1; a < docs.size(); ++a) ASSERT_TRUE(docs[0].merge(docs[a]).has_value());
            first_save = docs[0].save();
            first_half = hex_changes(docs[0]);
        }
    }
    Document& all = docs[0];
    for (size_t a = 1; a < docs.size(); ++a) ASSERT_TRUE(all.merge(docs[a]).has_value());
    // The merged graph must hold exactly the 300 changes made, none lost or duplicated.
    ASSERT_EQ(all.change_graph().size(), 300u);
    Bytes increment = all.save_incremental();
    Bytes appended = first_save;
    appended.insert(appended.end(), increment.begin(), increment.end());
    const std::string reader(32, 'f');

    // Ours writes, the library reads.
    for (const Bytes& file : {all.save(), appended}) {
        auto theirs = run_oracle(reader, {}, J::array(), to_hex(file));
        ASSERT_EQ(theirs.error, "");
        EXPECT_EQ(theirs.state, dump_state(all));
        EXPECT_EQ(theirs.heads, hex_heads(all));
    }

    // The library writes (a save of everything; a save of the first rounds followed by
    // its incremental save of the rest), ours reads.
    auto whole = run_oracle(reader, hex_changes(all), J::array());
    ASSERT_EQ(whole.error, "");
    auto first = run_oracle(reader, first_half, J::array());
    ASSERT_EQ(first.error, "");
    std::vector<std::string> rest;
    for (const auto& chunk : hex_changes(all))
        if (std::find(first_half.begin(), first_half.end(), chunk) == first_half.end()) rest.push_back(chunk);
    // The oracle starts from its save of the first half and applies the rest, so its incremental
    // save covers only that rest.
    auto second = run_oracle(reader, rest, J::array(), first.save);
    ASSERT_EQ(second.error, "");
    for (const std::string& file : {whole.save, first.save + second.save_incremental}) {
        auto loaded = Document::load(from_hex(file));
        ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
        EXPECT_EQ(dump_state(loaded.value()), whole.state);
        EXPECT_EQ(hex_heads(loaded.value()), whole.heads);
        // Also ties the oracle's view of the full history to our merged document.
        EXPECT_EQ(whole.state, dump_state(all));
    }
}

// A change whose table of other actors names an actor none of its ops refers to: a
// document chunk does not store the table, so the change could not come back from a
// save under its hash. The library fails on such a change as it applies it; ours refuses
// it and stays as it was, and still takes the change as the library wrote it.
TEST(Interop, AChangeNamingAnActorItsOpsDoNotUseIsRefusedOnBothSides) {
    auto base = run_oracle("aaaa", {}, J::parse(R"([
        ["put_object", [], "list", "list"], ["insert", ["list"], 0, ["int", "1"]], ["commit", "", 0]])"));
    ASSERT_EQ(base.error, "");
    // Actor bbbb overwrites and inserts after an element made by aaaa, so its change must list
    // aaaa as a second actor.
    auto next = run_oracle("bbbb", base.changes, J::parse(R"([
        ["put", ["list"], 0, ["int", "2"]], ["insert", ["list"], 1, ["str", "x"]], ["commit", "", 0]])"));
    ASSERT_EQ(next.error, "");
    // The oracle reports the whole history, so exactly one new chunk is expected.
    ASSERT_EQ(next.changes.size(), base.changes.size() + 1);
    const Bytes written = from_hex(next.changes.back());
    DecodedChange decoded = decode_change(written).value();
    ASSERT_EQ(decoded.change.actors.size(), 2u);  // bbbb, then aaaa
    // Appending an actor that no op uses and encoding again yields a different chunk with the same
    // ops.
    decoded.change.actors.push_back(*ActorId::from_hex("ffff"));
    const Bytes tampered = encode_change(decoded.change).chunk;

    std::vector<std::string> with_tampered = base.changes;
    with_tampered.push_back(to_hex(tampered));
    // The oracle must fail when given the altered chunk.
    EXPECT_NE(run_oracle("cccc", with_tampered, J::array()).error, "");

    Document ours(*ActorId::from_hex("cccc"));
    for (const auto& chunk : base.changes) ASSERT_TRUE(ours.apply_changes(from_hex(chunk)).has_value());
    auto refused = ours.apply_changes(tampered);
    ASSERT_TRUE(refused.is_error());
    EXPECT_EQ(refused.error().kind, ErrorKind::InvalidChange);
    // The refusal must leave the document untouched, and a save and reload must show no trace of
    // the change.
    EXPECT_EQ(hex_heads(ours), base.heads);
    auto reloaded = Document::load(ours.save());
    ASSERT_TRUE(reloaded.has_value()) << reloaded.error().message;
    EXPECT_EQ(hex_heads(reloaded.value()), base.heads);

    // The chunk exactly as the library wrote it still applies and reaches the library's heads and
    // state.
    ASSERT_TRUE(ours.apply_changes(written).has_value());
    EXPECT_EQ(hex_heads(ours), next.heads);
    EXPECT_EQ(dump_state(ours), next.state);
}

}  // namespace
}  // namespace automerge::interop

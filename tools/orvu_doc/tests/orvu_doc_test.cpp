/*
 * Tests the orvu-doc tool by calling run with string streams, checking exit status and output with
 * no separate process. The fixture builds one document under actor aabb in a fresh temp directory.
 * saved holds the full save after the first commit, and increment holds the incremental save of
 * the second. Each test writes mixes of these, damaged copies or other actors' changes to files
 * and runs commands on them.
 */
#include "tools/orvu_doc/orvu_doc.hpp"

#include "automerge/document.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>

namespace orvu_doc {
namespace {

using namespace automerge;
namespace fs = std::filesystem;

struct Outcome {
    int status;
    std::string out, err;
};

// Captures the status and whatever run wrote to out and err.
Outcome run_tool(std::vector<std::string> args) {
    std::ostringstream out, err;
    int status = run(args, out, err);
    return {status, out.str(), err.str()};
}

Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void write_bytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Appends byte strings to build multi-chunk files; saved + increment is the fixture's whole
// history.
Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// Maps inside maps, `depth` levels below the root.
Bytes deep_document(size_t depth) {
    Document d(*ActorId::from_hex("0a"));
    ObjId obj = ObjId::root();
    // Each level adds a map under key m, so depth d gives a chain whose deepest map sits at
    // recursion depth d in object_json.
    for (size_t i = 0; i < depth; ++i) obj = d.put_object(obj, "m", ObjType::Map).value();
    return d.save();
}

class OrvuDoc : public ::testing::Test {
  protected:
    void SetUp() override {
        // A random suffix keeps concurrent runs from sharing a directory.
        dir = fs::temp_directory_path() / ("orvu-doc-test-" + std::to_string(std::random_device{}()));
        fs::create_directories(dir);
        (void)doc.put(ObjId::root(), "title", ScalarValue(std::string("Hi \"there\"")));
        (void)doc.put(ObjId::root(), "n", ScalarValue(Counter{3}));
        (void)doc.put(ObjId::root(), "at", ScalarValue(Timestamp{1700000000123}));
        (void)doc.put(ObjId::root(), "raw", ScalarValue(Bytes{0xde, 0xad}));
        auto list = doc.put_object(ObjId::root(), "list", ObjType::List).value();
        (void)doc.insert(list, 0, ScalarValue(1.5));
        (void)doc.insert(list, 1, ScalarValue());
        (void)doc.insert(list, 2, ScalarValue(true));
        auto text = doc.insert_object(list, 3, ObjType::Text).value();
        (void)doc.splice_text(text, 0, 0, "héllo");
        // A message with a tab and a time of 1700000000, both checked verbatim by the log case.
        doc.commit(CommitOptions{"first\tone", 1700000000});
        // Taken before the second commit, so saved holds the first change only.
        saved = doc.save();
        (void)doc.increment(ObjId::root(), "n", 2);
        (void)doc.put(ObjId::root(), "u", ScalarValue(uint64_t{7}));
        doc.commit(CommitOptions{"", 1700000100});
        // Holds just the second change, so saved + increment loads both, and the counter shows 3 +
        // 2 = 5.
        increment = doc.save_incremental();
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path file(const std::string& name, const Bytes& bytes) {
        fs::path p = dir / name;
        write_bytes(p, bytes);
        return p;
    }

    fs::path dir;
    Document doc{*ActorId::from_hex("aabb")};
    Bytes saved, increment;
};

TEST_F(OrvuDoc, ReadsAndChecksSoundFiles) {
    std::string good = file("good", saved + increment).string();
    std::string h0 = doc.change_graph().change(0).hash.to_hex();
    std::string h1 = doc.change_graph().change(1).hash.to_hex();
    // The first change has 14 ops: five root puts, four list inserts and the five characters of
    // héllo. The second has 2, the increment and the put of u. show's keys are alphabetical.
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string out;
    } cases[] = {
        {"show",
         {"show", good},
         0,
         R"({
  "at": {
    "timestamp": 1700000000123
  },
  "list": [
    1.5,
    null,
    true,
    "héllo"
  ],
  "n": {
    "counter": 5
  },
  "raw": {
    "bytes": "dead"
  },
  "title": "Hi \"there\"",
  "u": 7
}
)"},
        {"heads", {"heads", good}, 0, h1 + "\n"},
        {"log",
         {"log", good},
         0,
         h0 + " aabb 1 1700000000 \"first\\tone\" 14\n" + h1 + " aabb 2 1700000100 \"\" 2\n"},
        {"check", {"check", good}, 0, good + ": ok, 2 changes, 1 head(s)\n"},
        {"empty_file_is_an_empty_document", {"show", file("empty", {}).string()}, 0, "{}\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = run_tool(c.args);
        EXPECT_EQ(got.status, c.status) << got.err;
        EXPECT_EQ(got.out, c.out);
    }
}

TEST_F(OrvuDoc, ReportsDamageAndMisuseWithAStatus) {
    Bytes flipped = saved;
    flipped[5] ^= 1;  // inside the checksum
    // Cutting the last three bytes leaves the chunk short, so load refuses it.
    Bytes truncated(saved.begin(), saved.end() - 3);
    Document other(*ActorId::from_hex("ccdd"));
    Document forked = doc.fork(*ActorId::from_hex("ccdd"));
    (void)forked.put(ObjId::root(), "x", ScalarValue(int64_t{1}));
    forked.commit();
    (void)forked.put(ObjId::root(), "x", ScalarValue(int64_t{2}));
    forked.commit();
    // Only the last of forked's two changes is appended. It depends on the first, which the file
    // lacks, so it waits and check reports 1 change as incomplete.
    Bytes waiting = saved + increment + forked.changes_since(doc.heads()).back();
    const struct {
        const char* name;
        std::vector<std::string> args;
        int status;
        std::string err_part;
    } cases[] = {
        {"bad_checksum", {"check", file("flipped", flipped).string()}, 1, "is damaged: checksum mismatch"},
        {"truncated_show", {"show", file("truncated", truncated).string()}, 1, "is damaged"},
        {"not_automerge", {"heads", file("text", Bytes{'h', 'i'}).string()}, 1, "is damaged"},
        {"change_waiting_for_a_missing_one",
         {"check", file("waiting", waiting).string()},
         1,
         "is incomplete: 1 change"},
        {"missing_file", {"show", (dir / "nope").string()}, 2, "cannot open"},
        {"nesting_too_deep_to_show",
         {"show", file("deep", deep_document(102)).string()},
         1,
         "deeper than 100 "},
        {"unknown_command", {"frobnicate", "x"}, 2, "usage:"},
        {"no_arguments", {}, 2, "usage:"},
        {"extra_argument", {"heads", "a", "b"}, 2, "usage:"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = run_tool(c.args);
        EXPECT_EQ(got.status, c.status);
        EXPECT_NE(got.err.find(c.err_part), std::string::npos) << got.err;
    }
    // 100 levels is the deepest chain that still shows; the 102 case above fails.
    EXPECT_EQ(run_tool({"show", file("deep_enough", deep_document(100)).string()}).status, 0);
}

TEST_F(OrvuDoc, CompactSavesWhatIsSoundWithoutTouchingTheOriginal) {
    Bytes damaged_increment = increment;
    // Flipping bits in the increment's last byte damages that chunk alone, so saved still applies.
    damaged_increment[damaged_increment.size() - 1] ^= 0x55;
    Document later = doc.fork(*ActorId::from_hex("eeff"));
    (void)later.put(ObjId::root(), "later", ScalarValue(int64_t{9}));
    Bytes later_change = later.save_incremental();
    // In the garbage case the scan skips five stray bytes, increment still applies, and the
    // unreadable bytes alone trigger the left out line.
    const struct {
        const char* name;
        Bytes input;
        std::vector<std::string> want_keys;
        size_t want_changes;
        bool reports_left_out;
    } cases[] = {
        {"save_and_increments", saved + increment, {"at", "list", "n", "raw", "title", "u"}, 2, false},
        // The damaged change is dropped; the later change depends on it and so waits.
        {"damaged_change_in_the_middle",
         saved + damaged_increment + later_change,
         {"at", "list", "n", "raw", "title"},
         1,
         true},
        {"garbage_between_chunks",
         saved + Bytes{1, 2, 3, 0x85, 0x6f} + increment,
         {"at", "list", "n", "raw", "title", "u"},
         2,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path in = file(c.name, c.input);
        auto got = run_tool({"compact", in.string()});
        ASSERT_EQ(got.status, 0) << got.err;
        // With no OUT given, the result goes to FILE.compacted and the input must stay byte for
        // byte the same.
        EXPECT_EQ(read_bytes(in), c.input) << "the original is left as it was";
        EXPECT_EQ(got.out.find("left out") != std::string::npos, c.reports_left_out) << got.out;
        fs::path out = in;
        out += ".compacted";
        auto loaded = Document::load(read_bytes(out));
        ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
        EXPECT_EQ(loaded.value().keys(ObjId::root()), c.want_keys);
        EXPECT_EQ(loaded.value().change_graph().size(), c.want_changes);
    }

    // An explicit OUT may be the file itself; a file with nothing readable is not replaced.
    fs::path in = file("in_place", saved + increment);
    // In place: the rename replaces the input, which must then hold the document's own save with
    // unchanged heads.
    ASSERT_EQ(run_tool({"compact", in.string(), in.string()}).status, 0);
    auto reloaded = Document::load(read_bytes(in));
    ASSERT_TRUE(reloaded.has_value());
    EXPECT_EQ(reloaded.value().heads(), doc.heads());
    EXPECT_EQ(read_bytes(in), reloaded.value().save());
    fs::path junk = file("junk", Bytes{'n', 'o', 'p', 'e'});
    // nope holds no readable chunk, so compact returns 1 and leaves the file as it was.
    EXPECT_EQ(run_tool({"compact", junk.string(), junk.string()}).status, 1);
    EXPECT_EQ(read_bytes(junk), (Bytes{'n', 'o', 'p', 'e'}));
}

// A change that waits in the file for one after it, and does not fit once that arrives, is
// what is left out: not the sound change that let it apply.
TEST_F(OrvuDoc, CompactCountsAChangeRefusedAfterWaitingAsTheOneLeftOut) {
    Change bad;
    // bad depends on both commits but sits before increment in the file, so it waits until
    // increment's change arrives, and is then refused.
    bad.deps = doc.heads();
    bad.actors = {*ActorId::from_hex("eeff")};
    bad.start_op = doc.change_graph().max_op() + 1;
    ChangeOp op;
    op.key_string = "title";
    op.action = Action::Delete;  // a delete of nothing
    bad.ops.push_back(op);
    const EncodedChange encoded = encode_change(bad);
    const Bytes input = saved + encoded.chunk + increment;
    fs::path in = file("waiting", input);
    auto got = run_tool({"compact", in.string()});
    ASSERT_EQ(got.status, 0) << got.err;
    // The refused change counts once as left out, and err names it by its hash.
    EXPECT_NE(got.out.find("left out 1 damaged chunk(s)"), std::string::npos) << got.out;
    EXPECT_NE(got.err.find(encoded.hash.to_hex()), std::string::npos) << got.err;
    // increment starts after saved and the bad chunk. No skip message may name that offset, since
    // increment itself applied.
    const std::string increment_at = "at byte " + std::to_string(saved.size() + encoded.chunk.size());
    EXPECT_EQ(got.err.find(increment_at), std::string::npos) << got.err;
    fs::path out = in;
    out += ".compacted";
    auto loaded = Document::load(read_bytes(out));
    ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
    // The heads match doc's, so both sound changes were kept.
    EXPECT_EQ(loaded.value().heads(), doc.heads());
}

}  // namespace
}  // namespace orvu_doc

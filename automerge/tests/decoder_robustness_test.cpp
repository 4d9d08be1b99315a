// Damaged input must give an error or a consistent document, never a crash: valid change
// and document chunks are mutated (with their checksums recomputed, so the damage
// reaches the column decoders) and fed to apply_changes and load. Whatever loads must
// save and load again to the same heads. Run under the sanitizers in CI.

#include "automerge/document.hpp"
#include "automerge/storage/columns.hpp"
#include "automerge/storage/row_budget.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <random>

namespace automerge {
namespace {

Document sample_document() {
    Document d(*ActorId::from_hex("aa"));
    auto list = d.put_object(ObjId::root(), "list", ObjType::List).value();
    auto text = d.put_object(ObjId::root(), "text", ObjType::Text).value();
    for (int i = 0; i < 6; ++i) {
        (void)d.insert(list, 0, ScalarValue(int64_t{i}));
        (void)d.splice_text(text, 0, 0, "hé😀");
        (void)d.put(ObjId::root(), "k" + std::to_string(i % 3), ScalarValue(std::string(i * 5, 'x')));
        (void)d.put(ObjId::root(), "c", ScalarValue(Counter{i}));
        (void)d.delete_index(list, 1 % d.length(list));
        d.commit(CommitOptions{i % 2 ? "note" : "", i});
    }
    Document other = d.fork(*ActorId::from_hex("bbbb"));
    (void)other.put(ObjId::root(), "k0", ScalarValue(true));
    (void)other.increment(ObjId::root(), "c", 3);
    (void)d.put(ObjId::root(), "k0", ScalarValue(2.5));
    (void)d.merge(other);
    return d;
}

Bytes mutate(const Bytes& chunk, std::mt19937_64& random) {
    // Keep the chunk type, change the contents, then frame them with a correct checksum.
    size_t header = 9;
    ByteReader reader(std::span<const uint8_t>(chunk).subspan(9));
    (void)reader.read_uleb();
    header += reader.position();
    Bytes contents(chunk.begin() + static_cast<ptrdiff_t>(header), chunk.end());
    auto pick = [&](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
    for (size_t edits = 1 + pick(3); edits > 0 && !contents.empty(); --edits) {
        size_t at = pick(contents.size());
        switch (pick(4)) {
            case 0:
                contents[at] ^= static_cast<uint8_t>(1u << pick(8));
                break;
            case 1:
                contents[at] = static_cast<uint8_t>(pick(256));
                break;
            case 2:
                contents.erase(contents.begin() + static_cast<ptrdiff_t>(at));
                break;
            default:
                contents.insert(contents.begin() + static_cast<ptrdiff_t>(at),
                                static_cast<uint8_t>(pick(256)));
        }
    }
    return make_chunk(static_cast<ChunkType>(chunk[8]), contents);
}

void check_consistent(Document& doc) {
    auto again = Document::load(doc.save());
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(again.value().heads(), doc.heads());
    (void)doc.text(ObjId{2});
    (void)doc.keys(ObjId::root());
}

TEST(DecoderRobustness, DamagedChangesAreRefusedOrApplyConsistently) {
    Document source = sample_document();
    std::vector<Bytes> changes = source.all_changes();
    std::mt19937_64 random(7);
    for (int round = 0; round < 3000; ++round) {
        Document target(*ActorId::from_hex("cc"));
        size_t damaged = random() % changes.size();
        for (size_t i = 0; i < changes.size(); ++i) {
            Bytes chunk = i == damaged ? mutate(changes[i], random) : changes[i];
            (void)target.apply_changes(chunk);
        }
        check_consistent(target);
        if (::testing::Test::HasFatalFailure()) return;
    }
}

TEST(DecoderRobustness, DamagedDocumentsAreRefusedOrLoadConsistently) {
    Document source = sample_document();
    Bytes saved = source.save(Compression::None);
    std::mt19937_64 random(11);
    size_t loaded = 0;
    for (int round = 0; round < 3000; ++round) {
        auto result = Document::load(mutate(saved, random));
        if (result.is_error()) continue;
        ++loaded;
        check_consistent(result.value());
        if (::testing::Test::HasFatalFailure()) return;
    }
    // Some damage (to values, messages, times) still loads; the rest is refused.
    EXPECT_GT(loaded, 0u);
}

// A change's table of other actors is not stored in a document chunk: loading rebuilds it
// from the actors the ops refer to. A change whose table differs could be applied but its
// saved document would no longer load, so such a change is refused before it is kept or
// queued, and the document stays as it was.
TEST(DecoderRobustness, ChangesWhoseActorTableASaveCannotRebuildAreRefused) {
    Document base(*ActorId::from_hex("aa"));
    auto list = base.put_object(ObjId::root(), "list", ObjType::List).value();
    (void)base.insert(list, 0, ScalarValue(int64_t{1}));
    base.commit();
    Document second = base.fork(*ActorId::from_hex("bbbb"));
    (void)second.insert(list, 1, ScalarValue(int64_t{2}));
    second.commit();
    // By cc, referring to ops of aa and bbbb: its other actors are [aa, bbbb].
    Document third = second.fork(*ActorId::from_hex("cc"));
    (void)third.put(list, 0, ScalarValue(int64_t{3}));
    (void)third.put(list, 1, ScalarValue(int64_t{4}));
    third.commit();
    const std::vector<Bytes> history = third.all_changes();
    ASSERT_EQ(history.size(), 3u);
    const DecodedChange last = decode_change(history[2]).value();
    ASSERT_EQ(last.change.actors.size(), 3u);

    struct Case {
        const char* name;
        std::function<void(Change&)> edit;
    };
    auto actor = [](const char* hex) { return *ActorId::from_hex(hex); };
    const Case cases[] = {
        {"an unused actor at the end", [&](Change& c) { c.actors.push_back(actor("ff")); }},
        {"the author again", [&](Change& c) { c.actors.push_back(actor("cc")); }},
        {"an actor twice", [&](Change& c) { c.actors.push_back(actor("bbbb")); }},
        {"an empty actor id", [&](Change& c) { c.actors.push_back(ActorId{}); }},
        {"the others out of order",
         [&](Change& c) {
             std::swap(c.actors[1], c.actors[2]);
             auto swap_actor = [](ChangeOpId& id) {
                 if (id.actor != 0) id.actor = 3 - id.actor;
             };
             for (ChangeOp& op : c.ops) {
                 if (op.obj) swap_actor(*op.obj);
                 if (!op.key_string) swap_actor(op.elem);
                 for (ChangeOpId& p : op.pred) swap_actor(p);
                 std::sort(op.pred.begin(), op.pred.end(), [&](ChangeOpId x, ChangeOpId y) {
                     return x.counter != y.counter ? x.counter < y.counter
                                                   : c.actors[x.actor] < c.actors[y.actor];
                 });
             }
         }},
    };
    // The table as written is kept: re-encoding the decoded change gives its bytes back.
    ASSERT_EQ(encode_change(last.change).chunk, history[2]);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Change edited = last.change;
        c.edit(edited);
        const Bytes chunk = encode_change(edited).chunk;
        ASSERT_NE(chunk, history[2]);

        Document target(actor("dd"));
        ASSERT_TRUE(target.apply_changes(history[0]).has_value());
        ASSERT_TRUE(target.apply_changes(history[1]).has_value());
        const auto heads = target.heads();
        auto applied = target.apply_changes(chunk);
        ASSERT_TRUE(applied.is_error());
        EXPECT_EQ(applied.error().kind, ErrorKind::InvalidChange);
        EXPECT_EQ(target.heads(), heads);
        EXPECT_EQ(target.waiting_changes(), 0u);
        check_consistent(target);

        // Nor may it wait for its dependencies, or arrive inside a file.
        Document early(actor("dd"));
        EXPECT_TRUE(early.apply_changes(chunk).is_error());
        EXPECT_EQ(early.waiting_changes(), 0u);
        Bytes file = second.save();
        file.insert(file.end(), chunk.begin(), chunk.end());
        EXPECT_TRUE(Document::load(file).is_error());

        // The change as written still applies.
        EXPECT_TRUE(target.apply_changes(history[2]).has_value());
        EXPECT_EQ(target.heads(), third.heads());
        check_consistent(target);
    }
}

// The inputs the fuzzers found this with (their checksums recomputed after the change's
// table was given an unused actor) are refused, and refused without a trace.
TEST(DecoderRobustness, FoundUnusedActorInputsAreRefused) {
    const std::filesystem::path corpus = std::filesystem::path(ORVU_SOURCE_DIR) / "fuzz/corpus";
    auto read = [](const std::filesystem::path& path) {
        std::ifstream in(path, std::ios::binary);
        return Bytes(std::istreambuf_iterator<char>(in), {});
    };
    for (const char* name :
         {"automerge_load/unused-actor-change", "automerge_load/document-then-unused-actor-change"}) {
        SCOPED_TRACE(name);
        Bytes bytes = read(corpus / name);
        ASSERT_FALSE(bytes.empty());
        auto loaded = Document::load(bytes);
        ASSERT_TRUE(loaded.is_error());
        EXPECT_EQ(loaded.error().kind, ErrorKind::InvalidChange);
    }
    Bytes change = read(corpus / "automerge_changes/unused-actor-change");
    ASSERT_FALSE(change.empty());
    Document doc = sample_document();
    const auto heads = doc.heads();
    EXPECT_TRUE(doc.apply_changes(change).is_error());
    EXPECT_EQ(doc.heads(), heads);
    EXPECT_EQ(doc.waiting_changes(), 0u);
    check_consistent(doc);
}

}  // namespace
}  // namespace automerge

namespace automerge {
namespace {

// A document chunk whose op columns are single runs claiming `rows` root-map puts of null
// to "k" by one actor, in a few dozen bytes, and no changes.
Bytes claimed_rows_document(uint64_t rows) {
    auto run = [&](auto&& value) {
        Bytes b;
        write_sleb(b, static_cast<int64_t>(rows));
        value(b);
        return b;
    };
    const Bytes key = run([](Bytes& b) {
        write_uleb(b, 1);
        b.push_back('k');
    });
    const Bytes actor0 = run([](Bytes& b) { write_uleb(b, 0); });
    const Bytes counters = run([](Bytes& b) { write_sleb(b, 1); });
    const Bytes set = run([](Bytes& b) { write_uleb(b, 1); });
    const Bytes null_value = run([](Bytes& b) { write_uleb(b, 0); });
    const Bytes no_successors = run([](Bytes& b) { write_uleb(b, 0); });
    const ColumnData columns[] = {
        {op_column::key_string, key},        {op_column::id_actor, actor0},
        {op_column::id_counter, counters},   {op_column::action, set},
        {op_column::value_meta, null_value}, {op_column::succ_group, no_successors},
    };
    Bytes contents;
    write_uleb(contents, 1);  // actors
    write_uleb(contents, 16);
    contents.insert(contents.end(), 16, 0xaa);
    write_uleb(contents, 0);      // heads
    write_columns(contents, {});  // no change columns
    write_columns(contents, columns);
    return contents;
}

TEST(DecoderRobustness, RowsClaimedPastTheBudgetForTheSizeAreRefusedBeforeDecoding) {
    struct Case {
        uint64_t rows;
        bool within_budget;
    };
    const Case cases[] = {
        {1000, true},
        {row_budget_floor / 16, true},
        {row_budget(80), false},  // the chunk is under 80 bytes
        {uint64_t(1) << 25, false},
        {uint64_t(1) << 40, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.rows);
        const Bytes contents = claimed_rows_document(c.rows);
        ASSERT_LT(contents.size(), 80u);
        auto decoded = decode_document(contents);
        if (c.within_budget) {
            ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
            EXPECT_EQ(decoded.value().ops.size(), c.rows);
        } else {
            ASSERT_TRUE(decoded.is_error());
            EXPECT_NE(decoded.error().message.find("size allows"), std::string::npos)
                << decoded.error().message;
        }
        // Either way such a file does not load (its ops belong to no change), and says why.
        auto loaded = Document::load(make_chunk(ChunkType::Document, contents));
        ASSERT_TRUE(loaded.is_error());
        EXPECT_EQ(loaded.error().kind, ErrorKind::BadChange);
    }
}

// The budget leaves room for what real documents need: the densest kind (a long run of
// one character typed in one go, where every column is a run: hundreds of rows per byte)
// loads, as a document chunk and as a change chunk, while it stays under the floor.
TEST(DecoderRobustness, DenseRealDocumentsAreWithinTheBudget) {
    for (size_t length : {size_t{20000}, size_t{150000}}) {
        SCOPED_TRACE(length);
        Document d(*ActorId::from_hex("aa"));
        ObjId text = d.put_object(ObjId::root(), "text", ObjType::Text).value();
        (void)d.splice_text(text, 0, 0, std::string(length, 'a'));
        (void)d.splice_text(text, length / 2, length / 4, "");
        d.commit(CommitOptions{"", 0});
        const Bytes saved = d.save();
        auto loaded = Document::load(saved);
        ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
        EXPECT_EQ(loaded.value().length(ObjId{1}), length - length / 4);
        // The same edits as a change chunk.
        Document applied(*ActorId::from_hex("bb"));
        EXPECT_TRUE(applied.apply_changes(d.all_changes()[0]).has_value());
    }
}

}  // namespace
}  // namespace automerge

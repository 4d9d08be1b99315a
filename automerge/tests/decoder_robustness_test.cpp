// Damaged input must give an error or a consistent document, never a crash: valid change
// and document chunks are mutated (with their checksums recomputed, so the damage
// reaches the column decoders) and fed to apply_changes and load. Whatever loads must
// save and load again to the same heads. Run under the sanitizers in CI.

#include "automerge/document.hpp"

#include <gtest/gtest.h>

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

}  // namespace
}  // namespace automerge

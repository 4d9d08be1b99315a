// The sync protocol between two of our documents, its message and state codecs, and the
// Bloom filter, without the official library (tests/interop covers that side).

#include "automerge/sync/sync_protocol.hpp"

#include "automerge/storage/change_chunk.hpp"

#include <gtest/gtest.h>

#include <random>

namespace automerge {
namespace {

Bytes from_hex(std::string_view hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

std::string to_hex(std::span<const uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

ActorId actor(const std::string& hex) {
    return *ActorId::from_hex(hex);
}

ChangeHash hash_of(int n) {
    ChangeHash h;
    std::mt19937 random(n);
    for (auto& b : h.bytes) b = static_cast<uint8_t>(random());
    return h;
}

void put(Document& doc, const std::string& key, const std::string& value) {
    ASSERT_TRUE(doc.put(ObjId::root(), key, ScalarValue(value)).has_value());
    doc.commit(CommitOptions{"", 0});
}

struct Peer {
    Document doc;
    SyncState state;
};

// Runs the protocol until neither side sends; returns the number of rounds (each round is
// one generate on either side), or -1 past `max_rounds`.
int converge(Peer& a, Peer& b, int max_rounds = 10, std::vector<RefusedChange>* refused_by_b = nullptr) {
    for (int round = 1; round <= max_rounds + 1; ++round) {
        auto to_b = generate_sync_bytes(a.doc, a.state);
        if (to_b) {
            auto receipt = receive_sync_bytes(b.doc, b.state, *to_b);
            EXPECT_TRUE(receipt.has_value());
            if (refused_by_b && receipt.has_value())
                refused_by_b->insert(refused_by_b->end(), receipt.value().refused.begin(),
                                     receipt.value().refused.end());
        }
        auto to_a = generate_sync_bytes(b.doc, b.state);
        if (to_a) {
            EXPECT_TRUE(receive_sync_bytes(a.doc, a.state, *to_a).has_value());
        }
        if (!to_a && !to_b) return round > max_rounds ? -1 : round;
    }
    return -1;
}

// Every root key with all its conflicting values, and the text of text objects.
std::string snapshot(const Document& doc) {
    std::string out;
    for (const std::string& key : doc.keys(ObjId::root())) {
        out += key + "=";
        for (const Value& v : doc.get_all(ObjId::root(), key)) {
            if (v.is_object())
                out += "[" + doc.text(v.object) + "]";
            else if (auto* str = std::get_if<std::string>(&v.scalar))
                out += *str + ";";
        }
        out += "\n";
    }
    return out;
}

// Two replicas that synced hold the same changes and show the same values. Their saves
// are equal byte for byte only when they applied the changes in the same order (a
// document chunk lists changes in application order; the official library's saves of two
// synced replicas differ in the same way), so each save must load to the other's state.
void expect_same(Document& a, Document& b) {
    EXPECT_EQ(a.heads(), b.heads());
    EXPECT_EQ(snapshot(a), snapshot(b));
    for (Document* d : {&a, &b}) {
        auto reloaded = Document::load(d->save());
        ASSERT_TRUE(reloaded.has_value());
        EXPECT_EQ(reloaded.value().heads(), a.heads());
        EXPECT_EQ(snapshot(reloaded.value()), snapshot(a));
    }
}

// --- Golden bytes from the official library ---

TEST(SyncGolden, EmptyDocumentAndState) {
    Document doc;
    SyncState state;
    auto first = generate_sync_bytes(doc, state);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(to_hex(*first), "42000001000000020284");
    EXPECT_FALSE(generate_sync_bytes(doc, state).has_value()) << "nothing more until the peer answers";
    EXPECT_EQ(to_hex(encode_sync_state(SyncState{})), "4300");
    auto decoded = decode_sync_state(from_hex("4300"));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_TRUE(decoded.value().shared_heads.empty());
}

// --- Message codec ---

TEST(SyncMessageCodec, RoundTripsEveryField) {
    SyncMessage full;
    full.type = SyncMessageType::V2;
    full.heads = {hash_of(1), hash_of(2)};
    full.need = {hash_of(3)};
    std::vector<ChangeHash> summarised{hash_of(4), hash_of(5), hash_of(6)};
    full.have = {SyncHave{{hash_of(7)}, BloomFilter::from_hashes(summarised)}, SyncHave{}};
    full.changes = {Bytes{1, 2, 3}, Bytes{}};
    full.capabilities = our_capabilities();
    SyncMessage bare;  // no trailing section at all, as the oldest peers write
    const struct {
        const char* name;
        SyncMessage message;
    } cases[] = {{"every_field", full}, {"bare", bare}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_sync_message(encode_sync_message(c.message));
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
        EXPECT_EQ(decoded.value(), c.message);
    }
}

TEST(SyncMessageCodec, ReadsEveryTrailingSectionPeersWrite) {
    const struct {
        const char* name;
        const char* tail;
        bool has_capabilities;
        uint8_t flags;
    } cases[] = {
        {"none", "", false, 0},
        {"v1_and_v2", "020102", true, 0},
        {"v2_only", "0102", true, 0},
        {"current", "020284", true, sync_flag_supports_reset},
        {"reset_and_read_only", "020283", true, sync_flag_reset | sync_flag_read_only},
        {"unknown_entries", "03027f90", true, 0x10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_sync_message(from_hex(std::string("4200000000") + c.tail));
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
        ASSERT_EQ(decoded.value().capabilities.has_value(), c.has_capabilities);
        if (c.has_capabilities) {
            EXPECT_TRUE(decoded.value().capabilities->message_v2());
            EXPECT_EQ(decoded.value().capabilities->flags(), c.flags);
        }
    }
}

TEST(SyncMessageCodec, RefusesMalformedAndOversizedInput) {
    SyncLimits small;
    small.max_message_bytes = 100;
    small.max_hashes = 2;
    small.max_haves = 1;
    small.max_change_entries = 2;
    const std::string hash(64, 'a');
    const struct {
        const char* name;
        std::string hex;
        SyncErrorKind want;
    } cases[] = {
        {"empty", "", SyncErrorKind::BadMessage},
        {"wrong_type", "44000000000000", SyncErrorKind::BadMessage},
        {"heads_past_the_end", "4202" + hash, SyncErrorKind::BadMessage},
        {"too_many_heads", "4203" + hash + hash + hash, SyncErrorKind::TooLarge},
        {"huge_head_count", "42ffffffff0f", SyncErrorKind::TooLarge},
        {"overlong_count", "428000", SyncErrorKind::BadMessage},
        {"too_many_haves", "4200000200000000", SyncErrorKind::TooLarge},
        {"bloom_past_the_end", "420000010005", SyncErrorKind::BadMessage},
        {"bloom_shorter_than_its_entries", "42000001000405010a07", SyncErrorKind::BadMessage},
        {"bloom_with_too_many_probes", "4200000100040a0a4100", SyncErrorKind::BadMessage},
        {"too_many_changes", "42000000030100010001", SyncErrorKind::TooLarge},
        {"change_past_the_end", "420000000105aa", SyncErrorKind::BadMessage},
        {"capabilities_past_the_end", "420000000002", SyncErrorKind::BadMessage},
        {"larger_than_allowed", "42" + std::string(200, '0'), SyncErrorKind::TooLarge},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_sync_message(from_hex(c.hex), small);
        ASSERT_TRUE(decoded.is_error());
        EXPECT_EQ(decoded.error().kind, c.want) << decoded.error().message;
    }
}

TEST(SyncMessageCodec, EveryTruncationIsRefusedOrAWholeShorterMessage) {
    Peer a{Document(actor("aa")), {}};
    for (int i = 0; i < 5; ++i) put(a.doc, "k" + std::to_string(i), "v");
    Peer b{Document(actor("bb")), {}};
    put(b.doc, "other", "x");
    auto first = generate_sync_bytes(a.doc, a.state);
    ASSERT_TRUE(receive_sync_bytes(b.doc, b.state, *first).has_value());
    auto reply = generate_sync_bytes(b.doc, b.state);  // heads, need, have, changes, flags
    ASSERT_TRUE(reply.has_value());
    for (size_t size = 0; size < reply->size(); ++size) {
        std::span<const uint8_t> cut(reply->data(), size);
        auto decoded = decode_sync_message(cut);
        // Only cutting the whole trailing section leaves a valid (older-style) message.
        if (decoded.has_value()) {
            EXPECT_FALSE(decoded.value().capabilities.has_value()) << size;
        }
        Document copy = a.doc.fork();
        SyncState state = a.state;
        (void)receive_sync_bytes(copy, state, cut);
    }
}

// --- Bloom filter ---

TEST(SyncBloomFilter, HoldsWhatWasAddedAndLittleElse) {
    std::vector<ChangeHash> added;
    for (int i = 0; i < 1000; ++i) added.push_back(hash_of(i));
    BloomFilter filter = BloomFilter::from_hashes(added);
    EXPECT_EQ(filter.encode().size(), 4 + 1250u)
        << "10 bits per entry after the entry count (2 bytes), 10 and 7";
    for (const ChangeHash& h : added) EXPECT_TRUE(filter.contains(h));
    int false_positives = 0;
    for (int i = 1000; i < 11000; ++i) false_positives += filter.contains(hash_of(i));
    EXPECT_LT(false_positives, 300) << "about 1% expected";

    auto decoded = BloomFilter::decode(filter.encode());
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded.value(), filter);
    EXPECT_TRUE(BloomFilter::from_hashes({}).encode().empty());
    EXPECT_FALSE(BloomFilter{}.contains(hash_of(1)));
}

TEST(SyncBloomFilter, AFilterWithNoBitsHoldsNothing) {
    // One entry at zero bits per entry: no bits to probe (and no division by zero).
    auto decoded = BloomFilter::decode(from_hex("010007"));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_FALSE(decoded.value().contains(hash_of(1)));

    // No entries, with parameters of its own: read as the empty filter, so that what is
    // written back reads as the same filter (the sync fuzzer found the two differing).
    auto none = BloomFilter::decode(from_hex("000a03ff"));
    ASSERT_TRUE(none.has_value());
    EXPECT_EQ(none.value(), BloomFilter{});
    EXPECT_FALSE(none.value().contains(hash_of(1)));
    auto again = BloomFilter::decode(none.value().encode());
    ASSERT_TRUE(again.has_value());
    EXPECT_EQ(again.value(), none.value());
}

// --- State codec ---

TEST(SyncStateCodec, KeepsOnlyTheSharedHeads) {
    SyncState state;
    state.shared_heads = {hash_of(1), hash_of(2)};
    state.last_sent_heads = {hash_of(3)};
    state.sent_hashes = {hash_of(4)};
    state.in_flight = true;
    auto decoded = decode_sync_state(encode_sync_state(state));
    ASSERT_TRUE(decoded.has_value());
    EXPECT_EQ(decoded.value().shared_heads, state.shared_heads);
    EXPECT_TRUE(decoded.value().last_sent_heads.empty());
    EXPECT_TRUE(decoded.value().sent_hashes.empty());
    EXPECT_FALSE(decoded.value().in_flight);

    const char* bad[] = {"", "42", "4301", "43ffffffffffffffffff01", "4302aaaa"};
    for (const char* hex : bad) {
        SCOPED_TRACE(hex);
        EXPECT_TRUE(decode_sync_state(from_hex(hex)).is_error());
    }
}

// --- Protocol between two of our documents ---

TEST(SyncProtocol, ConvergesInEveryScenario) {
    const struct {
        const char* name;
        int a_changes, b_changes;  // each side's own edits after a shared base
        int base;                  // changes both have before syncing
    } cases[] = {
        {"both_empty", 0, 0, 0},           {"full_to_empty", 20, 0, 0}, {"empty_to_full", 0, 20, 0},
        {"divergent", 3, 12, 30},          {"one_each", 1, 1, 5},       {"already_equal", 0, 0, 10},
        {"large_divergence", 50, 40, 100},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Peer a{Document(actor("aa")), {}};
        for (int i = 0; i < c.base; ++i) put(a.doc, "base" + std::to_string(i), "v");
        Peer b{a.doc.fork(actor("bb")), {}};
        for (int i = 0; i < c.a_changes; ++i) put(a.doc, "a" + std::to_string(i % 7), std::to_string(i));
        for (int i = 0; i < c.b_changes; ++i) put(b.doc, "b" + std::to_string(i % 5), std::to_string(i));
        int rounds = converge(a, b);
        EXPECT_GT(rounds, 0);
        expect_same(a.doc, b.doc);
        // Further calls stay silent until something changes.
        EXPECT_FALSE(generate_sync_bytes(a.doc, a.state).has_value());
        EXPECT_FALSE(generate_sync_bytes(b.doc, b.state).has_value());
    }
}

TEST(SyncProtocol, ConcurrentEditsOfOneKeyAndTextAfterSync) {
    Peer a{Document(actor("aa")), {}};
    Peer b{Document(actor("bb")), {}};
    put(a.doc, "title", "start");
    ASSERT_GT(converge(a, b), 0);
    put(a.doc, "title", "from a");
    put(b.doc, "title", "from b");
    auto text = b.doc.put_object(ObjId::root(), "t", ObjType::Text);
    ASSERT_TRUE(text.has_value());
    ASSERT_TRUE(b.doc.splice_text(text.value(), 0, 0, "hello").has_value());
    b.doc.commit();
    ASSERT_GT(converge(a, b), 0);
    expect_same(a.doc, b.doc);
    EXPECT_EQ(a.doc.get_all(ObjId::root(), "title").size(), 2u);
    // Live edits after the initial sync go through the same states.
    put(a.doc, "late", "1");
    ASSERT_GT(converge(a, b), 0);
    expect_same(a.doc, b.doc);
}

TEST(SyncProtocol, RestartsFromPersistedStateAndRecoversALostPeer) {
    Peer a{Document(actor("aa")), {}};
    for (int i = 0; i < 10; ++i) put(a.doc, "k" + std::to_string(i), "v");
    Peer b{Document(actor("bb")), {}};
    ASSERT_GT(converge(a, b), 0);
    Bytes a_saved = encode_sync_state(a.state), b_saved = encode_sync_state(b.state);
    EXPECT_EQ(decode_sync_state(a_saved).value().shared_heads, a.doc.heads());

    // Both restart with their persisted states after editing apart.
    put(a.doc, "after", "a");
    put(b.doc, "after", "b");
    a.state = decode_sync_state(a_saved).value();
    b.state = decode_sync_state(b_saved).value();
    ASSERT_GT(converge(a, b), 0);
    expect_same(a.doc, b.doc);

    // b loses everything; a still holds a state that says b had it all.
    a_saved = encode_sync_state(a.state);
    Peer lost{Document(actor("cc")), {}};
    a.state = decode_sync_state(a_saved).value();
    ASSERT_GT(converge(a, lost), 0);
    expect_same(a.doc, lost.doc);

    // And the other way round: a loses everything, lost kept its state.
    b_saved = encode_sync_state(lost.state);
    Peer fresh{Document(actor("dd")), {}};
    lost.state = decode_sync_state(b_saved).value();
    ASSERT_GT(converge(fresh, lost), 0);
    expect_same(fresh.doc, lost.doc);
}

// Three replicas edit at random and sync in random pairs, each pair keeping its states
// between meetings (as persisted states would): histories full of merges, where what a
// peer lacks lies on several branches at once.
TEST(SyncProtocol, RandomGossipAmongThreeReplicasConverges) {
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE(seed);
        std::mt19937 random(seed);
        std::vector<Document> docs;
        for (const char* a : {"aa", "bb", "cc"}) docs.emplace_back(actor(a));
        SyncState states[3][3];  // states[i][j]: what i knows of j
        for (int step = 0; step < 40; ++step) {
            int i = static_cast<int>(random() % 3);
            for (int e = static_cast<int>(random() % 3); e > 0; --e)
                put(docs[i], "k" + std::to_string(random() % 6), std::to_string(step));
            if (random() % 2) {
                int j = (i + 1 + static_cast<int>(random() % 2)) % 3;
                Peer a{std::move(docs[i]), std::move(states[i][j])};
                Peer b{std::move(docs[j]), std::move(states[j][i])};
                ASSERT_GT(converge(a, b), 0);
                EXPECT_EQ(a.doc.heads(), b.doc.heads());
                docs[i] = std::move(a.doc);
                docs[j] = std::move(b.doc);
                // Only the shared heads outlive a meeting.
                states[i][j] = decode_sync_state(encode_sync_state(a.state)).value();
                states[j][i] = decode_sync_state(encode_sync_state(b.state)).value();
            }
        }
        for (int i : {0, 1}) {
            Peer a{std::move(docs[i]), std::move(states[i][2])};
            Peer b{std::move(docs[2]), std::move(states[2][i])};
            ASSERT_GT(converge(a, b), 0);
            docs[i] = std::move(a.doc);
            docs[2] = std::move(b.doc);
        }
        Peer a{std::move(docs[0]), std::move(states[0][1])};
        Peer b{std::move(docs[1]), std::move(states[1][0])};
        ASSERT_GT(converge(a, b), 0);
        expect_same(a.doc, b.doc);
        expect_same(a.doc, docs[2]);
    }
}

TEST(SyncProtocol, AWholeDocumentReplyIsWrittenToTheNextIncrementalSave) {
    Peer a{Document(actor("aa")), {}};
    for (int i = 0; i < 10; ++i) put(a.doc, "k" + std::to_string(i), "v");
    Peer b{Document(actor("bb")), {}};
    Bytes file = b.doc.save();
    ASSERT_GT(converge(a, b), 0);
    Bytes appended = b.doc.save_incremental();
    file.insert(file.end(), appended.begin(), appended.end());
    auto reloaded = Document::load(file);
    ASSERT_TRUE(reloaded.has_value());
    EXPECT_EQ(reloaded.value().heads(), a.doc.heads());
}

// A change by "bb" whose op names an object that does not exist: it decodes, but this
// document refuses it.
Change unfit_change(const std::vector<ChangeHash>& deps) {
    Change bad;
    bad.actors = {actor("bb")};
    bad.deps = deps;
    ChangeOp op;
    op.obj = ChangeOpId{42, 0};
    op.key_string = "x";
    op.value = ScalarValue(int64_t{1});
    bad.ops.push_back(op);
    return bad;
}

TEST(SyncProtocol, ARefusedChangeDoesNotStopTheRest) {
    Peer a{Document(actor("aa")), {}};
    put(a.doc, "start", "1");
    Peer b{a.doc.fork(actor("cc")), {}};
    ASSERT_GT(converge(a, b), 0);

    // One message carries a good change, a refused one, one that depends on the refused
    // one, and more good ones.
    Bytes good_before = [&] {
        Document w = a.doc.fork(actor("dd"));
        put(w, "good", "before");
        return w.changes_since(a.doc.heads())[0];
    }();
    EncodedChange bad = encode_change(unfit_change(a.doc.heads()));
    ChangeHash bad_hash = decode_change(bad.chunk).value().hash;
    Change dependant;
    dependant.actors = {actor("bb")};
    dependant.seq = 2;
    dependant.start_op = 2;
    dependant.deps = {bad_hash};
    ChangeOp op;
    op.key_string = "y";
    op.value = ScalarValue(int64_t{2});
    dependant.ops.push_back(op);
    Bytes dependant_chunk = encode_change(dependant).chunk;
    Bytes good_after = [&] {
        Document w = a.doc.fork(actor("ee"));
        put(w, "good", "after");
        return w.changes_since(a.doc.heads())[0];
    }();

    SyncMessage message;
    message.heads = b.doc.heads();
    message.changes = {good_before, bad.chunk, dependant_chunk, good_after, Bytes{0x85, 0x6f, 0x4a, 0x83, 1}};
    SyncReceipt receipt = receive_sync_message(b.doc, b.state, message);
    ASSERT_EQ(receipt.refused.size(), 3u);
    EXPECT_EQ(receipt.refused[0].hash, bad_hash);
    EXPECT_EQ(receipt.refused[1].reason, "depends on a refused change");
    EXPECT_FALSE(receipt.refused[2].hash.has_value()) << "damaged bytes name no change";
    EXPECT_TRUE(receipt.document_changed);
    EXPECT_EQ(b.doc.get_all(ObjId::root(), "good").size(), 2u);
    EXPECT_EQ(b.doc.waiting_changes(), 0u) << "nothing waits for a change that will never come";

    // The same message again reports nothing new.
    EXPECT_TRUE(receive_sync_message(b.doc, b.state, message).refused.empty());
}

// A change that arrives before its dependency waits, and is refused when the dependency
// comes: the refusal names it, and the dependency that let it apply counts as applied.
TEST(SyncProtocol, AChangeRefusedAfterWaitingIsReportedAsItself) {
    Peer a{Document(actor("aa")), {}};
    put(a.doc, "start", "1");
    Peer b{a.doc.fork(actor("cc")), {}};
    ASSERT_GT(converge(a, b), 0);

    Document w = a.doc.fork(actor("dd"));
    put(w, "good", "first");
    const Bytes good = w.changes_since(a.doc.heads())[0];
    const ChangeHash good_hash = decode_change(good).value().hash;
    EncodedChange bad = encode_change(unfit_change({good_hash}));
    const ChangeHash bad_hash = decode_change(bad.chunk).value().hash;

    for (bool same_message : {true, false}) {
        SCOPED_TRACE(same_message ? "in one message" : "in two messages");
        Peer c{b.doc.fork(actor("ee")), b.state};
        std::vector<RefusedChange> refused;
        SyncMessage message;
        message.heads = c.doc.heads();
        message.changes = {bad.chunk};
        if (same_message) message.changes.push_back(good);
        SyncReceipt first = receive_sync_message(c.doc, c.state, message);
        refused = first.refused;
        if (!same_message) {
            EXPECT_TRUE(refused.empty()) << "it waits";
            message.changes = {good};
            SyncReceipt second = receive_sync_message(c.doc, c.state, message);
            refused.insert(refused.end(), second.refused.begin(), second.refused.end());
        }
        ASSERT_EQ(refused.size(), 1u);
        EXPECT_EQ(refused[0].hash, bad_hash);
        EXPECT_TRUE(c.doc.change_graph().contains(good_hash));
        EXPECT_EQ(c.doc.waiting_changes(), 0u);
    }
}

}  // namespace
}  // namespace automerge

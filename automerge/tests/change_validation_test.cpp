// Every reason a change that parses is refused, one case each, and what a batch of changes
// means: each change stands on its own, and each refusal is reported against its own change.

#include "automerge/document.hpp"
#include "automerge/storage/chunk.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace automerge {
namespace {

ActorId actor(std::string_view hex) {
    return *ActorId::from_hex(hex);
}

// aa's history, with every op id known:
//   change 1: 1 root.k = 1, 2 root.m = {}, 3 m.k = 1, 4 root.list = [], 5 list ins 'a'
//             after the head, 6 list ins 'b' after 5, 7 root.gone = 1
//   change 2: 8 delete root.gone (superseding 7)
struct Base {
    Document doc{actor("aa")};
    Base() {
        (void)doc.put(ObjId::root(), "k", ScalarValue(int64_t{1}));
        ObjId m = doc.put_object(ObjId::root(), "m", ObjType::Map).value();
        (void)doc.put(m, "k", ScalarValue(int64_t{1}));
        ObjId list = doc.put_object(ObjId::root(), "list", ObjType::List).value();
        (void)doc.insert(list, 0, ScalarValue(std::string("a")));
        (void)doc.insert(list, 1, ScalarValue(std::string("b")));
        (void)doc.put(ObjId::root(), "gone", ScalarValue(int64_t{1}));
        doc.commit(CommitOptions{"", 0});
        (void)doc.delete_key(ObjId::root(), "gone");
        doc.commit(CommitOptions{"", 0});
    }
};

// Ids of aa's ops as a change by bb numbers them (aa is its other actor, index 1), and of
// the change's own ops (index 0).
ChangeOpId of_aa(uint64_t counter) {
    return ChangeOpId{counter, 1};
}
ChangeOpId own(uint64_t counter) {
    return ChangeOpId{counter, 0};
}

ChangeOp map_op(std::optional<ChangeOpId> obj, std::string key, Action action,
                std::vector<ChangeOpId> pred = {}) {
    ChangeOp op;
    op.obj = obj;
    op.key_string = std::move(key);
    op.action = action;
    if (action == Action::Set) op.value = ScalarValue(int64_t{2});
    op.pred = std::move(pred);
    return op;
}

ChangeOp list_op(ChangeOpId elem, bool insert, Action action, std::vector<ChangeOpId> pred = {}) {
    ChangeOp op;
    op.obj = of_aa(4);
    op.elem = elem;
    op.insert = insert;
    op.action = action;
    if (action == Action::Set) op.value = ScalarValue(std::string("x"));
    op.pred = std::move(pred);
    return op;
}

// A change by bb after the base (or by `author`), its actor table made to fit its ops.
Change change_after(const Document& base, std::vector<ChangeOp> ops, const ActorId& author = actor("bb")) {
    Change c;
    c.deps = base.heads();
    c.actors = {author};
    c.seq = 1;
    c.start_op = 9;
    c.ops = std::move(ops);
    bool mentions_aa = false;
    for (const ChangeOp& op : c.ops) {
        if (op.obj && op.obj->actor == 1) mentions_aa = true;
        if (!op.key_string && op.elem.counter != 0 && op.elem.actor == 1) mentions_aa = true;
        for (const ChangeOpId& p : op.pred) mentions_aa |= p.actor == 1;
    }
    if (mentions_aa) c.actors.push_back(actor("aa"));
    return c;
}

// The change's bytes with its action column written as one literal instead of a run: the
// same ops, bytes the encoder would never write.
Bytes with_literal_actions(const Bytes& chunk) {
    // magic (4), checksum (4), type (1), length, body
    ByteReader header(std::span<const uint8_t>(chunk).subspan(9));
    const size_t length = header.read_uleb().value();
    const size_t body_at = 9 + header.position();
    Bytes body(chunk.begin() + static_cast<ptrdiff_t>(body_at), chunk.end());
    EXPECT_EQ(body.size(), length);
    ByteReader r(body);
    auto skip_bytes = [&] { (void)r.read_prefixed_bytes(); };
    for (uint64_t deps = r.read_uleb().value(); deps > 0; --deps) (void)r.read_bytes(32);
    skip_bytes();         // author
    (void)r.read_uleb();  // seq
    (void)r.read_uleb();  // start op
    (void)r.read_sleb();  // time
    skip_bytes();         // message
    for (uint64_t others = r.read_uleb().value(); others > 0; --others) skip_bytes();
    const uint64_t columns = r.read_uleb().value();
    size_t offset = 0, action_offset = 0, action_entry = 0;
    for (uint64_t i = 0; i < columns; ++i) {
        const uint64_t spec = r.read_uleb().value();
        const size_t entry = r.position();
        const uint64_t bytes = r.read_uleb().value();
        if (spec == 66) {
            action_offset = offset;
            action_entry = entry;
            EXPECT_EQ(bytes, 2u);  // one run: count, action
        }
        offset += bytes;
    }
    const size_t data = r.position() + action_offset;
    const uint8_t count = body[data], action = body[data + 1];
    EXPECT_GE(count, 2u);
    Bytes literal{static_cast<uint8_t>(0x80 - count)};  // a negative count: that many literals
    for (uint8_t i = 0; i < count; ++i) literal.push_back(action);
    body[action_entry] = static_cast<uint8_t>(literal.size());
    body.erase(body.begin() + static_cast<ptrdiff_t>(data), body.begin() + static_cast<ptrdiff_t>(data + 2));
    body.insert(body.begin() + static_cast<ptrdiff_t>(data), literal.begin(), literal.end());
    return make_chunk(ChunkType::Change, body);
}

void expect_consistent(Document& doc) {
    auto again = Document::load(doc.save());
    ASSERT_TRUE(again.has_value()) << again.error().message;
    EXPECT_EQ(again.value().heads(), doc.heads());
}

TEST(ChangeValidation, EveryRefusalReasonHasItsCase) {
    struct Case {
        const char* name;
        std::function<Bytes(const Document&)> make;
        const char* reason;    // part of the error's message
        bool has_deps = true;  // whether it can arrive before the base's changes and wait
        ErrorKind kind = ErrorKind::InvalidChange;
    };
    auto plain = [](std::vector<ChangeOp> ops) {
        return [ops](const Document& base) { return encode_change(change_after(base, ops)).chunk; };
    };
    const Case cases[] = {
        {"bytes the encoder would not write",
         [](const Document& base) {
             Change c = change_after(
                 base, {map_op(std::nullopt, "x", Action::Set), map_op(std::nullopt, "y", Action::Set)});
             return with_literal_actions(encode_change(c).chunk);
         },
         "canonical"},
        {"a sequence number the author used",
         [](const Document& base) {
             Change c = change_after(base, {map_op(std::nullopt, "x", Action::Set)}, actor("aa"));
             c.seq = 2;
             return encode_change(c).chunk;
         },
         "duplicate sequence number"},
        {"a start op at a dependency's ops",
         [](const Document& base) {
             Change c = change_after(base, {map_op(std::nullopt, "x", Action::Set)});
             c.start_op = 8;
             return encode_change(c).chunk;
         },
         "not after the ops of its dependencies"},
        {"a start op below a dependency's ops",
         [](const Document& base) {
             Change c = change_after(base, {map_op(std::nullopt, "x", Action::Set)});
             c.start_op = 1;
             return encode_change(c).chunk;
         },
         "not after the ops of its dependencies"},
        {"an actor reusing its op counters",
         [](const Document& base) {
             // No dependencies, so only the author's own history shows the reuse.
             Change c = change_after(base, {map_op(std::nullopt, "x", Action::Set)}, actor("aa"));
             c.deps.clear();
             c.seq = 3;
             c.start_op = 5;
             return encode_change(c).chunk;
         },
         "already used", false},
        {"a delete with no predecessors", plain({map_op(std::nullopt, "k", Action::Delete)}),
         "delete without predecessors"},
        {"an insert with predecessors", plain({list_op(of_aa(5), true, Action::Set, {of_aa(5)})}),
         "insert with predecessors"},
        {"a delete marked as an insert", plain({list_op(of_aa(5), true, Action::Delete, {of_aa(5)})}),
         "delete marked as an insert"},
        {"a predecessor that is a delete", plain({map_op(std::nullopt, "gone", Action::Set, {of_aa(8)})}),
         "supersedes a delete"},
        {"a predecessor that is a delete of the same change",
         plain({map_op(std::nullopt, "k", Action::Delete, {of_aa(1)}),
                map_op(std::nullopt, "k", Action::Set, {own(9)})}),
         "supersedes a delete"},
        {"a predecessor at another key", plain({map_op(std::nullopt, "x", Action::Set, {of_aa(1)})}),
         "predecessor at another key"},
        {"a predecessor at another key of the same change",
         plain({map_op(std::nullopt, "x", Action::Set), map_op(std::nullopt, "y", Action::Set, {own(9)})}),
         "predecessor at another key"},
        {"a predecessor at another element", plain({list_op(of_aa(6), false, Action::Set, {of_aa(5)})}),
         "predecessor at another element"},
        {"a predecessor in another object", plain({map_op(of_aa(2), "k", Action::Set, {of_aa(1)})}),
         "predecessor in another object"},
        {"a predecessor that does not exist", plain({map_op(std::nullopt, "k", Action::Set, {of_aa(99)})}),
         "predecessor does not exist"},
        {"a mark on a map",
         [](const Document& base) {
             ChangeOp mark = map_op(std::nullopt, "k", Action::Mark);
             mark.mark_name = "bold";
             mark.value = ScalarValue(true);
             return encode_change(change_after(base, {mark})).chunk;
         },
         "mark op on a map"},
        {"an insert into a map",
         [](const Document& base) {
             ChangeOp op = map_op(std::nullopt, "x", Action::Set);
             op.insert = true;
             return encode_change(change_after(base, {op})).chunk;
         },
         "insert with a map key", true, ErrorKind::BadChange},  // its bytes already say so
        {"an object that does not exist", plain({map_op(of_aa(42), "x", Action::Set)}),
         "object that does not exist"},
        {"an op on a scalar as if it were an object", plain({map_op(of_aa(1), "x", Action::Set)}),
         "object that does not exist"},
        {"a map key in a list",
         [](const Document& base) {
             ChangeOp op = map_op(of_aa(4), "x", Action::Set);
             return encode_change(change_after(base, {op})).chunk;
         },
         "key does not match"},
        {"an update of the head of a list", plain({list_op(ChangeOpId{0, 0}, false, Action::Set)}),
         "only inserts may refer to the head"},
        {"an element that is not one", plain({list_op(of_aa(1), false, Action::Set, {of_aa(1)})}),
         "element of another object"},
        {"an element that does not exist", plain({list_op(own(50), false, Action::Set)}),
         "element that does not exist"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Base base;
        const Bytes chunk = c.make(base.doc);
        const auto heads = base.doc.heads();
        const auto before = base.doc.save();

        // Applied directly: refused with its reason, and the document is as it was.
        Document target = Document::load(before, actor("cc")).release_value();
        auto refusals = target.apply_change_batch(chunk);
        ASSERT_EQ(refusals.size(), 1u);
        EXPECT_EQ(refusals[0].index, 0u);
        EXPECT_EQ(refusals[0].error.kind, c.kind);
        EXPECT_NE(refusals[0].error.message.find(c.reason), std::string::npos) << refusals[0].error.message;
        EXPECT_EQ(target.heads(), heads);
        EXPECT_EQ(target.waiting_changes(), 0u);
        EXPECT_EQ(target.save(), before);
        expect_consistent(target);

        // In a file after the document, the load fails.
        Bytes file = before;
        file.insert(file.end(), chunk.begin(), chunk.end());
        EXPECT_TRUE(Document::load(file).is_error());

        // Arriving before its dependencies it waits (the canonical-bytes check excepted,
        // which needs none), and is refused, as itself, when they come in the same batch.
        if (!c.has_deps) continue;
        Bytes batch = chunk;
        for (const Bytes& dep : base.doc.all_changes()) batch.insert(batch.end(), dep.begin(), dep.end());
        Document early(actor("cc"));
        auto late = early.apply_change_batch(batch);
        ASSERT_EQ(late.size(), 1u);
        EXPECT_EQ(late[0].index, 0u);
        EXPECT_NE(late[0].error.message.find(c.reason), std::string::npos) << late[0].error.message;
        EXPECT_EQ(early.heads(), heads);
        EXPECT_EQ(early.waiting_changes(), 0u);
    }
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

TEST(ChangeBatch, EachChangeStandsOnItsOwn) {
    Base base;
    const Bytes history = concat({base.doc.all_changes()[0], base.doc.all_changes()[1]});
    const Bytes bad =
        encode_change(change_after(base.doc, {map_op(std::nullopt, "k", Action::Delete)})).chunk;
    const ChangeHash bad_hash = decode_change(bad).value().hash;
    // Another actor's change after the base, so that it does not collide with bb's.
    Document other_author = Document::load(base.doc.save(), actor("dd")).release_value();
    (void)other_author.put(ObjId::root(), "later", ScalarValue(int64_t{3}));
    other_author.commit(CommitOptions{"", 0});
    const Bytes good = other_author.change_chunk(other_author.heads()[0]).value();
    const Bytes truncated(good.begin(), good.end() - 3);

    struct Case {
        const char* name;
        Bytes batch;
        std::vector<size_t> refused;  // indexes in the batch
        bool later_applied;           // root.later is there afterwards
    };
    const Case cases[] = {
        {"a bad change between good ones", concat({history, bad, good}), {2}, true},
        {"a bad change first, waiting for the history after it", concat({bad, history, good}), {0}, true},
        {"a good change waiting behind a bad one", concat({good, bad, history}), {1}, true},
        {"a chunk that is not a change", concat({history, base.doc.save(), good}), {2}, true},
        {"a known change again", concat({history, history, good}), {}, true},
        {"damaged framing refuses the whole batch", concat({history, good, truncated}), {3}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Document target(actor("cc"));
        auto refusals = target.apply_change_batch(c.batch);
        std::vector<size_t> indexes;
        for (const auto& r : refusals) indexes.push_back(r.index);
        EXPECT_EQ(indexes, c.refused);
        for (const auto& r : refusals)
            if (r.hash) {
                EXPECT_EQ(*r.hash, bad_hash);
            }
        EXPECT_EQ(target.get(ObjId::root(), "later").has_value(), c.later_applied);
        EXPECT_EQ(target.waiting_changes(), 0u);
        // apply_changes reports the first of them, after applying the rest just the same.
        Document again(actor("cc"));
        auto first = again.apply_changes(c.batch);
        EXPECT_EQ(first.is_error(), !c.refused.empty());
        if (first.is_error()) {
            EXPECT_EQ(first.error(), refusals[0].error);
        }
        EXPECT_EQ(again.heads(), target.heads());
        EXPECT_TRUE(target.take_dropped_changes().empty());
    }
}

TEST(ChangeBatch, AWaitingChangeRefusedLaterIsNotBlamedOnTheChangeThatFreedIt) {
    Base base;
    const Bytes bad =
        encode_change(change_after(base.doc, {map_op(std::nullopt, "k", Action::Delete)})).chunk;
    const ChangeHash bad_hash = decode_change(bad).value().hash;
    Document target(actor("cc"));
    ASSERT_TRUE(target.apply_changes(base.doc.all_changes()[0]).has_value());
    // Waits for the base's second change.
    ASSERT_TRUE(target.apply_changes(bad).has_value());
    EXPECT_EQ(target.waiting_changes(), 1u);
    // The change that lets it apply is sound, and is applied.
    auto freed = target.apply_changes(base.doc.all_changes()[1]);
    EXPECT_TRUE(freed.has_value()) << freed.error().message;
    EXPECT_EQ(target.heads(), base.doc.heads());
    EXPECT_EQ(target.waiting_changes(), 0u);
    // The refusal is kept for whoever asks, under the change's own hash.
    auto dropped = target.take_dropped_changes();
    ASSERT_EQ(dropped.size(), 1u);
    EXPECT_EQ(dropped[0].first, bad_hash);
    EXPECT_NE(dropped[0].second.message.find("delete without predecessors"), std::string::npos);
    EXPECT_TRUE(target.take_dropped_changes().empty());
    expect_consistent(target);
}

TEST(ChangeBatch, OnlyTheMostRecentDroppedChangesAreKept) {
    Base base;
    Document target(actor("cc"));
    ASSERT_TRUE(target.apply_changes(base.doc.all_changes()[0]).has_value());
    // Distinct bad changes (each deleting another key with no predecessors), all waiting
    // for the base's second change.
    const size_t count = Document::max_dropped_kept + 3;
    std::vector<ChangeHash> hashes;
    for (size_t i = 0; i < count; ++i) {
        Bytes bad =
            encode_change(
                change_after(base.doc, {map_op(std::nullopt, "k" + std::to_string(i), Action::Delete)}))
                .chunk;
        hashes.push_back(decode_change(bad).value().hash);
        ASSERT_TRUE(target.apply_changes(bad).has_value());
    }
    ASSERT_TRUE(target.apply_changes(base.doc.all_changes()[1]).has_value());
    auto dropped = target.take_dropped_changes();
    ASSERT_EQ(dropped.size(), Document::max_dropped_kept);
    EXPECT_EQ(target.waiting_changes(), 0u);
    EXPECT_EQ(target.heads(), base.doc.heads());
}

}  // namespace
}  // namespace automerge

// Property test: replicas make random concurrent edits and exchange their changes in
// random orders and groupings (often before the changes they depend on); all of them
// must end with the same values and the same heads.

#include "automerge/document.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>

namespace automerge {
namespace {

// Renders a value as text so that replicas can be compared as strings. Map entries include how
// many conflicting values get_all returns for the key, so replicas must also agree on their
// conflicts and not just on the winning values.
std::string dump(const Document& doc, const Value& value) {
    if (!value.is_object()) return to_debug_string(value.scalar);
    std::string out;
    switch (*value.object_type) {
        case ObjType::Map:
        // Tables are listed like maps, as key and value pairs.
        case ObjType::Table:
            out = "{";
            doc.for_each_entry(value.object, [&](std::string_view key, const Value& v) {
                out += std::string(key) + "(" + std::to_string(doc.get_all(value.object, key).size()) +
                       "):" + dump(doc, v) + ",";
            });
            return out + "}";
        case ObjType::List:
            out = "[";
            doc.for_each_element(value.object, [&](size_t, const Value& v) { out += dump(doc, v) + ","; });
            return out + "]";
        case ObjType::Text:
            return "text(" + doc.text(value.object) + ")";
    }
    // Reached only for a type not listed above, and then yields an empty string.
    return out;
}

std::string dump(const Document& doc) {
    return dump(doc, Value::of(ObjType::Map, ObjId::root()));
}

// Collects every reachable object depth first, starting with obj, so that edits can land at any
// depth. Text objects are listed but not descended into.
void collect_objects(const Document& doc, ObjId obj, std::vector<ObjId>& out) {
    out.push_back(obj);
    auto visit = [&](const Value& v) {
        if (v.is_object()) collect_objects(doc, v.object, out);
    };
    doc.for_each_entry(obj, [&](std::string_view, const Value& v) { visit(v); });
    if (doc.object_type(obj) == ObjType::List)
        doc.for_each_element(obj, [&](size_t, const Value& v) { visit(v); });
}

class Editor {
  public:
    // The seed fixes every choice the editor makes, so a failing seed replays exactly.
    explicit Editor(uint64_t seed) : m_random(seed) {}

    // Returns a uniform value in 0 to n-1, and callers pass n of at least 1. chance(80) is true
    // when the result of pick(100) is below 80.
    size_t pick(size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(m_random); }
    bool chance(int percent) { return static_cast<int>(pick(100)) < percent; }
    std::mt19937_64& random() { return m_random; }

    // Six kinds of value, each equally likely: integers from -500 to 499, one to three copies of a
    // letter, booleans, multiples of 0.25 up to 24.75, null, and counters from 0 to 9.
    ScalarValue scalar() {
        switch (pick(6)) {
            case 0:
                return ScalarValue(static_cast<int64_t>(pick(1000)) - 500);
            case 1:
                return ScalarValue(std::string(1 + pick(3), static_cast<char>('a' + pick(26))));
            case 2:
                return ScalarValue(chance(50));
            case 3:
                return ScalarValue(static_cast<double>(pick(100)) / 4);
            case 4:
                return null_value();
            default:
                return ScalarValue(Counter{static_cast<int64_t>(pick(10))});
        }
    }
    // With only six keys, concurrent puts often hit the same key and create conflicts.
    std::string key() { return std::string(1, static_cast<char>('a' + pick(6))); }
    std::string text() {
        // The pieces mix ASCII with two-byte, four-byte and two-code-point characters. Their
        // lengths differ in code points, UTF-8 and UTF-16 units, which tests the conversion
        // between units.
        static const char* pieces[] = {"a", "b", "é", "😀", "xy", "👍🏽", " "};
        std::string out;
        for (size_t n = 1 + pick(3); n > 0; --n) out += pieces[pick(7)];
        return out;
    }

    void edit(Document& doc) {
        std::vector<ObjId> objects;
        collect_objects(doc, ObjId::root(), objects);
        // The target is chosen uniformly among all reachable objects, the root included.
        ObjId obj = objects[pick(objects.size())];
        switch (*doc.object_type(obj)) {
            case ObjType::Map:
            case ObjType::Table:
                edit_map(doc, obj);
                break;
            case ObjType::List:
                edit_list(doc, obj);
                break;
            case ObjType::Text:
                edit_text(doc, obj);
                break;
        }
    }

  private:
    // New objects are maps, lists or text, never tables.
    ObjType object_kind() {
        static const ObjType kinds[] = {ObjType::Map, ObjType::List, ObjType::Text};
        return kinds[pick(3)];
    }
    void edit_map(Document& doc, ObjId obj) {
        std::string k = key();
        auto current = doc.get(obj, k);
        // Objects near the root are mostly kept, so that the state grows.
        if (obj == ObjId::root() && current && current->is_object() && chance(85)) return;
        int roll = static_cast<int>(pick(100));
        // An existing counter is incremented by 1 to 9 when the roll is below 40. Otherwise a roll
        // below 55 puts a scalar, below 75 puts a new object, and the rest delete the key.
        if (current && std::holds_alternative<Counter>(current->scalar) && roll < 40) {
            ASSERT_TRUE(doc.increment(obj, k, static_cast<int64_t>(pick(9)) + 1).has_value());
        } else if (roll < 55) {
            ASSERT_TRUE(doc.put(obj, k, scalar()).has_value());
        } else if (roll < 75) {
            ASSERT_TRUE(doc.put_object(obj, k, object_kind()).has_value());
        } else {
            ASSERT_TRUE(doc.delete_key(obj, k).has_value());
        }
    }
    void edit_list(Document& doc, ObjId obj) {
        size_t length = doc.length(obj);
        int roll = static_cast<int>(pick(100));
        // An empty list can only take an insert, because delete and set need an existing index.
        if (length == 0 || roll < 45) {
            ASSERT_TRUE(doc.insert(obj, pick(length + 1), scalar()).has_value());
        } else if (roll < 55) {
            ASSERT_TRUE(doc.insert_object(obj, pick(length + 1), object_kind()).has_value());
        } else if (roll < 75) {
            ASSERT_TRUE(doc.delete_index(obj, pick(length)).has_value());
        } else {
            size_t index = pick(length);
            auto current = doc.get(obj, index);
            // The index is below the length, so the element exists and current holds a value.
            if (std::holds_alternative<Counter>(current->scalar))
                ASSERT_TRUE(doc.increment(obj, index, 3).has_value());
            else
                ASSERT_TRUE(doc.put(obj, index, scalar()).has_value());
        }
    }
    void edit_text(Document& doc, ObjId obj) {
        static const TextUnit units[] = {TextUnit::CodePoint, TextUnit::Utf8, TextUnit::Utf16};
        TextUnit unit = units[pick(3)];
        size_t length = doc.length(obj, unit);
        size_t position = pick(length + 1);
        // Up to three units are removed, and never past the end. For example, with length 5 and
        // position 3, remove is 1 or 2.
        size_t remove =
            position < length && chance(40) ? 1 + pick(std::min<size_t>(3, length - position)) : 0;
        // In one edit out of five the inserted text is empty, making the splice a pure delete or a
        // no-op.
        ASSERT_TRUE(doc.splice_text(obj, position, remove, chance(80) ? text() : "", unit).has_value());
    }

    std::mt19937_64 m_random;
};

TEST(Convergence, RandomConcurrentEditsConvergeWhateverTheDeliveryOrder) {
    for (uint64_t seed = 1; seed <= 12; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        Editor editor(seed);
        std::vector<Document> replicas;
        for (int i = 0; i < 4; ++i) {
            ActorId actor;
            // Each replica's actor is one to three bytes of 0x10, 0x20, 0x30 or 0x40. The byte
            // value differs between replicas, so the actors are distinct.
            actor.bytes.assign(1 + editor.pick(3), static_cast<uint8_t>(0x10 * (i + 1)));
            replicas.emplace_back(actor);
        }
        for (int round = 0; round < 40; ++round) {
            for (auto& replica : replicas) {
                for (size_t n = editor.pick(10); n > 0; --n) {
                    editor.edit(replica);
                    // An ASSERT inside Editor only returns from that helper, so the test must
                    // check for a fatal failure here and stop.
                    if (::testing::Test::HasFatalFailure()) return;
                }
                // One time in five a replica does not commit, so its pending ops carry over into
                // the next round.
                if (editor.chance(80)) replica.commit(CommitOptions{"", round});
            }
            // Send a random subset of one replica's changes to another, shuffled, so
            // that changes often arrive before their dependencies.
            for (int exchange = 0; exchange < 3; ++exchange) {
                Document& from = replicas[editor.pick(replicas.size())];
                Document& to = replicas[editor.pick(replicas.size())];
                if (&from == &to) continue;
                // The sender commits first so that its pending ops are part of the changes it
                // sends.
                from.commit(CommitOptions{"", round});
                auto changes = from.changes_since(to.heads());
                std::shuffle(changes.begin(), changes.end(), editor.random());
                // Up to half of the changes are dropped: with 5 changes, pick(3) drops 0, 1 or 2.
                // An empty list stays empty, because pick(1) is 0.
                changes.resize(changes.size() - editor.pick(changes.size() / 2 + 1));
                Bytes batch;
                for (const auto& c : changes) {
                    // About half of the changes are applied one at a time. The rest are joined
                    // into one byte string, which tests applying several chunks in a single call.
                    if (editor.chance(50)) {
                        ASSERT_TRUE(to.apply_changes(c).has_value());
                    } else {
                        batch.insert(batch.end(), c.begin(), c.end());
                    }
                }
                ASSERT_TRUE(to.apply_changes(batch).has_value());
            }
        }
        // Everyone gets everything, in a shuffled order.
        std::vector<Bytes> everything;
        for (auto& replica : replicas) {
            replica.commit();
            for (auto& c : replica.all_changes()) everything.push_back(std::move(c));
        }
        for (auto& replica : replicas) {
            std::shuffle(everything.begin(), everything.end(), editor.random());
            for (const auto& c : everything) ASSERT_TRUE(replica.apply_changes(c).has_value());
            // Every dependency has now arrived, so no change may still be queued.
            EXPECT_EQ(replica.waiting_changes(), 0u);
        }
        // A replica with no edits of its own must reach the same state purely from the changes.
        Document fresh(ActorId::random());
        std::shuffle(everything.begin(), everything.end(), editor.random());
        for (const auto& c : everything) ASSERT_TRUE(fresh.apply_changes(c).has_value());

        // Saving and loading keeps values and heads.
        for (auto& replica : replicas) {
            auto loaded = Document::load(replica.save());
            ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
            // The loaded document must render and report heads exactly as the replica did before
            // saving.
            EXPECT_EQ(dump(loaded.value()), dump(replica));
            EXPECT_EQ(loaded.value().heads(), replica.heads());
        }

        std::string want = dump(replicas[0]);

        // Every replica, and the fresh one, must match replica 0 in rendering and in heads.
        for (const Document* d : {&replicas[1], &replicas[2], &replicas[3], &fresh}) {
            EXPECT_EQ(dump(*d), want);
            EXPECT_EQ(d->heads(), replicas[0].heads());
        }
    }
}

}  // namespace
}  // namespace automerge

// The sync protocol against the official library (tests/oracle/sync_peer.mjs under Node):
// golden first messages, whole sessions between our document and the library's in every
// scenario, our own sessions message for message against the library's, every message we
// write decoded by the library, and damaged library messages fed to us.

#include "automerge/storage/change_chunk.hpp"
#include "automerge/sync/sync_protocol.hpp"
#include "automerge/tests/interop/node_process.hpp"
#include "automerge/tests/interop/script_runner.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <random>

namespace automerge::interop {
namespace {

using J = nlohmann::json;

// The Node binary, once the library is installed: run_oracle installs it when missing (a
// hand run without the CTest fixture).
std::string installed_node() {
    (void)run_oracle("aa", {}, J::array());
    return ORVU_NODE;
}

// One Node process holding the library's documents and sync states by name.
class NodePeer {
  public:
    NodePeer() : m_process(installed_node(), "sync_peer.mjs") {}

    J call(const J& request) { return m_process.call(request); }
    // Calls that must succeed.
    J must(const J& request) {
        J answer = call(request);
        EXPECT_FALSE(answer.contains("error")) << request.dump() << " -> " << answer.dump();
        return answer;
    }

  private:
    orvu::testing::NodeProcess m_process;
};

ActorId actor(const std::string& hex) {
    return *ActorId::from_hex(hex);
}

// Our document as the library's toJS() shows it, for the kinds of values these tests write.
J to_json(const Document& doc, ObjId obj) {
    auto value_json = [&](const Value& v) -> J {
        if (v.is_object()) return to_json(doc, v.object);
        const ScalarValue& s = v.scalar;
        if (auto* str = std::get_if<std::string>(&s)) return *str;
        if (auto* i = std::get_if<int64_t>(&s)) return *i;
        if (auto* u = std::get_if<uint64_t>(&s)) return *u;
        if (auto* d = std::get_if<double>(&s)) return *d;
        if (auto* b = std::get_if<bool>(&s)) return *b;
        return nullptr;
    };
    switch (*doc.object_type(obj)) {
        case ObjType::Text:
            return doc.text(obj);
        case ObjType::List: {
            J out = J::array();
            doc.for_each_element(obj, [&](size_t, const Value& v) { out.push_back(value_json(v)); });
            return out;
        }
        default: {
            J out = J::object();
            doc.for_each_entry(
                obj, [&](std::string_view key, const Value& v) { out[std::string(key)] = value_json(v); });
            return out;
        }
    }
}

std::vector<std::string> heads_hex(const Document& doc) {
    std::vector<std::string> out;
    for (const ChangeHash& h : doc.heads()) out.push_back(h.to_hex());
    return out;
}

// A document made by the library and loaded into ours under the same actor: both sides
// then hold identical changes.
struct Twin {
    std::string name;
    std::string actor_hex;
};

class SyncInterop : public ::testing::Test {
  protected:
    NodePeer node;

    void js_new(const std::string& doc, const std::string& actor_hex) {
        node.must({{"op", "new"}, {"doc", doc}, {"actor", actor_hex}});
    }
    void js_put(const std::string& doc, const std::string& key, const J& value) {
        node.must({{"op", "change"}, {"doc", doc}, {"put", {{key, value}}}});
    }
    void js_edits(const std::string& doc, const std::string& prefix, int count) {
        for (int i = 0; i < count; ++i)
            js_put(doc, prefix + std::to_string(i % 7), prefix + std::to_string(i));
    }
    Document cpp_copy(const std::string& doc, const std::string& actor_hex) {
        J saved = node.must({{"op", "save"}, {"doc", doc}});
        auto loaded = Document::load(from_hex(saved["save"]), actor(actor_hex));
        EXPECT_TRUE(loaded.has_value());
        return loaded.has_value() ? loaded.release_value() : Document(actor(actor_hex));
    }
    static void cpp_put(Document& doc, const std::string& key, const std::string& value) {
        (void)doc.put(ObjId::root(), key, ScalarValue(value));
        doc.commit(CommitOptions{"", 0});
    }
    static void cpp_edits(Document& doc, const std::string& prefix, int count) {
        for (int i = 0; i < count; ++i)
            cpp_put(doc, prefix + std::to_string(i % 5), prefix + std::to_string(i));
    }

    // Runs our `doc`/`state` against the library's `js_doc` until neither sends. Every
    // message we write must decode in the library; every one it writes is kept in
    // `js_messages`. Returns the rounds, or -1 past ten.
    int converge_with_js(Document& doc, SyncState& state, const std::string& js_doc, bool js_first,
                         std::vector<RefusedChange>* refused = nullptr) {
        const std::string peer = "cpp";
        for (int round = 1; round <= 11; ++round) {
            bool sent = false;
            for (int turn = 0; turn < 2; ++turn) {
                if ((turn == 0) == js_first) {
                    J m = node.must({{"op", "generate"}, {"doc", js_doc}, {"peer", peer}});
                    if (!m["msg"].is_null()) {
                        sent = true;
                        Bytes bytes = from_hex(m["msg"]);
                        js_messages.push_back(bytes);
                        auto receipt = receive_sync_bytes(doc, state, bytes);
                        EXPECT_TRUE(receipt.has_value()) << (receipt ? "" : receipt.error().message);
                        if (refused && receipt.has_value())
                            refused->insert(refused->end(), receipt.value().refused.begin(),
                                            receipt.value().refused.end());
                    }
                } else {
                    auto ours = generate_sync_bytes(doc, state);
                    if (ours) {
                        sent = true;
                        std::string hex = to_hex(*ours);
                        J decoded = node.call({{"op", "decode"}, {"msg", hex}});
                        EXPECT_FALSE(decoded.contains("error")) << "the library cannot read " << hex;
                        auto check = decode_sync_message(*ours).value();
                        EXPECT_EQ(decoded["message"]["heads"].size(), check.heads.size());
                        EXPECT_EQ(decoded["message"]["need"].size(), check.need.size());
                        node.must({{"op", "receive"}, {"doc", js_doc}, {"peer", peer}, {"msg", hex}});
                    }
                }
            }
            if (!sent) return round > 10 ? -1 : round;
        }
        return -1;
    }

    // Equal heads and values, and saves that each side loads to the other's state. The
    // saves are equal byte for byte when both applied the changes in the same order (the
    // library's own replicas differ there too): `same_order` asks for that as well.
    void expect_same_as_js(Document& doc, const std::string& js_doc, bool same_order = false) {
        J heads = node.must({{"op", "heads"}, {"doc", js_doc}});
        EXPECT_EQ(heads["heads"].get<std::vector<std::string>>(), heads_hex(doc));
        J json = node.must({{"op", "json"}, {"doc", js_doc}});
        EXPECT_EQ(json["json"], to_json(doc, ObjId::root()));
        J saved = node.must({{"op", "save"}, {"doc", js_doc}});
        std::string ours = to_hex(doc.save(Compression::None));
        if (same_order) {
            EXPECT_EQ(saved["save_nocompress"].get<std::string>(), ours);
        }
        auto theirs = Document::load(from_hex(saved["save"]));
        ASSERT_TRUE(theirs.has_value());
        EXPECT_EQ(theirs.value().heads(), doc.heads());
        EXPECT_EQ(to_json(theirs.value(), ObjId::root()), to_json(doc, ObjId::root()));
        node.must({{"op", "new"}, {"doc", "reloaded"}, {"actor", "ffff"}, {"load", to_hex(doc.save())}});
        EXPECT_EQ(node.must({{"op", "heads"}, {"doc", "reloaded"}})["heads"], heads["heads"]);
        EXPECT_EQ(node.must({{"op", "json"}, {"doc", "reloaded"}})["json"], json["json"]);
    }

    std::vector<Bytes> js_messages;
};

TEST_F(SyncInterop, GoldenFirstMessages) {
    js_new("empty", "aa");
    node.must({{"op", "state"}, {"doc", "empty"}, {"peer", "p"}});
    J js_first = node.must({{"op", "generate"}, {"doc", "empty"}, {"peer", "p"}});
    EXPECT_EQ(js_first["msg"], "42000001000000020284");
    J js_state = node.must({{"op", "encode_state"}, {"doc", "empty"}, {"peer", "p"}});
    EXPECT_EQ(js_state["state"], "4300");

    // With 100 changes the first message carries a Bloom filter over all of them: ours
    // is the same, bit for bit.
    js_new("full", "aa");
    js_edits("full", "k", 100);
    node.must({{"op", "state"}, {"doc", "full"}, {"peer", "p"}});
    J full_first = node.must({{"op", "generate"}, {"doc", "full"}, {"peer", "p"}});
    Document ours = cpp_copy("full", "aa");
    SyncState state;
    EXPECT_EQ(to_hex(*generate_sync_bytes(ours, state)), full_first["msg"].get<std::string>());
}

struct Scenario {
    const char* name;
    int base;       // changes both sides have
    int js_edits;   // the library's own edits after the base
    int cpp_edits;  // ours
    bool js_first;  // who speaks first
};

const Scenario scenarios[] = {
    {"empty_to_full_js_has_it", 0, 30, 0, true},       {"empty_to_full_we_have_it", 0, 0, 30, false},
    {"full_to_empty_we_speak_first", 0, 30, 0, false}, {"divergent_edits", 20, 4, 9, true},
    {"concurrent_edits_one_each", 10, 1, 1, false},    {"divergent_mostly_ours", 5, 1, 30, true},
};

TEST_F(SyncInterop, ConvergesWithTheLibraryInEveryScenario) {
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        std::string js = std::string("js_") + s.name;
        js_new(js, "aaaa");
        js_edits(js, "base", s.base);
        Document ours = cpp_copy(js, "bbbb");
        js_edits(js, "js", s.js_edits);
        cpp_edits(ours, "cpp", s.cpp_edits);
        // Both write the same key concurrently: a conflict both must resolve alike.
        if (s.js_edits > 0 && s.cpp_edits > 0) {
            js_put(js, "shared", "js");
            cpp_put(ours, "shared", "cpp");
        }
        node.must({{"op", "state"}, {"doc", js}, {"peer", "cpp"}});
        SyncState state;
        int rounds = converge_with_js(ours, state, js, s.js_first);
        EXPECT_GT(rounds, 0);
        expect_same_as_js(ours, js, s.base == 0 && (s.js_edits == 0 || s.cpp_edits == 0));
    }
}

TEST_F(SyncInterop, RestartWithPersistedStatesAndAPeerThatLostItsData) {
    js_new("js", "aaaa");
    js_edits("js", "k", 25);
    Document ours(actor("bbbb"));
    node.must({{"op", "state"}, {"doc", "js"}, {"peer", "cpp"}});
    SyncState state;
    ASSERT_GT(converge_with_js(ours, state, "js", true), 0);

    // Both persist their states, edit apart, restart and meet again.
    Bytes our_saved = encode_sync_state(state);
    J js_saved = node.must({{"op", "encode_state"}, {"doc", "js"}, {"peer", "cpp"}});
    EXPECT_EQ(js_saved["state"].get<std::string>(), to_hex(our_saved))
        << "both persist the same shared heads";
    js_edits("js", "later", 3);
    cpp_edits(ours, "ours", 4);
    state = decode_sync_state(our_saved).value();
    node.must({{"op", "state"}, {"doc", "js"}, {"peer", "cpp"}, {"load", js_saved["state"]}});
    ASSERT_GT(converge_with_js(ours, state, "js", false), 0);
    expect_same_as_js(ours, "js");

    // We lose everything; the library restarts with its persisted state.
    js_saved = node.must({{"op", "encode_state"}, {"doc", "js"}, {"peer", "cpp"}});
    Document lost(actor("cccc"));
    SyncState fresh;
    node.must({{"op", "state"}, {"doc", "js"}, {"peer", "cpp"}, {"load", js_saved["state"]}});
    ASSERT_GT(converge_with_js(lost, fresh, "js", true), 0);
    expect_same_as_js(lost, "js", true);

    // The library loses everything; we restart with ours.
    our_saved = encode_sync_state(fresh);
    js_new("js_lost", "dddd");
    node.must({{"op", "state"}, {"doc", "js_lost"}, {"peer", "cpp"}});
    fresh = decode_sync_state(our_saved).value();
    ASSERT_GT(converge_with_js(lost, fresh, "js_lost", true), 0);
    expect_same_as_js(lost, "js_lost", true);
}

// Our two documents talk exactly as two of the library's do: the same messages, byte for
// byte, except that a whole saved document may be compressed differently (compared by
// what it loads to).
TEST_F(SyncInterop, OurSessionsMatchTheLibrarysMessageForMessage) {
    for (const Scenario& s : scenarios) {
        SCOPED_TRACE(s.name);
        std::string a = std::string("a_") + s.name, b = std::string("b_") + s.name;
        js_new(a, "aaaa");
        js_edits(a, "base", s.base);
        node.must({{"op", "clone"}, {"doc", b}, {"from", a}, {"actor", "bbbb"}});
        js_edits(a, "a", s.js_edits);
        for (int i = 0; i < s.cpp_edits; ++i) js_put(b, "b" + std::to_string(i % 5), "b" + std::to_string(i));
        Document ours_a = cpp_copy(a, "aaaa"), ours_b = cpp_copy(b, "bbbb");
        node.must({{"op", "state"}, {"doc", a}, {"peer", b}});
        node.must({{"op", "state"}, {"doc", b}, {"peer", a}});
        SyncState state_a, state_b;
        for (int step = 0; step < 20; ++step) {
            const bool a_turn = (step % 2 == 0) == s.js_first;
            const std::string& from = a_turn ? a : b;
            const std::string& to = a_turn ? b : a;
            J js = node.must({{"op", "generate"}, {"doc", from}, {"peer", to}});
            auto ours =
                a_turn ? generate_sync_message(ours_a, state_a) : generate_sync_message(ours_b, state_b);
            ASSERT_EQ(js["msg"].is_null(), !ours.has_value()) << "step " << step;
            if (!ours) continue;
            Bytes js_bytes = from_hex(js["msg"]);
            auto js_message = decode_sync_message(js_bytes).value();
            SyncMessage masked = *ours;
            bool whole_document =
                !masked.changes.empty() && masked.changes[0].size() > 8 && masked.changes[0][8] == 0;
            if (whole_document) {
                ASSERT_EQ(js_message.changes.size(), 1u);
                EXPECT_EQ(Document::load(js_message.changes[0]).value().heads(),
                          Document::load(masked.changes[0]).value().heads());
                masked.changes = js_message.changes;
            }
            EXPECT_EQ(to_hex(encode_sync_message(masked)), to_hex(js_bytes)) << "step " << step;
            node.must({{"op", "receive"}, {"doc", to}, {"peer", from}, {"msg", js["msg"]}});
            (void)receive_sync_message(a_turn ? ours_b : ours_a, a_turn ? state_b : state_a, *ours);
        }
        EXPECT_EQ(ours_a.heads(), ours_b.heads());
    }
}

TEST_F(SyncInterop, ARefusedChangeFromTheLibraryDoesNotStopTheSync) {
    js_new("js", "aaaa");
    js_edits("js", "k", 5);
    Document ours = cpp_copy("js", "bbbb");
    // The library accepts a change whose op counters start at or below those of its
    // dependencies; ours refuses it (a saved document could not give it back under the
    // same hash). Good changes follow it.
    // A concurrent branch that does not depend on the bad change.
    node.must({{"op", "clone"}, {"doc", "side"}, {"from", "js"}, {"actor", "eeee"}});
    js_edits("side", "side", 3);
    J heads = node.must({{"op", "heads"}, {"doc", "js"}});
    Change bad;
    bad.actors = {actor("cccc")};
    for (const auto& h : heads["heads"]) bad.deps.push_back(*ChangeHash::from_hex(h.get<std::string>()));
    bad.start_op = 1;
    ChangeOp op;
    op.key_string = "early";
    op.value = ScalarValue(int64_t{1});
    bad.ops.push_back(op);
    EncodedChange encoded = encode_change(bad);
    node.must({{"op", "apply"}, {"doc", "js"}, {"changes", {to_hex(encoded.chunk)}}});
    js_edits("js", "after", 7);
    node.must({{"op", "apply"},
               {"doc", "js"},
               {"changes", node.must({{"op", "getchanges"}, {"doc", "side"}})["changes"]}});

    // The library sends most of its history as one saved document, which holds the
    // change it cannot represent: that is refused whole, and the session still ends.
    node.must({{"op", "state"}, {"doc", "js"}, {"peer", "cpp"}});
    SyncState state;
    std::vector<RefusedChange> refused;
    EXPECT_GT(converge_with_js(ours, state, "js", true, &refused), 0) << "both sides stop within ten rounds";
    ASSERT_EQ(refused.size(), 1u);
    EXPECT_FALSE(refused[0].hash.has_value());
    EXPECT_FALSE(state.offer_whole_documents);

    // The next session asks for changes one by one: only the bad change and what depends
    // on it are refused, each reported once; everything else arrives.
    SyncState next = decode_sync_state(encode_sync_state(state)).value();
    next.offer_whole_documents = state.offer_whole_documents;
    node.must({{"op", "state"}, {"doc", "js"}, {"peer", "cpp"}});
    refused.clear();
    EXPECT_GT(converge_with_js(ours, next, "js", false, &refused), 0) << "both sides stop within ten rounds";
    ASSERT_FALSE(refused.empty());
    EXPECT_EQ(refused[0].hash, decode_change(encoded.chunk).value().hash);
    std::set<std::optional<ChangeHash>> distinct;
    for (const auto& r : refused) distinct.insert(r.hash);
    EXPECT_EQ(distinct.size(), refused.size()) << "each refused change is reported once";
    EXPECT_EQ(refused.size(), 8u) << "the bad change and the seven that depend on it";
    J json = node.must({{"op", "json"}, {"doc", "js"}});
    J mine = to_json(ours, ObjId::root());
    for (const char* key : {"k4", "side0", "side1", "side2"}) EXPECT_EQ(mine[key], json["json"][key]) << key;
    EXPECT_FALSE(mine.contains("after0"));
}

TEST_F(SyncInterop, WeSurviveEveryTruncationAndMutationOfTheLibrarysMessages) {
    for (const Scenario& s : scenarios) {
        std::string js = std::string("m_") + s.name;
        js_new(js, "aaaa");
        js_edits(js, "base", s.base);
        Document ours = cpp_copy(js, "bbbb");
        js_edits(js, "js", s.js_edits);
        cpp_edits(ours, "cpp", s.cpp_edits);
        node.must({{"op", "state"}, {"doc", js}, {"peer", "cpp"}});
        SyncState state;
        ASSERT_GT(converge_with_js(ours, state, js, s.js_first), 0);
    }
    ASSERT_FALSE(js_messages.empty());
    std::mt19937 random(7);
    Document target(actor("eeee"));
    cpp_edits(target, "t", 3);
    size_t refused = 0, accepted = 0;
    for (const Bytes& message : js_messages) {
        std::vector<Bytes> damaged;
        for (size_t size = 0; size < message.size(); ++size)
            damaged.emplace_back(message.begin(), message.begin() + size);
        for (int i = 0; i < 64; ++i) {
            Bytes m = message;
            m[random() % m.size()] ^= static_cast<uint8_t>(1u << (random() % 8));
            damaged.push_back(std::move(m));
        }
        for (const Bytes& bytes : damaged) {
            Document copy = target.fork(actor("eeee"));
            SyncState fresh;
            auto receipt = receive_sync_bytes(copy, fresh, bytes);
            (receipt ? accepted : refused)++;
            // Whatever came in, the document still saves and loads to the same heads.
            auto reloaded = Document::load(copy.save());
            ASSERT_TRUE(reloaded.has_value());
            EXPECT_EQ(reloaded.value().heads(), copy.heads());
            (void)generate_sync_bytes(copy, fresh);
        }
    }
    EXPECT_GT(refused, 0u);
    EXPECT_GT(accepted, 0u);
}

}  // namespace
}  // namespace automerge::interop

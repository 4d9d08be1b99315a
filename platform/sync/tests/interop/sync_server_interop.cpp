// Our client against automerge-repo's own sync server (tests/oracle/sync_server.mjs:
// automerge-repo 2.5.6, its WebSocket server adapter and file-system storage) and an
// automerge-repo client in Node (tests/oracle/repo_client.mjs): what we push, it sees;
// what it writes, we get; documents nobody has are reported unavailable; a server
// restarted on the same storage is found again and converges.

#include "automerge/tests/interop/node_process.hpp"
#include "platform/sync/repo_session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>

namespace orvu::sync {
namespace {

using namespace std::chrono_literals;
using automerge::Document;
using automerge::ObjId;
using automerge::ObjType;
using J = nlohmann::json;

// Our document as automerge-repo's doc() shows it in JSON.
J to_json(const Document& doc, ObjId obj) {
    // Maps one value: nested objects recurse through to_json, and strings, 64-bit integers and
    // booleans become the matching JSON types; any other scalar kind comes out as JSON null.
    auto value_json = [&](const automerge::Value& v) -> J {
        if (v.is_object()) return to_json(doc, v.object);
        if (auto* s = std::get_if<std::string>(&v.scalar)) return *s;
        if (auto* i = std::get_if<int64_t>(&v.scalar)) return *i;
        if (auto* b = std::get_if<bool>(&v.scalar)) return *b;
        return nullptr;
    };
    // Text objects become a single JSON string, lists become arrays in element order, and every
    // other object type becomes a JSON object keyed by its entries; the tests compare this against
    // the JSON the Node client reports.
    switch (*doc.object_type(obj)) {
        case ObjType::Text:
            return doc.text(obj);
        case ObjType::List: {
            J out = J::array();
            doc.for_each_element(obj,
                                 [&](size_t, const automerge::Value& v) { out.push_back(value_json(v)); });
            return out;
        }
        default: {
            J out = J::object();
            doc.for_each_entry(obj, [&](std::string_view key, const automerge::Value& v) {
                out[std::string(key)] = value_json(v);
            });
            return out;
        }
    }
}

// A small workspace: channels holding messages, with text, numbers and flags.
Document make_workspace() {
    Document doc;
    // release_value takes the new object's id out of the result; the objects created below hang
    // off these ids, so every put lands in the tree rooted at channels.
    auto channels = doc.put_object(ObjId::root(), "channels", ObjType::Map).release_value();
    for (std::string name : {"general", "random"}) {
        auto channel = doc.put_object(channels, name, ObjType::Map).release_value();
        EXPECT_FALSE(doc.put(channel, "name", name).is_error());
        auto messages = doc.put_object(channel, "messages", ObjType::List).release_value();
        // Twenty messages per channel, each inserted at index i, which is the current end of the
        // list. For example, message 3 gets ts 1'700'000'000'003 and edited true, because 3 % 3 ==
        // 0.
        for (int i = 0; i < 20; ++i) {
            auto message = doc.insert_object(messages, static_cast<size_t>(i), ObjType::Map).release_value();
            EXPECT_FALSE(
                doc.put(message, "text", "message " + std::to_string(i) + " in #" + name + " 👋").is_error());
            EXPECT_FALSE(doc.put(message, "ts", int64_t(1'700'000'000'000) + i).is_error());
            EXPECT_FALSE(doc.put(message, "edited", i % 3 == 0).is_error());
        }
    }
    // A single commit for everything built above, so all of these edits are pushed together.
    doc.commit();
    return doc;
}

class SyncServerInterop : public ::testing::Test {
  protected:
    void SetUp() override {
        // mkdtemp replaces the trailing XXXXXX in place, so pattern holds the created directory's
        // path after the call. That directory is the server's storage, and it outlives server
        // restarts within one test.
        char pattern[] = "/tmp/orvu-sync-server-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        storage = pattern;
        TransportLimits limits;
        // Short reconnect delays, so the session finds a restarted server well within run_until's
        // limit.
        limits.first_retry = 100ms;
        limits.longest_retry = 500ms;
        transport = SyncTransport::create(limits).release_value();
        session = std::make_unique<RepoSession>(*transport, RepoSession::Options{"orvu-test"});
    }
    void TearDown() override {
        // The session goes first, then the transport it was built on, then the Node server. The
        // storage directory is removed only after the server process using it has been closed.
        session.reset();
        transport.reset();
        server.reset();
        std::filesystem::remove_all(storage);
    }

    uint16_t start_server(uint16_t port = 0) {
        server = std::make_unique<orvu::testing::NodeProcess>(ORVU_NODE, "sync_server.mjs");
        // The port is read from the server's reply, not from the request, which may carry 0. If
        // the reply lacks a port, the EXPECT_TRUE above has already recorded the failure with the
        // reply's text, and 0 is returned.
        J answer = server->call({{"op", "start"}, {"dir", storage}, {"port", port}});
        EXPECT_TRUE(answer.contains("port")) << answer.dump();
        return answer.value("port", uint16_t(0));
    }

    void pump() {
        // Blocks for up to 5 ms waiting for transport activity, then moves the session's events
        // into events so that count and the wait conditions can see them.
        transport->wait_for_events(5ms);
        for (auto& e : session->pump()) events.push_back(std::move(e));
    }
    bool run_until(const std::function<bool()>& done, std::chrono::seconds limit = 20s) {
        auto deadline = std::chrono::steady_clock::now() + limit;
        // done is checked before every pump, so a condition that already holds returns at once.
        // false means the limit passed, and the callers' ASSERT turns that into a failure.
        while (!done()) {
            if (std::chrono::steady_clock::now() > deadline) return false;
            pump();
        }
        return true;
    }
    template <class T>
    size_t count() const {
        size_t n = 0;
        // Counts across the whole test, since events is never cleared; this is why the restart
        // test waits for a second PeerReady.
        for (const auto& e : events) n += std::holds_alternative<T>(e);
        return n;
    }
    bool settled() {
        auto links = session->links();
        // Looks only at the first link. With no link yet, the result is false; a Ready link that
        // is still syncing is not settled either.
        return !links.empty() && links[0].state == LinkStatus::State::Ready && !links[0].syncing;
    }

    std::string storage;
    std::unique_ptr<orvu::testing::NodeProcess> server;
    std::unique_ptr<SyncTransport> transport;
    std::unique_ptr<RepoSession> session;
    std::vector<SessionEvent> events;
};

TEST_F(SyncServerInterop, PushedWorkspaceIsSeenByANodeClientAndItsEditsComeBack) {
    uint16_t port = start_server();
    Document workspace = make_workspace();
    DocumentId id = DocumentId::random();
    // A URL without heads, naming the document as a whole; the Node client looks the document up
    // by this string.
    std::string url = AutomergeUrl{id, std::nullopt}.to_string();
    session->add_document(id, workspace);
    session->connect({"ws://127.0.0.1:" + std::to_string(port), std::nullopt, std::nullopt, true});
    // Waiting until settled as well as ready means the whole workspace has reached the server
    // before a separate Node client asks for it.
    ASSERT_TRUE(run_until([&] { return count<PeerReady>() == 1 && settled(); }));
    for (const auto& e : events) {
        if (auto* ready = std::get_if<PeerReady>(&e)) {
            EXPECT_EQ(ready->peer_id, "sync-server");
        }
    }

    orvu::testing::NodeProcess client(ORVU_NODE, "repo_client.mjs");
    client.call({{"op", "connect"}, {"url", "ws://127.0.0.1:" + std::to_string(port)}});
    // The Node client can get the document only through the server, so a match shows that the
    // server holds what we pushed.
    J seen = client.call({{"op", "find"}, {"doc", url}});
    ASSERT_TRUE(seen.contains("json")) << seen.dump();
    EXPECT_EQ(seen["json"], to_json(workspace, ObjId::root()));

    auto before = std::chrono::steady_clock::now();
    client.call({{"op", "change"}, {"doc", url}, {"key", "topic"}, {"value", "from node"}});
    // automerge-repo writes the string as a text object; JSON shows both alike.
    ASSERT_TRUE(
        run_until([&] { return to_json(workspace, ObjId::root()).value("topic", "") == "from node"; }));
    // Time from the Node edit until our copy shows it, recorded as a property in gtest's output.
    auto took =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - before);
    RecordProperty("node_edit_to_us_ms", std::to_string(took.count()));
    EXPECT_GE(count<DocumentUpdated>(), 1u);

    // Ephemeral messages go through the server to the document's other peers.
    session->send_ephemeral(id, encode_cbor(CborValue::of_map({{"typing", CborValue::of_bool(true)}})));
    J received;
    // Each poll asks the Node client what it has received, so every loop turn makes a round trip
    // to it as well as pumping our session.
    ASSERT_TRUE(run_until([&] {
        received = client.call({{"op", "received"}, {"doc", url}});
        return received["messages"].size() == 1;
    }));
    // The sender id is the name given in RepoSession::Options in SetUp.
    EXPECT_EQ(received["messages"][0]["senderId"], "orvu-test");
    EXPECT_EQ(received["messages"][0]["data"], (J{{"typing", true}}));

    client.call({{"op", "ephemeral"}, {"doc", url}, {"data", {{"cursor", 7}}}});
    // The cursor value 7 sent from Node is expected to arrive here as a CBOR unsigned integer.
    ASSERT_TRUE(run_until([&] { return count<EphemeralReceived>() == 1; }));
    for (const auto& e : events) {
        if (auto* got = std::get_if<EphemeralReceived>(&e)) {
            EXPECT_EQ(decode_cbor(got->data).value(),
                      CborValue::of_map({{"cursor", CborValue::of_unsigned(7)}}));
        }
    }
}

TEST_F(SyncServerInterop, DocumentTheServerLacksIsUnavailable) {
    uint16_t port = start_server();
    Document nothing;
    DocumentId id = DocumentId::random();
    session->add_document(id, nothing);
    session->connect({"ws://127.0.0.1:" + std::to_string(port), std::nullopt, std::nullopt, true});
    // No Node client is involved: the session itself must report that the server does not have the
    // document.
    ASSERT_TRUE(run_until([&] { return count<DocumentUnavailable>() == 1; }));
    for (const auto& e : events) {
        if (auto* u = std::get_if<DocumentUnavailable>(&e)) {
            EXPECT_EQ(u->document, id);
        }
    }
    // Nothing came from the server, so the empty document still has no heads.
    EXPECT_TRUE(nothing.heads().empty());
}

TEST_F(SyncServerInterop, RestartedServerIsFoundAgainAndConverges) {
    uint16_t port = start_server();
    Document workspace = make_workspace();
    DocumentId id = DocumentId::random();
    std::string url = AutomergeUrl{id, std::nullopt}.to_string();
    session->add_document(id, workspace);
    session->connect({"ws://127.0.0.1:" + std::to_string(port), std::nullopt, std::nullopt, true});
    ASSERT_TRUE(run_until([&] { return count<PeerReady>() == 1 && settled(); }));
    // The server writes its state to storage before it is stopped, so the restarted server can
    // load the document.
    server->call({{"op", "flush"}});

    server.reset();  // stdin closed: it flushes and exits
    // The session must notice the lost connection first, so the edit below is made while no link
    // is up.
    ASSERT_TRUE(run_until([&] { return count<PeerGone>() >= 1; }));
    ASSERT_FALSE(workspace.put(ObjId::root(), "written_offline", "yes").is_error());
    workspace.commit();
    // The edit was made directly on workspace, so the session has to be told that the document
    // changed.
    session->document_changed(id);

    // The restart uses the same storage directory and the same port, so the session's existing
    // link URL reaches the new process.
    ASSERT_EQ(start_server(port), port);
    // PeerReady counts are cumulative: the second one is the reconnection to the restarted server.
    ASSERT_TRUE(run_until([&] { return count<PeerReady>() == 2 && settled(); }));

    orvu::testing::NodeProcess client(ORVU_NODE, "repo_client.mjs");
    client.call({{"op", "connect"}, {"url", "ws://127.0.0.1:" + std::to_string(port)}});
    J seen = client.call({{"op", "find"}, {"doc", url}});
    ASSERT_TRUE(seen.contains("json")) << seen.dump();
    // A match means that both the workspace stored before the restart and the offline edit reached
    // the restarted server.
    EXPECT_EQ(seen["json"], to_json(workspace, ObjId::root()));
}

}  // namespace
}  // namespace orvu::sync

/*
 * Runs RepoSession instances against each other in one process over loopback connections. Each
 * Node pairs a transport with a session and keeps every event that session reports. run_until
 * pumps a set of nodes until a condition holds. The tests cover a joiner receiving a document over
 * a pinned wss listener, a hub relaying changes and ephemeral messages, unavailable documents, a
 * listener restarted on its old port, and a raw transport that breaks the protocol. Sessions get
 * their documents before they listen or connect, and after a direct edit document_changed tells
 * the session to sync again.
 */
#include "platform/sync/repo_session.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

namespace orvu::sync {
namespace {

using namespace std::chrono_literals;
using automerge::Document;
using automerge::ObjId;

// One instance: a transport, a session over it, and the events the session reported.
struct Node {
    std::unique_ptr<SyncTransport> transport;
    std::unique_ptr<RepoSession> session;
    std::vector<SessionEvent> events;

    // Short retry delays, so a dropped link tries again soon after its peer comes back.
    explicit Node(std::string name = {}) {
        TransportLimits limits;
        limits.first_retry = 50ms;
        limits.longest_retry = 200ms;
        transport = SyncTransport::create(limits).release_value();
        // The name becomes the session's peer id, which the tests check on the other side.
        session = std::make_unique<RepoSession>(*transport, RepoSession::Options{std::move(name)});
    }
    void pump() {
        // Does not wait itself; waiting is left to run_until.
        for (auto& e : session->pump()) events.push_back(std::move(e));
    }
    template <class T>
    size_t count() const {
        size_t n = 0;
        for (const auto& e : events) n += std::holds_alternative<T>(e);
        return n;
    }
};

// Pumps every node until `done` holds (or a limit that only keeps a broken build from
// hanging passes); returns `done()`.
bool run_until(std::vector<Node*> nodes, const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        // Only the first node's transport is waited on, for at most 5 ms. Every node is still
        // pumped each round, so the other nodes' events are picked up at most one round later.
        nodes.front()->transport->wait_for_events(5ms);
        for (Node* node : nodes) node->pump();
    }
    return true;
}

std::string text_at(const Document& doc, std::string_view key) {
    auto value = doc.get(ObjId::root(), key);
    // Returns an empty string for a missing key, an object or a non-string scalar, so none of
    // these can satisfy a wait for a non-empty value.
    if (!value || value->is_object()) return {};
    auto* text = std::get_if<std::string>(&value->scalar);
    return text ? *text : std::string();
}

void write(Document& doc, std::string_view key, std::string value) {
    // Each call commits, so every write is its own change. ASSERT_FALSE in a void helper returns
    // only from this helper, skipping the commit.
    ASSERT_FALSE(doc.put(ObjId::root(), key, std::move(value)).is_error());
    doc.commit();
}

struct Listening {
    LinkId listener = 0;
    uint16_t port = 0;
};

Listening listen_on(Node& node, ListenOptions options) {
    Listening out;
    out.listener = node.session->listen(std::move(options));
    // With port 0 requested, the real port is known only from ListenerReady. The last such event
    // wins, and if none arrives within the limit, the port stays 0.
    run_until({&node}, [&] {
        for (const auto& e : node.events)
            if (auto* ready = std::get_if<ListenerReady>(&e)) out.port = ready->port;
        return out.port != 0;
    });
    return out;
}

// Defaults to wss for listeners with a TLS identity; listeners without one are reached with "ws".
std::string url_of(uint16_t port, const char* scheme = "wss") {
    return std::string(scheme) + "://127.0.0.1:" + std::to_string(port);
}

TEST(RepoSession, JoinerGetsTheDocumentAndEditsFlowBothWays) {
    auto identity = TlsIdentity::generate().release_value();
    DocumentId id = DocumentId::random();
    Document a_doc, b_doc;
    // Fifty keys, each written in its own commit, give the joiner many changes to receive before
    // the heads match.
    for (int i = 0; i < 50; ++i) write(a_doc, "k" + std::to_string(i), "value " + std::to_string(i));

    Node a("alice"), b("bob");
    a.session->add_document(id, a_doc);
    b.session->add_document(id, b_doc);
    auto l = listen_on(a, {"127.0.0.1", 0, identity, "token"});
    // The joiner pins the listener identity's fingerprint and presents the same token the listener
    // was given.
    b.session->connect({url_of(l.port), identity.fingerprint, "token", true});

    ASSERT_TRUE(run_until({&a, &b}, [&] { return b_doc.heads() == a_doc.heads(); }));
    EXPECT_EQ(text_at(b_doc, "k49"), "value 49");
    EXPECT_EQ(b.count<PeerReady>(), 1u);
    EXPECT_GE(b.count<DocumentUpdated>(), 1u);

    write(b_doc, "from", "bob");
    b.session->document_changed(id);
    ASSERT_TRUE(run_until({&a, &b}, [&] { return text_at(a_doc, "from") == "bob"; }));
    write(a_doc, "from", "alice");
    a.session->document_changed(id);
    ASSERT_TRUE(run_until({&a, &b}, [&] { return text_at(b_doc, "from") == "alice"; }));
    // Waits for the link to stop syncing before comparing heads, because the value checks above
    // can pass while messages are still in flight.
    ASSERT_TRUE(run_until({&a, &b}, [&] {
        auto links = b.session->links();
        return links.size() == 1 && !links[0].syncing;
    }));
    EXPECT_EQ(a_doc.heads(), b_doc.heads());
    auto links = b.session->links();
    EXPECT_EQ(links[0].state, LinkStatus::State::Ready);
    // The peer id bob sees is the name alice's session was created with.
    EXPECT_EQ(links[0].peer_id, "alice");
}

TEST(RepoSession, HubPassesChangesAndEphemeralMessagesBetweenItsPeers) {
    DocumentId id = DocumentId::random();
    Document hub_doc, b_doc, c_doc;
    write(hub_doc, "title", "team");
    Node hub("hub"), b("b"), c("c");
    hub.session->add_document(id, hub_doc);
    b.session->add_document(id, b_doc);
    c.session->add_document(id, c_doc);
    // A listener with no options; the peers connect to it with the ws scheme.
    auto l = listen_on(hub, {});
    b.session->connect({url_of(l.port, "ws"), std::nullopt, std::nullopt, true});
    c.session->connect({url_of(l.port, "ws"), std::nullopt, std::nullopt, true});
    ASSERT_TRUE(run_until({&hub, &b, &c}, [&] {
        return b_doc.heads() == hub_doc.heads() && c_doc.heads() == hub_doc.heads();
    }));

    write(b_doc, "note", "b wrote this");
    b.session->document_changed(id);
    // c never connects to b, so the note can reach c only through the hub.
    ASSERT_TRUE(run_until({&hub, &b, &c}, [&] { return text_at(c_doc, "note") == "b wrote this"; }));

    b.session->send_ephemeral(id, encode_cbor(CborValue::of_text("typing")));
    ASSERT_TRUE(run_until({&hub, &b, &c}, [&] { return c.count<EphemeralReceived>() == 1; }));
    for (const auto& e : c.events) {
        if (auto* got = std::get_if<EphemeralReceived>(&e)) {
            EXPECT_EQ(got->sender_id, "b");
            EXPECT_EQ(decode_cbor(got->data).value(), CborValue::of_text("typing"));
        }
    }
    // The hub receives the ephemeral message itself as well as passing it on to c.
    EXPECT_EQ(hub.count<EphemeralReceived>(), 1u);
    EXPECT_EQ(b.count<EphemeralReceived>(), 0u) << "not echoed to its sender";
}

TEST(RepoSession, DocumentNobodyHasIsReportedUnavailable) {
    Document hub_doc, wanted;
    Node hub("hub"), b("b");
    // The hub holds a different document, so it has nothing to give for missing.
    hub.session->add_document(DocumentId::random(), hub_doc);
    DocumentId missing = DocumentId::random();
    b.session->add_document(missing, wanted);
    auto l = listen_on(hub, {});
    b.session->connect({url_of(l.port, "ws"), std::nullopt, std::nullopt, true});
    ASSERT_TRUE(run_until({&hub, &b}, [&] { return b.count<DocumentUnavailable>() == 1; }));
    // Neither document gained any history from the exchange.
    EXPECT_TRUE(wanted.heads().empty());
    EXPECT_TRUE(hub_doc.heads().empty());
}

TEST(RepoSession, EditsMadeApartMeetAfterTheListenerComesBack) {
    DocumentId id = DocumentId::random();
    Document a_doc, b_doc;
    write(a_doc, "start", "yes");
    // a lives in a unique_ptr so its transport and session can be destroyed mid-test, while a_doc,
    // a plain local, keeps its content.
    auto a = std::make_unique<Node>("a");
    Node b("b");
    a->session->add_document(id, a_doc);
    b.session->add_document(id, b_doc);
    auto l = listen_on(*a, {});
    LinkId link = b.session->connect({url_of(l.port, "ws"), std::nullopt, std::nullopt, true});
    ASSERT_TRUE(run_until({a.get(), &b}, [&] { return b_doc.heads() == a_doc.heads(); }));

    a.reset();  // the listening instance goes away
    ASSERT_TRUE(run_until({&b}, [&] { return b.count<PeerGone>() >= 1; }));
    for (const auto& e : b.events) {
        if (auto* gone = std::get_if<PeerGone>(&e)) {
            EXPECT_TRUE(gone->retry_in.has_value()) << gone->reason;
        }
    }
    // Both sides edit while disconnected, so each holds a change the other lacks.
    write(a_doc, "a_offline", "1");
    write(b_doc, "b_offline", "2");

    a = std::make_unique<Node>("a");
    a->session->add_document(id, a_doc);
    // The new listener takes the old port, so b's existing link, which PeerGone said would retry,
    // can reach it.
    listen_on(*a, {"127.0.0.1", l.port, std::nullopt, std::nullopt});
    // b_doc was changed directly, so b's session has to be told.
    b.session->document_changed(id);
    ASSERT_TRUE(run_until({a.get(), &b}, [&] {
        return text_at(a_doc, "b_offline") == "2" && text_at(b_doc, "a_offline") == "1";
    }));
    ASSERT_TRUE(run_until({a.get(), &b}, [&] { return a_doc.heads() == b_doc.heads(); }));
    // connect returned this LinkId before the outage; after the reconnection, the session still
    // reports the same link rather than a new one.
    EXPECT_EQ(b.session->links().at(0).link, link) << "the same link, reconnected";
}

TEST(RepoSession, PeerThatBreaksTheProtocolIsToldOrIgnoredWithoutHarm) {
    DocumentId id = DocumentId::random();
    Document hub_doc;
    write(hub_doc, "x", "1");
    Node hub("hub");
    hub.session->add_document(id, hub_doc);
    auto l = listen_on(hub, {});

    // A raw transport speaks for the misbehaving peer.
    auto raw = SyncTransport::create().release_value();
    // Pumps the hub and drains raw's events until a message arrives on link. Events for other
    // links, and any later messages in the same batch, are thrown away. The first matching message
    // is decoded with value(), so it must decode.
    auto next_message = [&](LinkId link) -> std::optional<RepoMessage> {
        std::optional<RepoMessage> got;
        run_until({&hub}, [&] {
            raw->wait_for_events(5ms);
            for (auto& e : raw->take_events()) {
                if (auto* m = std::get_if<LinkMessage>(&e); m && m->link == link && !got)
                    got = decode_repo_message(m->message).value();
            }
            return got.has_value();
        });
        return got;
    };
    auto open = [&] {
        // Waits for LinkOpened, so nothing is sent before the connection exists.
        LinkId link = raw->connect({url_of(l.port, "ws"), std::nullopt, std::nullopt, false});
        bool opened = false;
        run_until({&hub}, [&] {
            raw->wait_for_events(5ms);
            for (auto& e : raw->take_events())
                if (auto* o = std::get_if<LinkOpened>(&e); o && o->link == link) opened = true;
            return opened;
        });
        return link;
    };

    LinkId old_version = open();
    // Protocol version "0" gets an ErrorMessage back instead of a PeerMessage.
    raw->send(old_version, encode_repo_message(JoinMessage{"old", PeerMetadata{}, {"0"}}));
    auto refusal = next_message(old_version);
    ASSERT_TRUE(refusal);
    EXPECT_TRUE(std::holds_alternative<ErrorMessage>(*refusal));

    LinkId rude = open();
    // Counts are cumulative, so the expected totals below are measured from this snapshot.
    size_t problems = hub.count<PeerProblem>();
    const Bytes junk[] = {
        {0xff, 0x00},  // not CBOR
        encode_repo_message(
            DocumentSyncMessage{false, "rude", "hub", id.to_string(), {1, 2, 3}}),  // before join
    };
    for (const auto& bytes : junk) raw->send(rude, bytes);
    // Each junk message must raise its own PeerProblem. On timeout, the lambda lists every event's
    // variant index and any problem message.
    ASSERT_TRUE(run_until({&hub}, [&] { return hub.count<PeerProblem>() == problems + 2; })) << [&] {
        std::string all;
        for (const auto& e : hub.events)
            all += std::to_string(e.index()) +
                   (std::holds_alternative<PeerProblem>(e) ? std::get<PeerProblem>(e).message : "") + "; ";
        return all;
    }();
    // The same link can still join after both problems, so neither problem closed it.
    raw->send(rude, encode_repo_message(JoinMessage{"rude", PeerMetadata{}, {"1"}}));
    auto answer = next_message(rude);
    ASSERT_TRUE(answer);
    ASSERT_TRUE(std::holds_alternative<PeerMessage>(*answer));
    EXPECT_EQ(std::get<PeerMessage>(*answer).target_id, "rude");
    // A sync message whose data is not a sync message is dropped, and the link goes on.
    raw->send(rude,
              encode_repo_message(DocumentSyncMessage{false, "rude", "hub", id.to_string(), {0x42, 0xff}}));
    // The bad sync data raises a third problem, and the hub's document keeps its value.
    ASSERT_TRUE(run_until({&hub}, [&] { return hub.count<PeerProblem>() == problems + 3; }));
    EXPECT_EQ(text_at(hub_doc, "x"), "1");
}

}  // namespace
}  // namespace orvu::sync

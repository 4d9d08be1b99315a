// Sync over real loopback WebSocket links (wss:// with a pinned certificate and a token, as
// between two instances): the sessions, the transport threads and the engine together.
//
//   BM_message_latency          one message written on one side until it is in the other's
//                               document; median_ms over the iterations (run with
//                               --benchmark_repetitions or the default 100 sends)
//   BM_new_peer_whole_workspace/C/M   a workspace of C channels × M messages reaching an
//                               empty peer that joins
//   BM_memory_per_peer/N        resident memory a hub gains per connected, idle peer

#include <benchmark/benchmark.h>

#include <unistd.h>
#include <algorithm>
#include <chrono>
#include <fstream>

#include "platform/sync/repo_session.hpp"

namespace {

using namespace orvu::sync;
using automerge::Document;
using automerge::ObjId;
using automerge::ObjType;
using Clock = std::chrono::steady_clock;

struct Instance {
    std::unique_ptr<SyncTransport> transport = SyncTransport::create().release_value();
    // The session is declared after the transport, so it is built after it and destroyed before
    // it.
    std::unique_ptr<RepoSession> session = std::make_unique<RepoSession>(*transport, RepoSession::Options{});
    Document document;
    std::vector<SessionEvent> events;
    // Events are appended, so pump_until predicates can scan everything seen since the Instance
    // was created or events was last cleared.
    void pump() {
        for (auto& e : session->pump()) events.push_back(std::move(e));
    }
};

// The wait gives up after 60 s and returns false. The callers don't check the result.
bool pump_until(std::vector<Instance*> all, const std::function<bool()>& done) {
    auto deadline = Clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (Clock::now() > deadline) return false;
        // Only the first instance's transport is waited on, for at most 1 ms. Every instance is
        // still pumped at least once per millisecond.
        all.front()->transport->wait_for_events(std::chrono::milliseconds(1));
        for (auto* i : all) i->pump();
    }
    return true;
}

// Host listens with TLS and a token; guest connects with the pin. Returns once ready.
void link(Instance& host, Instance& guest, const DocumentId& id, const TlsIdentity& identity) {
    // Both sides register the document before listening or connecting.
    host.session->add_document(id, host.document);
    guest.session->add_document(id, guest.document);
    // Port 0 lets the system choose a port. The real port is read back from a ListenerReady event.
    host.session->listen({"127.0.0.1", 0, identity, "bench-token"});
    uint16_t port = 0;
    pump_until({&host}, [&] {
        for (auto& e : host.events)
            if (auto* r = std::get_if<ListenerReady>(&e)) port = r->port;
        return port != 0;
    });
    // The guest dials the reported port with the identity's fingerprint as the pin and the same
    // token. This returns without waiting for the link; callers wait for matching heads.
    guest.session->connect(
        {"wss://127.0.0.1:" + std::to_string(port), identity.fingerprint, "bench-token", true});
}

// Each channel is a list of maps with text, author and ts under root "channels", committed once
// per channel. The return value is channel 0's list, which the latency test appends to.
ObjId build_workspace(Document& doc, int channels, int messages) {
    auto root_channels = doc.put_object(ObjId::root(), "channels", ObjType::Map).release_value();
    ObjId first{};
    for (int c = 0; c < channels; ++c) {
        auto list = doc.put_object(root_channels, "ch" + std::to_string(c), ObjType::List).release_value();
        if (c == 0) first = list;
        for (int m = 0; m < messages; ++m) {
            auto msg = doc.insert_object(list, static_cast<size_t>(m), ObjType::Map).release_value();
            (void)doc.put(msg, "text", "message " + std::to_string(m) + " in channel " + std::to_string(c));
            (void)doc.put(msg, "author", std::string("u_1"));
            (void)doc.put(msg, "ts", int64_t(1'700'000'000'000) + m);
        }
        doc.commit();
    }
    return first;
}

void BM_message_latency(benchmark::State& state) {
    auto identity = TlsIdentity::generate().release_value();
    DocumentId id = DocumentId::random();
    Instance host, guest;
    ObjId list = build_workspace(host.document, 1, 10);
    link(host, guest, id, identity);
    // The initial 10 messages are fully synced before timing, so each sample carries one new
    // message.
    pump_until({&host, &guest}, [&] { return guest.document.heads() == host.document.heads(); });
    std::vector<double> samples;
    // n starts at the list's length of 10, so each insert appends at the end.
    size_t n = 10;
    for (auto _ : state) {
        auto start = Clock::now();
        auto msg = host.document.insert_object(list, n, ObjType::Map).release_value();
        (void)host.document.put(msg, "text", "hello " + std::to_string(n));
        host.document.commit();
        // The session is told explicitly after the commit; the message travels only after this.
        host.session->document_changed(id);
        ++n;
        // Done when the guest's list reaches the incremented n, meaning this message has arrived.
        pump_until({&host, &guest}, [&] { return guest.document.length(list) == n; });
        double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
        samples.push_back(ms);
        // Manual time records this sample, so the per-iteration time matches median_ms's inputs.
        state.SetIterationTime(ms / 1000);
    }
    std::sort(samples.begin(), samples.end());
    // With 100 samples, the median is element 50 after sorting.
    state.counters["median_ms"] = samples[samples.size() / 2];
}
BENCHMARK(BM_message_latency)->UseManualTime()->Iterations(100)->Unit(benchmark::kMillisecond);

void BM_new_peer_whole_workspace(benchmark::State& state) {
    auto identity = TlsIdentity::generate().release_value();
    DocumentId id = DocumentId::random();
    Instance host;
    // The host's workspace is built once, before timing. Each iteration joins a fresh, empty
    // guest.
    build_workspace(host.document, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        Instance guest;
        auto start = Clock::now();
        link(host, guest, id, identity);
        pump_until({&host, &guest}, [&] { return guest.document.heads() == host.document.heads(); });
        state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
        host.session->remove_document(id);
        // The document is removed and a new session made on the same transport, so a next
        // iteration would add the document and listen again.
        host.session = std::make_unique<RepoSession>(*host.transport, RepoSession::Options{});
        // Events are cleared so the next link reads the new listener's port.
        host.events.clear();
    }
}
BENCHMARK(BM_new_peer_whole_workspace)
    ->UseManualTime()
    ->Args({10, 100})
    ->Args({100, 1000})
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond);

size_t resident_bytes() {
    std::ifstream statm("/proc/self/statm");
    size_t pages = 0, resident = 0;
    // The second field of /proc/self/statm is resident pages, multiplied here by the page size.
    statm >> pages >> resident;
    return resident * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

void BM_memory_per_peer(benchmark::State& state) {
    auto identity = TlsIdentity::generate().release_value();
    DocumentId id = DocumentId::random();
    int peers = static_cast<int>(state.range(0));
    for (auto _ : state) {
        Instance hub;
        build_workspace(hub.document, 2, 50);
        std::vector<std::unique_ptr<Instance>> guests;
        // The guests live in this process too: what they cost is measured first, alone.
        size_t before = resident_bytes();
        hub.session->add_document(id, hub.document);
        hub.session->listen({"127.0.0.1", 0, identity, "bench-token"});
        uint16_t port = 0;
        pump_until({&hub}, [&] {
            for (auto& e : hub.events)
                if (auto* r = std::get_if<ListenerReady>(&e)) port = r->port;
            return port != 0;
        });
        for (int i = 0; i < peers; ++i) {
            guests.push_back(std::make_unique<Instance>());
            guests.back()->session->add_document(id, guests.back()->document);
            guests.back()->session->connect(
                {"wss://127.0.0.1:" + std::to_string(port), identity.fingerprint, "bench-token", true});
        }
        std::vector<Instance*> all{&hub};
        for (auto& g : guests) all.push_back(g.get());
        pump_until(all, [&] {
            return std::all_of(guests.begin(), guests.end(),
                               [&](auto& g) { return g->document.heads() == hub.document.heads(); });
        });
        size_t after = resident_bytes();
        // Both ends of every link are in this process: half is the hub's share.
        state.counters["kib_per_peer_both_ends"] = double(after - before) / peers / 1024;
    }
}
BENCHMARK(BM_memory_per_peer)->Arg(20)->Iterations(1)->Unit(benchmark::kMillisecond);

}  // namespace

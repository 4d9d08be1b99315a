// The sync protocol on the chat-like workload; the official library's side is
// official_sync.mjs (and automerge_sync_workload runs the same sessions as a process).

#include "automerge/sync/sync_protocol.hpp"
#include "bench/automerge/chat_workload.hpp"

#include <benchmark/benchmark.h>

namespace automerge::bench {
namespace {

// Runs the protocol until neither side sends; returns the bytes exchanged.
size_t converge(Document& a, SyncState& sa, Document& b, SyncState& sb) {
    size_t bytes = 0;
    for (bool sent = true; sent;) {
        sent = false;
        if (auto m = generate_sync_bytes(a, sa)) {
            sent = true;
            bytes += m->size();
            (void)receive_sync_bytes(b, sb, *m);
        }
        if (auto m = generate_sync_bytes(b, sb)) {
            sent = true;
            bytes += m->size();
            (void)receive_sync_bytes(a, sa, *m);
        }
    }
    return bytes;
}

// A peer holding N messages syncs them to a peer that has nothing.
void BM_sync_to_empty_peer(benchmark::State& state) {
    Document full(ActorId::from_hex("aaaa").value());
    append_messages(full, 0, static_cast<size_t>(state.range(0)));
    full.commit();
    size_t bytes = 0;
    for (auto _ : state) {
        Document empty(ActorId::from_hex("bbbb").value());
        SyncState sa, sb;
        bytes = converge(full, sa, empty, sb);
        if (empty.heads() != full.heads()) state.SkipWithError("heads differ after sync");
    }
    state.counters["bytes"] = static_cast<double>(bytes);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_sync_to_empty_peer)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

// Two peers holding N messages each add 10 more apart, then meet again from their
// persisted shared heads.
void BM_sync_divergent(benchmark::State& state) {
    const size_t n = static_cast<size_t>(state.range(0));
    Document base(ActorId::from_hex("aaaa").value());
    append_messages(base, 0, n);
    SyncState persisted;
    persisted.shared_heads = base.heads();
    for (auto _ : state) {
        state.PauseTiming();
        Document a = base.fork(ActorId::from_hex("aaaa").value());
        Document b = base.fork(ActorId::from_hex("bbbb").value());
        append_messages(a, n, 10);
        append_messages(b, n, 10);
        SyncState sa = decode_sync_state(encode_sync_state(persisted)).value(), sb = sa;
        state.ResumeTiming();
        converge(a, sa, b, sb);
        if (a.heads() != b.heads()) state.SkipWithError("heads differ after sync");
    }
}
BENCHMARK(BM_sync_divergent)->Arg(1'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace automerge::bench

BENCHMARK_MAIN();

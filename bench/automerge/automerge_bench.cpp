// Our engine on the chat-like workload; the official library's side is official.mjs.

#include "bench/automerge/chat_workload.hpp"
#include "bench/automerge/editing_trace.hpp"

#include <benchmark/benchmark.h>

namespace automerge::bench {
namespace {

// range(0) counts edits; dividing by edits_per_message gives the messages to append. Each
// iteration starts an empty document with a fresh random actor, and heads() goes to DoNotOptimize
// so the appends cannot be dropped.
void BM_local_edits(benchmark::State& state) {
    size_t messages = static_cast<size_t>(state.range(0)) / edits_per_message;
    for (auto _ : state) {
        Document doc(ActorId::random());
        append_messages(doc, 0, messages);
        benchmark::DoNotOptimize(doc.heads());
    }
    // Throughput is reported in edits, not messages, matching BM_remote_ops.
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_local_edits)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_remote_ops(benchmark::State& state) {
    size_t messages = static_cast<size_t>(state.range(0)) / edits_per_message;
    // The changes are encoded once outside the loop, so each iteration times only applying them to
    // an empty document.
    Bytes changes = message_changes(messages);
    for (auto _ : state) {
        Document doc(ActorId::random());
        auto result = doc.apply_changes(changes);
        // On a failed apply the benchmark is marked skipped with the engine's message; the loop
        // still runs to its end.
        if (result.is_error()) state.SkipWithError(result.error().message.c_str());
        benchmark::DoNotOptimize(doc.heads());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_remote_ops)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_read_all(benchmark::State& state) {
    // Here range(0) is a message count, not an edit count as above; the document is built once and
    // only reading is timed.
    size_t messages = static_cast<size_t>(state.range(0));
    Document doc(ActorId::random());
    append_messages(doc, 0, messages);
    for (auto _ : state) benchmark::DoNotOptimize(read_all_messages(doc));
    // Each message counts as four items.
    state.SetItemsProcessed(state.iterations() * state.range(0) * 4);
}
BENCHMARK(BM_read_all)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_read_all_by_index(benchmark::State& state) {
    size_t messages = static_cast<size_t>(state.range(0));
    Document doc(ActorId::random());
    append_messages(doc, 0, messages);
    for (auto _ : state) benchmark::DoNotOptimize(read_all_messages_by_index(doc));
    state.SetItemsProcessed(state.iterations() * state.range(0) * 4);
}
BENCHMARK(BM_read_all_by_index)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_save_document(benchmark::State& state) {
    Document doc(ActorId::random());
    append_messages(doc, 0, static_cast<size_t>(state.range(0)));
    // Saving the same unchanged document each iteration; no edits happen inside the loop.
    for (auto _ : state) benchmark::DoNotOptimize(doc.save());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_save_document)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_load_document(benchmark::State& state) {
    Document doc(ActorId::random());
    append_messages(doc, 0, static_cast<size_t>(state.range(0)));
    // Saved once, so every iteration loads the same bytes.
    Bytes saved = doc.save();
    for (auto _ : state) {
        auto loaded = Document::load(saved);
        if (loaded.is_error()) state.SkipWithError(loaded.error().message.c_str());
        benchmark::DoNotOptimize(loaded);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_load_document)->Arg(100'000)->Unit(benchmark::kMillisecond);

// The editing trace, read once; a benchmark skips when the file is missing.
const EditingTrace* editing_trace(benchmark::State& state) {
    // error is declared before trace, so it already exists when load_editing_trace writes into it;
    // both are set once, and every later call sees the same error and skips too.
    static std::string error;
    static const EditingTrace trace = load_editing_trace(error);
    if (!error.empty()) {
        state.SkipWithError(error.c_str());
        return nullptr;
    }
    return &trace;
}

TraceCommits trace_commits(const benchmark::State& state) {
    // Any nonzero argument selects one commit per recorded transaction; zero selects a single
    // commit.
    return state.range(0) ? TraceCommits::PerTxn : TraceCommits::Once;
}

// A document holding the replayed trace, checked against the trace's final text.
Bytes saved_trace_document(const EditingTrace& trace, TraceCommits commits, benchmark::State& state) {
    // A fixed actor instead of ActorId::random(), so the saved document's actor is the same from
    // run to run.
    Document doc(*ActorId::from_hex("0123456789abcdef0123456789abcdef"));
    ObjId text = apply_editing_trace(doc, trace, commits);
    // A mismatch only marks the benchmark skipped; the bytes are still saved and returned.
    if (doc.text(text) != trace.end_content)
        state.SkipWithError("replayed text differs from the trace's end");
    return doc.save();
}

// change_per_txn:0 makes every edit in one change (the official library's own benchmark);
// change_per_txn:1 commits after each recorded transaction (259,778 changes).
void BM_editing_trace_apply(benchmark::State& state) {
    const EditingTrace* trace = editing_trace(state);
    if (!trace) return;
    for (auto _ : state) {
        Document doc(ActorId::random());
        benchmark::DoNotOptimize(apply_editing_trace(doc, *trace, trace_commits(state)));
    }
    // Throughput is counted in the trace's patches per replay.
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(trace->patch_count()));
}
BENCHMARK(BM_editing_trace_apply)->ArgName("change_per_txn")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_editing_trace_save(benchmark::State& state) {
    const EditingTrace* trace = editing_trace(state);
    if (!trace) return;
    Document doc(ActorId::random());
    // The trace is replayed once outside the loop with the chosen commit mode, so change_per_txn:1
    // saves a document of many small changes; file_bytes reports the last save's size.
    apply_editing_trace(doc, *trace, trace_commits(state));
    size_t bytes = 0;
    for (auto _ : state) {
        Bytes saved = doc.save();
        bytes = saved.size();
        benchmark::DoNotOptimize(saved);
    }
    state.counters["file_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_editing_trace_save)->ArgName("change_per_txn")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_editing_trace_load(benchmark::State& state) {
    const EditingTrace* trace = editing_trace(state);
    if (!trace) return;
    // The file to load is built with the same commit mode as the argument, so each variant loads
    // what the matching save variant writes.
    Bytes saved = saved_trace_document(*trace, trace_commits(state), state);
    for (auto _ : state) {
        auto loaded = Document::load(saved);
        if (loaded.is_error()) state.SkipWithError(loaded.error().message.c_str());
        benchmark::DoNotOptimize(loaded);
    }
    state.counters["file_bytes"] = static_cast<double>(saved.size());
}
BENCHMARK(BM_editing_trace_load)->ArgName("change_per_txn")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace automerge::bench

// Supplies main, which parses the benchmark flags and runs every registered benchmark.
BENCHMARK_MAIN();

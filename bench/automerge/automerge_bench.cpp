// Our engine on the chat-like workload; the official library's side is official.mjs.

#include "bench/automerge/chat_workload.hpp"

#include <benchmark/benchmark.h>

namespace automerge::bench {
namespace {

void BM_local_edits(benchmark::State& state) {
    size_t messages = static_cast<size_t>(state.range(0)) / edits_per_message;
    for (auto _ : state) {
        Document doc(ActorId::random());
        append_messages(doc, 0, messages);
        benchmark::DoNotOptimize(doc.heads());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_local_edits)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_remote_ops(benchmark::State& state) {
    size_t messages = static_cast<size_t>(state.range(0)) / edits_per_message;
    Bytes changes = message_changes(messages);
    for (auto _ : state) {
        Document doc(ActorId::random());
        auto result = doc.apply_changes(changes);
        if (result.is_error()) state.SkipWithError(result.error().message.c_str());
        benchmark::DoNotOptimize(doc.heads());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_remote_ops)->Arg(10'000)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_read_all(benchmark::State& state) {
    size_t messages = static_cast<size_t>(state.range(0));
    Document doc(ActorId::random());
    append_messages(doc, 0, messages);
    for (auto _ : state) benchmark::DoNotOptimize(read_all_messages(doc));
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
    for (auto _ : state) benchmark::DoNotOptimize(doc.save());
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_save_document)->Arg(100'000)->Unit(benchmark::kMillisecond);

void BM_load_document(benchmark::State& state) {
    Document doc(ActorId::random());
    append_messages(doc, 0, static_cast<size_t>(state.range(0)));
    Bytes saved = doc.save();
    for (auto _ : state) {
        auto loaded = Document::load(saved);
        if (loaded.is_error()) state.SkipWithError(loaded.error().message.c_str());
        benchmark::DoNotOptimize(loaded);
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_load_document)->Arg(100'000)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace automerge::bench

BENCHMARK_MAIN();

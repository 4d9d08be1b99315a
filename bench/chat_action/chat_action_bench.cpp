// Cost of turning chat actions into JSON and back. Every replicated change passes through the
// decoder once, so this is the per-action overhead of dispatch. BM_nlohmann_dom_parse reads
// the same text with the parser's own DOM, the floor our value tree and decoder sit on.

#include <benchmark/benchmark.h>

#include <nlohmann/json.hpp>

#include "apps/chat/actions/chat_action.hpp"

namespace {

using orvu::chat::ChatAction;

// A message with n mentions and a file attachment: the largest common action.
ChatAction send_message(std::int64_t mentions) {
    ChatAction::SendMessage send{
        "c_0123456789abcdef0123456789abcdef",
        "m_0123456789abcdef0123456789abcdef",
        "u_ana",
        1782477600,
        std::string(200, 'x'),
        std::nullopt,
        orvu::chat::Attachment{orvu::chat::Attachment::File{"notes.txt", std::string(64, 'a'), 1234}},
        {},
        std::nullopt};
    for (std::int64_t i = 0; i < mentions; ++i)
        send.mentions.push_back({"u_" + std::to_string(i), static_cast<std::uint64_t>(i * 6), 5, i % 2 == 0});
    return {send};
}

void BM_encode_send_message(benchmark::State& state) {
    ChatAction action = send_message(state.range(0));
    for (auto _ : state) benchmark::DoNotOptimize(orvu::chat::encode_chat_action(action));
}

void BM_decode_send_message(benchmark::State& state) {
    std::string text = orvu::chat::encode_chat_action(send_message(state.range(0))).json;
    for (auto _ : state) benchmark::DoNotOptimize(orvu::chat::decode_chat_action(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

void BM_nlohmann_dom_parse(benchmark::State& state) {
    std::string text = orvu::chat::encode_chat_action(send_message(state.range(0))).json;
    for (auto _ : state) benchmark::DoNotOptimize(nlohmann::json::parse(text));
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}

}  // namespace

BENCHMARK(BM_encode_send_message)->Arg(0)->Arg(10)->Arg(1000);
BENCHMARK(BM_decode_send_message)->Arg(0)->Arg(10)->Arg(1000);
BENCHMARK(BM_nlohmann_dom_parse)->Arg(0)->Arg(10)->Arg(1000);

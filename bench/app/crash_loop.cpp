// The crash loop at length: a writer typing and sending through the action path is killed
// with SIGKILL at random moments, round after round on one workspace file; each round
// checks that the file loads without a notice and holds every message whose save was
// reported. Not a Google Benchmark: it counts failures, it does not time anything.
//
//     build/bench/app/crash_loop [ROUNDS=1000] [MAX_DELAY_MS=60] [SEED]

#include <cstdio>
#include <cstdlib>

#include "apps/chat/app/tests/crash_writer.hpp"
#include "base/random_uuid.hpp"

int main(int argc, char** argv) {
    namespace fs = std::filesystem;
    int rounds = argc > 1 ? std::atoi(argv[1]) : 1000;
    int max_delay_ms = argc > 2 ? std::atoi(argv[2]) : 60;
    uint32_t seed = argc > 3 ? static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10)) : 1;
    if (rounds <= 0 || max_delay_ms <= 0) {
        std::fprintf(stderr, "usage: %s [ROUNDS] [MAX_DELAY_MS] [SEED]\n", argv[0]);
        return 2;
    }
    fs::path dir = fs::temp_directory_path() / ("orvu-crash-loop-" + orvu::random_uuid_hex());
    fs::create_directories(dir);
    std::mt19937 random(seed);
    std::set<int64_t> reported;
    int unloadable = 0, writer_failures = 0;
    size_t lost = 0;
    for (int round = 0; round < rounds; ++round) {
        auto result =
            chat::crash_loop::run_round(dir / "workspace.automerge", random, max_delay_ms * 1000, reported);
        if (!result.notice.empty()) {
            ++unloadable;
            std::fprintf(stderr, "round %d: the file did not load cleanly: %s\n", round,
                         result.notice.c_str());
            // Start the next round from a fresh file, keeping the damaged one for inspection.
            fs::rename(dir / "workspace.automerge", dir / ("unloadable-" + std::to_string(round)));
            reported.clear();
        }
        if (result.missing > 0)
            std::fprintf(stderr, "round %d: %zu reported messages are missing\n", round, result.missing);
        lost += result.missing;
        writer_failures += result.writer_failed;
    }
    std::printf(
        "rounds: %d\nreported messages: %zu\nunloadable files: %d\nlost reported messages: %zu\n"
        "writers that failed on their own: %d\nfile size at the end: %ju bytes\n",
        rounds, reported.size(), unloadable, lost, writer_failures,
        static_cast<uintmax_t>(
            fs::exists(dir / "workspace.automerge") ? fs::file_size(dir / "workspace.automerge") : 0));
    bool clean = unloadable == 0 && lost == 0 && writer_failures == 0;
    if (clean)
        fs::remove_all(dir);
    else
        std::printf("kept for inspection: %s\n", dir.c_str());
    return clean ? 0 : 1;
}

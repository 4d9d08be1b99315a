// A writer typing and sending through the action path, killed with SIGKILL at random
// moments: every round's file loads without a notice and holds every message whose save had
// been reported. bench/app/crash_loop runs the same rounds a thousand times.

#include <gtest/gtest.h>

#include "apps/chat/app/tests/crash_writer.hpp"
#include "base/random_uuid.hpp"

namespace {

namespace fs = std::filesystem;

TEST(CrashLoop, KilledWritersNeverLoseAReportedMessage) {
    fs::path dir = fs::temp_directory_path() / ("orvu-crash-loop-" + orvu::random_uuid_hex());
    fs::create_directories(dir);
    std::mt19937 random(2026);
    std::set<int64_t> reported;
    for (int round = 0; round < 40; ++round) {
        SCOPED_TRACE(round);
        // Early rounds are killed soon (inside the first save, the seeding); later ones run
        // longer, and every other one only after its first reported message, so the file
        // grows however slow the build (sanitizers) is.
        int max_delay_us = round < 10 ? 3000 : 60000;
        bool after_first_report = round >= 10 && round % 2 == 1;
        auto result = chat::crash_loop::run_round(dir / "workspace.automerge", random, max_delay_us, reported,
                                                  after_first_report);
        ASSERT_FALSE(result.writer_failed) << "the writer ended on its own";
        ASSERT_EQ(result.notice, "") << "the file loads cleanly";
        ASSERT_EQ(result.missing, 0u) << "of " << reported.size() << " reported messages";
    }
    EXPECT_GE(reported.size(), 15u) << "the rounds got far enough to mean something";
    fs::remove_all(dir);
}

}  // namespace

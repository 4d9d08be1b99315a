// Replays the chat action fuzzer's seed corpus and every input it ever crashed on through
// the same round-trip check, so a fixed fault stays fixed in the ordinary test run.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "fuzz/chat_action/round_trip.hpp"

namespace orvu::chat {
namespace {

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

TEST(ChatActionFuzzReplay, CorpusAndCrashersRoundTrip) {
    const std::filesystem::path root = ORVU_SOURCE_DIR;
    std::size_t replayed = 0;
    for (const auto& folder :
         {root / "fuzz/corpus/chat_action", root / "apps/chat/actions/tests/fixtures/fuzz_crashers"}) {
        ASSERT_TRUE(std::filesystem::is_directory(folder)) << folder;
        for (const auto& entry : std::filesystem::directory_iterator(folder)) {
            if (!entry.is_regular_file() || entry.path().filename() == "README.md") continue;
            SCOPED_TRACE(entry.path().string());
            EXPECT_EQ(fuzz::check_round_trip(read_file(entry.path())), "");
            ++replayed;
        }
    }
    EXPECT_GT(replayed, 0u);
}

}  // namespace
}  // namespace orvu::chat

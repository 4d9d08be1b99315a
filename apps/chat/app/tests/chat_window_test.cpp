// The application as launched, in a real window on a private X server, over a real data
// directory: the window opens, ChatApp seeds the workspace, the periodic save writes the
// file while the window runs, and SIGTERM right after typing saves the composer's draft
// (text still waiting for its debounce interval included) and ends the process cleanly.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "apps/chat/app/chat_launch.hpp"
#include "apps/chat/doc/doc_access.hpp"
#include "apps/chat/doc/record_readers.hpp"
#include "apps/chat/doc/seeds.hpp"
#include "base/random_uuid.hpp"
#include "platform/ui/tests/xvfb.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using orvu_ui::testing_support::have_program;
using orvu_ui::testing_support::Xvfb;

#if defined(__SANITIZE_ADDRESS__)
#define ORVU_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVU_UNDER_ASAN 1
#endif
#endif

TEST(ChatLaunchWindow, RunsInTheWindowLoopAndSavesItsWorkspace) {
#ifdef ORVU_UNDER_ASAN
    GTEST_SKIP() << "runs in the normal build only (the X libraries leak under AddressSanitizer)";
#endif
    if (!have_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    Xvfb server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    fs::path data = fs::temp_directory_path() / ("orvu-chat-window-" + orvu::random_uuid_hex());
    fs::path file = data / "workspace.automerge";

    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(60);
        setenv("DISPLAY", server.display().c_str(), 1);
        unsetenv("WAYLAND_DISPLAY");
        unsetenv("SDL_VIDEODRIVER");
        setenv("ORVU_CHAT_DATA", data.c_str(), 1);
        setenv("USER", "grace_hopper", 1);
        _exit(orvu_ui::launch::run(chat::chat_launch_descriptor(), {}));
    }
    for (int i = 0; i < 600 && !fs::exists(file); ++i) std::this_thread::sleep_for(50ms);
    EXPECT_TRUE(fs::exists(file)) << "the periodic save wrote the workspace while the window ran";

    // Type into the composer (focused when a channel is open) and end at once.
    // ASCII only: xdotool types other characters by remapping a key for a moment, and an
    // application busy at that moment can read the key after the mapping is restored.
    const std::string typed = "draft before the end";
    bool driven = false;
    if (have_program("xdotool")) {
        std::string display = "DISPLAY=" + server.display() + " LC_ALL=C.UTF-8 timeout 20 ";
        for (int attempt = 0; attempt < 5 && !driven; ++attempt) {
            driven =
                std::system(
                    (display + "xdotool search --sync --name 'Orvu Chat' windowfocus --sync").c_str()) == 0;
            if (!driven) std::this_thread::sleep_for(200ms);
        }
        driven = driven && std::system((display + "xdotool type --delay 15 '" + typed + "'").c_str()) == 0;
    }
    // Let the X server hand over the last keys (xdotool returns once they are sent); the end
    // still comes well inside the drafts' debounce interval.
    std::this_thread::sleep_for(100ms);
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);

    auto store = orvu_ui::persist::open_migrating({"test", true}, file);
    EXPECT_FALSE(store.notice().has_value());
    EXPECT_TRUE(orvu::chat::is_seeded(store.document()));
    bool home = false;
    for (const auto& workspace : orvu::chat::read_workspaces(store.document()))
        home = home || workspace.id == orvu::chat::home_workspace_id;
    EXPECT_TRUE(home) << "the live session seeded the home workspace";
    bool me = false;
    for (const auto& person : orvu::chat::read_people(store.document()))
        me = me || person.name == "Grace Hopper";
    EXPECT_TRUE(me) << "the local person was written";
    EXPECT_FALSE(store.has_unsaved_changes());
    if (driven) {
        std::string general;
        for (const auto& channel : orvu::chat::read_channels(store.document()))
            if (channel.workspace == orvu::chat::home_workspace_id && !channel.is_voice && general.empty())
                general = channel.id;
        EXPECT_EQ(orvu::chat::read_draft(store.document(), general), typed)
            << "every typed character was saved";
    }
    std::error_code ec;
    fs::remove_all(data, ec);
}

}  // namespace

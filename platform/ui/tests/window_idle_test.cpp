// The window loop sleeps while nothing happens and still wakes for every reason it has: a
// delay the widget asked for, a wake() from another thread, the store's save delay and a
// close request from another thread.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>

#include "base/random_uuid.hpp"
#include "orvu_ui/persist.hpp"
#include "orvu_ui/window_close.hpp"
#include "window/window_loop.hpp"
#include "xvfb.hpp"

namespace {

using namespace orvu_ui;
using namespace std::chrono_literals;
using testing_support::have_program;
using testing_support::Xvfb;
namespace fs = std::filesystem;

#if defined(__SANITIZE_ADDRESS__)
#define ORVU_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVU_UNDER_ASAN 1
#endif
#endif

// Writes one change at its first frame, then asks for one wake-up a while later; that
// frame starts a thread that wakes the loop from outside, and the frame that wake brings
// asks another thread to close the window. Every frame is logged by what brought it.
class ScriptedWidget : public Widget {
  public:
    explicit ScriptedWidget(fs::path file) : m_file(std::move(file)) {}
    ~ScriptedWidget() override {
        if (m_helper.joinable()) m_helper.join();
    }

    void sync(SyncContext& context) override {
        char why = 'F';
        if (!m_started) {
            m_started = true;
            (void)context.document->put(automerge::ObjId::root(), "typed",
                                        automerge::ScalarValue(int64_t{1}));
            m_due = context.now + idle_span;
        } else if (m_due && context.now >= *m_due) {
            why = 'T';
            m_due.reset();
            // The store's save delay ran out during the sleep, with no input to wake for it.
            saved_before_timer = fs::exists(m_file);
            m_helper = std::thread([this] {
                std::this_thread::sleep_for(100ms);
                m_woken = true;
                window::wake();
            });
        } else if (m_woken.exchange(false)) {
            why = 'W';
            if (m_helper.joinable()) m_helper.join();
            m_helper = std::thread([] { window::request_close(); });
        }
        log += why;
    }
    [[nodiscard]] std::optional<Instant> wake_at() const override { return m_due; }

    static constexpr auto idle_span = 2500ms;
    std::string log;
    bool saved_before_timer = false;

  private:
    fs::path m_file;
    bool m_started = false;
    std::optional<Instant> m_due;
    std::atomic<bool> m_woken{false};
    std::thread m_helper;
};

TEST(WindowIdle, SleepsUntilSomethingHappensAndWakesForEachReason) {
#ifdef ORVU_UNDER_ASAN
    GTEST_SKIP() << "runs in the normal build only (see window_test.cpp)";
#endif
    if (!have_program("Xvfb")) GTEST_SKIP() << "Xvfb is not installed";
    Xvfb server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", server.display().c_str(), 1);
    unsetenv("WAYLAND_DISPLAY");
    unsetenv("SDL_VIDEODRIVER");
    const fs::path dir = fs::temp_directory_path() / ("orvu-window-idle-" + orvu::random_uuid_hex());
    fs::create_directories(dir);
    const fs::path file = dir / "idle.automerge";
    {
        persist::Store store = persist::open_migrating({"test", false}, file);
        orvu_actions::ActionRegistry registry;
        ActionHost host(registry, store.document(), {});
        LaunchDescriptor descriptor;
        descriptor.application_id = "test.idle";
        descriptor.title = "Orvu idle";
        auto window = WindowHost::open(descriptor, WindowSize{320, 240});
        ASSERT_TRUE(window.has_value()) << window.error().message;
        ScriptedWidget widget(file);
        int status = window.value()->run(widget, store, host);
        EXPECT_EQ(status, 0);

        // Each reason brought its frame, in order, and the loop ended on the close request.
        auto timer = widget.log.find('T');
        ASSERT_NE(timer, std::string::npos) << widget.log;
        EXPECT_NE(widget.log.find('W', timer), std::string::npos) << widget.log;
        EXPECT_TRUE(widget.saved_before_timer);
        // Before the timer the window was idle for seconds: the first frame, the one after its
        // own change, the one after the save committed it, and what the X server's expose and
        // resize events ask for. A loop that redraws on a period draws ten or more.
        EXPECT_LE(timer, 6u) << widget.log;
        EXPECT_FALSE(store.has_unsaved_changes());
    }
    std::error_code ec;
    fs::remove_all(dir, ec);
}

}  // namespace

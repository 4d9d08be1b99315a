// How a window session ends, with a real workspace file behind it: every orderly end (a
// signal, the window destroyed by another client, the display gone) saves first, and a
// close request is acted on however much input is queued before it.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <SDL2/SDL.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "base/random_uuid.hpp"
#include "orvu_ui/persist.hpp"
#include "window/storage_banner.hpp"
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

// Writes a fresh counter into the document every frame and reports each value written.
class CountingWidget : public Widget {
  public:
    // report_fd is the write end of a pipe from which the parent reads every count written.
    explicit CountingWidget(int report_fd) : m_fd(report_fd) {}
    void sync(SyncContext& context) override {
        if (!context.document) return;
        ++m_count;
        (void)context.document->put(automerge::ObjId::root(), "count", automerge::ScalarValue(m_count));
        // A short write exits with status 7, which fails the parent's status check; _exit skips
        // the handlers and destructors inherited from the test process.
        if (write(m_fd, &m_count, sizeof m_count) != sizeof m_count) _exit(7);
    }
    // Asking for animation frames keeps the loop drawing, so the count keeps rising after each
    // save and the final save has something new to write.
    [[nodiscard]] bool needs_animation_frame() const override { return true; }

  private:
    int m_fd;
    int64_t m_count = 0;
};

// Reads the count back through a fresh store on the file; nullopt when the key is missing or does
// not hold an int64_t.
std::optional<int64_t> saved_count(const fs::path& file) {
    auto store = persist::open_migrating({"test", true}, file);
    auto value = store.document().get(automerge::ObjId::root(), "count");
    if (!value) return std::nullopt;
    if (auto* i = std::get_if<int64_t>(&value->scalar)) return *i;
    return std::nullopt;
}

class WindowLifecycleTest : public testing::Test {
  protected:
    // Skips under AddressSanitizer or without Xvfb and xdotool before any folder exists; otherwise
    // each test gets a folder named by a random id, so parallel runs do not share files.
    void SetUp() override {
#ifdef ORVU_UNDER_ASAN
        GTEST_SKIP() << "runs in the normal build only (see window_test.cpp)";
#endif
        if (!have_program("Xvfb") || !have_program("xdotool"))
            GTEST_SKIP() << "Xvfb and xdotool are not installed";
        m_dir = fs::temp_directory_path() / ("orvu-window-life-" + orvu::random_uuid_hex());
        fs::create_directories(m_dir);
    }
    void TearDown() override {
        std::error_code ec;
        if (!m_dir.empty()) fs::remove_all(m_dir, ec);
    }
    fs::path m_dir;
};

TEST_F(WindowLifecycleTest, EveryOrderlyEndSavesWhatWasWritten) {
    enum class End { Signal, WindowDestroyed, DisplayLost };
    const struct {
        const char* name;
        End end;
        int signal;
        // want_status is the loop's exit status: 0 for the signals and the destroyed window, 1
        // when the display connection is lost.
        int want_status;
    } cases[] = {
        {"sigterm", End::Signal, SIGTERM, 0},
        {"sigint", End::Signal, SIGINT, 0},
        {"sighup", End::Signal, SIGHUP, 0},
        {"window_destroyed_by_another_client", End::WindowDestroyed, 0, 0},
        {"display_connection_lost", End::DisplayLost, 0, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Xvfb server;
        ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
        const fs::path file = m_dir / (std::string(c.name) + ".automerge");
        const std::string title = std::string("Orvu lifecycle ") + c.name;
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        // The window runs in a child process, so a signal or a lost display ends that process and
        // not the test.
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            // If the loop never ends, SIGALRM kills the child after 60 s and the WIFEXITED
            // assertion reports the signal.
            alarm(60);
            // Set after fork, so only the child's environment changes; with Wayland and a forced
            // driver unset, SDL is left the Xvfb display.
            setenv("DISPLAY", server.display().c_str(), 1);
            unsetenv("WAYLAND_DISPLAY");
            unsetenv("SDL_VIDEODRIVER");
            persist::Store store = persist::open_migrating({"test", false}, file);
            orvu_actions::ActionRegistry registry;
            ActionHost host(registry, store.document(), {});
            CountingWidget widget(fds[1]);
            LaunchDescriptor descriptor;
            descriptor.application_id = "test.lifecycle";
            descriptor.title = title;
            int status = run_window_loop(descriptor, WindowSize{320, 240}, widget, store, host);
            // _exit hands the loop's status to waitpid without running the gtest state the child
            // inherited.
            _exit(status);
        }
        // The parent drops its write end so that its reads reach end-of-file once the child has
        // exited.
        close(fds[1]);

        // The periodic save writes the file while the window runs.
        for (int i = 0; i < 400 && !fs::exists(file); ++i) std::this_thread::sleep_for(50ms);
        EXPECT_TRUE(fs::exists(file)) << "the periodic save wrote the file";
        std::this_thread::sleep_for(100ms);  // more changes after that save, not yet saved

        switch (c.end) {
            case End::Signal:
                kill(child, c.signal);
                break;
            case End::WindowDestroyed: {
                // xdotool destroys the window as another X client would; timeout bounds a search
                // that never finds it.
                std::string close = "DISPLAY=" + server.display() + " timeout 20 xdotool search --name '" +
                                    title + "' windowclose";
                EXPECT_EQ(std::system(close.c_str()), 0);
                break;
            }
            case End::DisplayLost:
                // Stopping the server cuts the child's display connection, the one case expected
                // to exit with 1.
                server.stop();
                break;
        }
        int status = 0;
        waitpid(child, &status, 0);
        // Reads every count until end-of-file; last_written keeps the final one, or -1 if nothing
        // came.
        int64_t value = 0, last_written = -1;
        while (read(fds[0], &value, sizeof value) == sizeof value) last_written = value;
        close(fds[0]);

        // ASSERT, since a child killed by a signal has no exit status to compare.
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), c.want_status);
        ASSERT_GT(last_written, 0);
        EXPECT_EQ(saved_count(file), last_written) << "the last change written before the end was saved";
    }
}

// Counts typed text and takes a while over each piece, like an application doing real work
// per key.
class SlowTypingWidget : public Widget {
  public:
    // Counts each text input and sleeps 1 ms over it; returning false leaves the event unused.
    bool handle_event(const Event& event, const EventContext&) override {
        if (std::holds_alternative<TextInputEvent>(event)) {
            ++typed;
            std::this_thread::sleep_for(1ms);
        }
        return false;
    }
    std::atomic<int> typed{0};
};

TEST_F(WindowLifecycleTest, ACloseRequestIsNotLostBehindALongQueue) {
    Xvfb server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", server.display().c_str(), 1);
    unsetenv("SDL_VIDEODRIVER");
    const fs::path file = m_dir / "flood.automerge";
    // One unsaved change before the loop starts, which the save at quit must write.
    persist::Store store = persist::open_migrating({"test", false}, file);
    (void)store.document().put(automerge::ObjId::root(), "before", automerge::ScalarValue(int64_t{1}));
    orvu_actions::ActionRegistry registry;
    ActionHost host(registry, store.document(), {});
    LaunchDescriptor descriptor;
    descriptor.application_id = "test.flood";
    descriptor.title = "Orvu flood";
    auto window = WindowHost::open(descriptor, WindowSize{320, 240});
    ASSERT_TRUE(window.has_value()) << window.error().message;

    // Far more typed input than could be handled in any reasonable time, then a close.
    constexpr int flood = 60000;
    // All 60000 text events are queued before the loop starts; handled at 1 ms each they would
    // take at least 60 s.
    for (int i = 0; i < flood; ++i) {
        SDL_Event text{};
        text.type = SDL_TEXTINPUT;
        text.text.text[0] = 'x';
        ASSERT_EQ(SDL_PushEvent(&text), 1) << SDL_GetError();
    }
    SDL_Event quit{};
    quit.type = SDL_QUIT;
    ASSERT_EQ(SDL_PushEvent(&quit), 1);

    SlowTypingWidget widget;
    // Stderr is captured to find the loop's report of the events it dropped.
    testing::internal::CaptureStderr();
    int status = window.value()->run(widget, store, host);
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(status, 0);
    EXPECT_GT(widget.typed.load(), 0) << "input before the close is still handled for a while";
    EXPECT_LT(widget.typed.load(), flood) << "but the close does not wait for all of it";
    EXPECT_NE(err.find("were not handled"), std::string::npos) << err;
    EXPECT_FALSE(store.has_unsaved_changes());
    EXPECT_TRUE(fs::exists(file)) << "the save at quit wrote the file";
}

// Ends the loop the way the system does once it has seen its first press.
class PressRecorder : public Widget {
  public:
    void apply_layout(Rect rect) override { laid_out = rect; }
    // Pushes one press on the first draw only: asked stops repeats, and pressed_at stops it once
    // the press has come back.
    void draw(PaintContext&) override {
        if (pressed_at || asked) return;
        asked = true;
        // A press 10 px below the top of the application's area, in window pixels.
        SDL_Event press{};
        press.type = SDL_MOUSEBUTTONDOWN;
        press.button.button = SDL_BUTTON_LEFT;
        press.button.clicks = 1;
        press.button.x = 40;
        // window_top_of_app is set to the banner's strip height, so the press lands 10 px below
        // the strip.
        press.button.y = static_cast<int>(window_top_of_app + 10);
        SDL_PushEvent(&press);
    }
    bool handle_event(const Event& event, const EventContext&) override {
        // Records the press in application coordinates, then ends the loop with
        // SDL_APP_TERMINATING, the event SDL uses when the system ends the application.
        if (const auto* p = std::get_if<PointerEvent>(&event); p && p->kind == PointerEvent::Kind::Press) {
            pressed_at = p->y;
            SDL_Event end{};
            end.type = SDL_APP_TERMINATING;
            SDL_PushEvent(&end);
        }
        return false;
    }
    double window_top_of_app = 0;
    Rect laid_out;
    bool asked = false;
    std::optional<float> pressed_at;
};

// The banner about the workspace file takes a strip along the top of the window and the
// application is laid out below it (never under it), pointer positions moved with it; and
// the system's own end of the application is not asked about, it saves and ends.
TEST_F(WindowLifecycleTest, TheBannerPushesTheApplicationDownAndTheSystemsEndSaves) {
    Xvfb server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", server.display().c_str(), 1);
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("WAYLAND_DISPLAY");
    // Scale 1 makes window pixels and layout units the same, which the pushed press and the strip
    // height rely on.
    setenv("ORVU_SCALE", "1", 1);
    const fs::path file = m_dir / "workspace.automerge";
    {
        // A file that is not a workspace makes open_migrating return a store with a notice, which
        // the banner shows.
        std::ofstream damaged(file);
        damaged << "not a workspace at all";
    }
    testing::internal::CaptureStderr();
    persist::Store store = persist::open_migrating({"test", false}, file);
    (void)testing::internal::GetCapturedStderr();
    ASSERT_TRUE(store.notice().has_value());
    (void)store.document().put(automerge::ObjId::root(), "kept", automerge::ScalarValue(int64_t{1}));
    orvu_actions::ActionRegistry registry;
    ActionHost host(registry, store.document(), {});
    LaunchDescriptor descriptor;
    descriptor.application_id = "test.banner";
    descriptor.title = "Orvu banner";
    // Every close is declined, so a run that ends with status 0 shows the terminating event was
    // not put to can_close.
    descriptor.can_close = [] { return false; };  // declines every close the user asks for
    auto window = WindowHost::open(descriptor, WindowSize{800, 600});
    ASSERT_TRUE(window.has_value()) << window.error().message;

    StorageBanner banner;
    banner.update(store);
    // The strip height for an 800-wide window; it is positive because the store carries a notice.
    double strip = banner.strip_height(TextRenderer::shared(), 800);
    ASSERT_GT(strip, 0);
    PressRecorder widget;
    widget.window_top_of_app = strip;
    int status = window.value()->run(widget, store, host);
    unsetenv("ORVU_SCALE");
    EXPECT_EQ(status, 0);
    // The application's own rect starts at 0 and is the window's 600 pixels less the strip, within
    // half a pixel.
    EXPECT_DOUBLE_EQ(widget.laid_out.y0, 0);
    EXPECT_NEAR(widget.laid_out.height(), 600 - strip, 0.5) << "the application is laid out below the banner";
    ASSERT_TRUE(widget.pressed_at.has_value());
    // The press sent at strip + 10 window pixels arrives at y ≈ 10, shifted up by the strip.
    EXPECT_NEAR(*widget.pressed_at, 10, 1.0) << "and its pointer positions start below it";
    EXPECT_FALSE(store.has_unsaved_changes()) << "the system's end saved first";
}

}  // namespace

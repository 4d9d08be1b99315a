// A real window on a private X server (Xvfb): keys and clicks synthesized by xdotool reach
// a text input through the SDL event loop, and the window's capture shows the typed text.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <thread>

#include <SDL2/SDL.h>

#include "image/image_impl.hpp"
#include "orvu_ui/painter.hpp"
#include "orvu_ui/text_input.hpp"
#include "orvu_ui/theme.hpp"
#include "orvu_ui/window_capture.hpp"
#include "window/window_loop.hpp"
#include "x11_keys.hpp"
#include "xvfb.hpp"

namespace {

using namespace orvu_ui;
using namespace std::chrono_literals;
using testing_support::have_program;
using testing_support::Xvfb;

const std::string window_title = "Orvu window test";

// One text input that takes focus when clicked, like the application's composer.
class InputWidget : public Widget {
  public:
    InputWidget() : m_input(15) { m_input.set_placeholder("Type here"); }

    void apply_layout(Rect rect) override { m_input.set_rect(Rect{20, 20, rect.x1 - 20, 60}); }
    void draw(PaintContext& context) override {
        context.painter.fill_rounded_rect(m_input.rect().grown(8), 10,
                                          Colors::lift(context.theme.colors.surface, 0.4));
        m_input.draw(context, TextInput::style_for(context.theme));
    }
    bool handle_event(const Event& event, const EventContext& context) override {
        if (const auto* p = std::get_if<PointerEvent>(&event); p && p->kind == PointerEvent::Kind::Press) {
            Point at{p->x / context.scale, p->y / context.scale};
            m_input.set_focused(m_input.rect().contains(at));
            if (m_input.is_focused()) clicks++;
        }
        bool used = m_input.handle_event(event, context);
        text_seen = m_input.text();
        text_bytes = text_seen.size();
        return used;
    }

    TextInput m_input;
    std::atomic<int> clicks{0};
    std::string text_seen;              // read by the test thread only after the loop ended
    std::atomic<size_t> text_bytes{0};  // its length, for the driver to wait on
};

// Under AddressSanitizer the X11, GL and D-Bus libraries SDL loads report leaks from
// modules they unload again (unattributable, so they cannot be suppressed by name), and the
// instrumented window is too slow for xdotool's waits when tests run in parallel; the normal
// build runs this test.
#if defined(__SANITIZE_ADDRESS__)
#define ORVU_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVU_UNDER_ASAN 1
#endif
#endif

TEST(Window, TypesIntoATextInputUnderXvfb) {
#ifdef ORVU_UNDER_ASAN
    GTEST_SKIP() << "runs in the normal build only";
#endif
    if (!have_program("Xvfb") || !have_program("xdotool"))
        GTEST_SKIP() << "Xvfb and xdotool are not installed";
    Xvfb server;
    ASSERT_FALSE(server.display().empty()) << "Xvfb did not start";
    setenv("DISPLAY", server.display().c_str(), 1);
    setenv("SDL_VIDEODRIVER", "x11", 1);
    setenv("ORVU_SCALE", "1", 1);
    // xdotool types "é" only in a UTF-8 locale; a fresh system may have none set.
    setenv("LC_ALL", "C.UTF-8", 1);
    ASSERT_TRUE(testing_support::bind_to_spare_key(server.display(), "eacute")) << "no spare key for é";

    // The capture (and anything a failing step leaves) stays in the test's own folder.
    struct Folder {
        std::filesystem::path path =
            std::filesystem::temp_directory_path() / ("orvu-window-" + std::to_string(getpid()));
        Folder() { std::filesystem::create_directories(path); }
        ~Folder() {
            std::error_code ec;
            std::filesystem::remove_all(path, ec);
        }
    } folder;
    auto capture = folder.path / "capture.png";
    InputWidget widget;
    LaunchDescriptor descriptor;
    descriptor.application_id = "test.window";
    descriptor.title = window_title;
    descriptor.resizable = false;
    persist::Store store = persist::open({"test.window", true});
    orvu_actions::ActionRegistry registry;
    ActionHost host(registry, store.document(), {});

    std::atomic<bool> driver_ok{false};
    std::thread driver([&] {
        // The children inherit DISPLAY from this process. Wait for the window, focus it,
        // click into the input, type, then capture.
        std::string find = "xdotool search --sync --name '" + window_title + "' > /dev/null";
        std::string focus = "xdotool search --name '" + window_title + "' windowfocus --sync";
        std::string click =
            "xdotool search --name '" + window_title + "' mousemove --window %1 60 40 click 1";
        std::string type = "xdotool type --delay 30 'Hello é!'";
        // Focusing and clicking are bounded and tried again: on a loaded machine (tests
        // run in parallel) the window may not take focus at the first request. Typing is
        // not repeated (it would type twice).
        auto step = [](const std::string& command) {
            for (int attempt = 0; attempt < 5; ++attempt) {
                if (std::system(("timeout 10 " + command).c_str()) == 0) return true;
                std::this_thread::sleep_for(200ms);
            }
            return false;
        };
        bool ok = std::system(("timeout 20 " + find).c_str()) == 0 && step(focus) && step(click) &&
                  std::system(("timeout 20 " + type).c_str()) == 0;
        // Let the last keys reach the loop (slow on a loaded machine).
        const size_t typed = std::string("Hello é!").size();
        for (int i = 0; i < 200 && widget.text_bytes.load() < typed; ++i) std::this_thread::sleep_for(25ms);
        window::request_capture(capture);
        for (int i = 0; i < 100 && !std::filesystem::exists(capture); ++i) std::this_thread::sleep_for(50ms);
        driver_ok = ok;
        SDL_Event quit{};
        quit.type = SDL_QUIT;
        SDL_PushEvent(&quit);
    });
    int status = run_window_loop(descriptor, WindowSize{640, 240}, widget, store, host);
    driver.join();

    EXPECT_EQ(status, 0);
    ASSERT_TRUE(driver_ok) << "xdotool could not drive the window";
    EXPECT_GE(widget.clicks.load(), 1) << "the click reached the input";
    EXPECT_EQ(widget.text_seen, "Hello é!");

    ASSERT_TRUE(std::filesystem::exists(capture)) << "the window wrote no capture";
    // The capture is the window as shown: its size, the input's card, and light text pixels
    // inside the card where the typed text is (the dark theme draws text near white).
    std::ifstream in(capture, std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto picture = decode_png(bytes);
    ASSERT_TRUE(picture.has_value()) << picture.error().message;
    const Image& image = *picture.value();
    EXPECT_EQ(image.width(), 640u);
    EXPECT_EQ(image.height(), 240u);
    auto brightness = [&](uint32_t x, uint32_t y) {
        uint32_t argb = image.pixels()[y * image.width() + x];
        return ((argb >> 16) & 0xff) + ((argb >> 8) & 0xff) + (argb & 0xff);
    };
    size_t bright_in_input = 0, bright_below = 0;
    for (uint32_t y = 20; y < 60; ++y)
        for (uint32_t x = 20; x < 200; ++x) bright_in_input += brightness(x, y) > 500;
    for (uint32_t y = 100; y < 240; ++y)
        for (uint32_t x = 20; x < 200; ++x) bright_below += brightness(x, y) > 500;
    EXPECT_GT(bright_in_input, 50u) << "the typed text is visible";
    EXPECT_EQ(bright_below, 0u) << "and nothing bright is drawn elsewhere";
}

}  // namespace

// The application in a real window on a private X server: xdotool types and clicks as a
// person would, and each step is checked against what the window painted (its hit regions
// and snapshot, copied after every draw) and, at the end, the saved workspace file.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <mutex>
#include <set>
#include <thread>

#include "apps/chat/app/chat_app.hpp"
#include "apps/chat/app/chat_launch.hpp"
#include "apps/chat/doc/doc_access.hpp"
#include "apps/chat/doc/record_readers.hpp"
#include "apps/chat/doc/seeds.hpp"
#include "p2p_endpoint.hpp"
#include "platform/ui/tests/xvfb.hpp"

namespace {

using namespace std::chrono_literals;
using chat::HitTag;
namespace oc = orvu::chat;

using orvu_ui::testing_support::have_program;
using orvu_ui::testing_support::Xvfb;

// What one painted frame showed, copied for the driver thread.
struct FrameReport {
    // Counts draws; waits compare it with an earlier value to know that a newer paint has
    // happened.
    uint64_t frame = 0;
    std::vector<chat::HitRegion> regions;
    // Copies of the regions the app lists as focusable, in the order that synthetic_focus indexes.
    std::vector<chat::HitRegion> focus_nodes;
    std::optional<size_t> synthetic_focus;
    std::vector<oc::Message> messages;
    std::vector<oc::Channel> channels;
    std::string selected_channel;
    std::string composer;
    std::string thread_composer;
    std::optional<std::string> editing;
    std::optional<std::string> rename_target;
    std::optional<std::string> open_thread;
    bool emoji_picker_open = false;
    bool context_menu_open = false;
    bool palette_open = false;
    bool in_call = false;
    std::string call_channel;
    std::string own_ticket;  // the local user's ticket in the call's roster
    std::vector<orvu_ui::ContextMenuNode> menu_items;
    orvu_ui::Rect bounds;  // logical pixels
    // The view's ui_scale; it stays 0 until the first draw is reported.
    double scale = 0;
    bool narrow = false;
    bool medium = false;
    bool nav_open = false;

    // Answers the last region with the tag, and with the id when one is given; an empty id matches
    // any id. Null means nothing matched.
    const chat::HitRegion* region(HitTag tag, std::string_view id = {}) const {
        const chat::HitRegion* found = nullptr;
        for (const auto& r : regions)
            if (r.target.tag == tag && (id.empty() || r.target.id == id)) found = &r;
        return found;
    }
    // First message whose text matches exactly, or null.
    const oc::Message* message_with_text(std::string_view text) const {
        for (const auto& m : messages)
            if (m.text == text) return &m;
        return nullptr;
    }
    const oc::Channel* channel(std::string_view id) const {
        for (const auto& c : channels)
            if (c.id == id) return &c;
        return nullptr;
    }
};

// The root widget the toolkit drives: the application itself, reporting each frame.
class ProbeWidget : public orvu_ui::Widget {
  public:
    // The dynamic_cast leaves m_app null when the inner widget is not a ChatApp; draw then still
    // paints but reports nothing.
    ProbeWidget(std::unique_ptr<orvu_ui::Widget> inner, std::mutex& mutex, FrameReport& report)
        : m_inner(std::move(inner)),
          m_app(dynamic_cast<chat::ChatApp*>(m_inner.get())),
          m_mutex(mutex),
          m_report(report) {}
    // Every widget call except draw is passed to the inner widget unchanged.
    void sync(orvu_ui::SyncContext& c) override { m_inner->sync(c); }
    orvu::Result<void> build_layout(const orvu_ui::LayoutContext& c) override {
        return m_inner->build_layout(c);
    }
    void apply_layout(orvu_ui::Rect r) override { m_inner->apply_layout(r); }
    // The inner draw runs first, and the copy is then made under the mutex. The driver thread
    // therefore only sees complete reports, each taken after a frame has been drawn.
    void draw(orvu_ui::PaintContext& c) override {
        m_inner->draw(c);
        if (!m_app) return;
        std::lock_guard lock(m_mutex);
        const auto& v = m_app->view();
        FrameReport& r = m_report;
        ++r.frame;
        r.regions = v.hit_regions;
        // Focus nodes are copied by value each frame, so the report holds no pointers into the
        // app.
        r.focus_nodes.clear();
        for (const auto* node : m_app->focus_nodes()) r.focus_nodes.push_back(*node);
        r.synthetic_focus = v.synthetic_focus;
        r.messages = m_app->snapshot().messages;
        r.channels = m_app->snapshot().channels;
        r.selected_channel = v.selected_channel;
        r.composer = v.composer.text();
        r.thread_composer = v.thread_composer.text();
        r.editing = v.editing_message;
        r.rename_target = v.rename_target;
        r.open_thread = v.open_thread;
        r.emoji_picker_open = v.emoji_picker_open;
        r.context_menu_open = v.context_menu.has_value();
        r.palette_open = v.palette.open;
        r.menu_items = v.context_menu ? v.context_menu->menu.accessibility_nodes()
                                      : std::vector<orvu_ui::ContextMenuNode>{};
        r.bounds = v.bounds;
        r.scale = v.ui_scale;
        r.narrow = v.narrow;
        r.medium = v.medium;
        r.nav_open = v.nav_pane.effectively_open();
        r.in_call = v.call.in_call;
        r.call_channel = v.call.channel;
        // own_ticket is cleared on every frame. It is refilled only when the call channel's roster
        // has an entry for the local identity that carries a ticket, so with no call it stays
        // empty.
        r.own_ticket.clear();
        if (auto roster = m_app->snapshot().voice_rosters.find(v.call.channel);
            roster != m_app->snapshot().voice_rosters.end())
            for (const auto& p : roster->second)
                if (p.user == m_app->identity().id && p.ticket) r.own_ticket = *p.ticket;
    }
    void draw_floating_surfaces(orvu_ui::PaintContext& c) override { m_inner->draw_floating_surfaces(c); }
    bool handle_event(const orvu_ui::Event& e, const orvu_ui::EventContext& c) override {
        return m_inner->handle_event(e, c);
    }
    orvu_ui::OperationOutcome perform_operation(const orvu_actions::EncodedAction& a) override {
        return m_inner->perform_operation(a);
    }
    [[nodiscard]] bool needs_animation_frame() const override { return m_inner->needs_animation_frame(); }
    [[nodiscard]] std::optional<orvu_ui::Instant> wake_at() const override { return m_inner->wake_at(); }

  private:
    std::unique_ptr<orvu_ui::Widget> m_inner;
    chat::ChatApp* m_app;
    std::mutex& m_mutex;
    FrameReport& m_report;
};

#if defined(__SANITIZE_ADDRESS__)
// Marks a build with AddressSanitizer, detected through GCC's macro or Clang's __has_feature.
#define ORVU_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVU_UNDER_ASAN 1
#endif
#endif

// One run of the application in its own X server and data folder. The test body runs on a
// driver thread while the window loop runs on the test's thread.
class ChatWindow : public ::testing::Test {
  protected:
    // The test is skipped under ASan or when Xvfb or xdotool is missing. Otherwise it gets a data
    // folder named by process id and test name. Any leftover folder of the same name is removed
    // before the folder is recreated empty.
    void SetUp() override {
#ifdef ORVU_UNDER_ASAN
        GTEST_SKIP() << "the window runs in the normal build only (SDL's libraries under ASan)";
#endif
        if (!have_program("Xvfb") || !have_program("xdotool"))
            GTEST_SKIP() << "Xvfb and xdotool are not installed";
        m_data = std::filesystem::temp_directory_path() /
                 ("orvu-chat-e2e-" + std::to_string(getpid()) + "-" +
                  ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(m_data);
        std::filesystem::create_directories(m_data);
    }
    void TearDown() override {
        // m_data stays empty when SetUp skipped before naming it, and then nothing is removed.
        if (!m_data.empty()) std::filesystem::remove_all(m_data);
    }

    // Writes the full demo content as the workspace the window opens.
    void start_from_demo() {
        automerge::Document doc;
        ASSERT_FALSE(oc::seed_demo(doc).is_error());
        // The seeded changes are committed before save.
        doc.commit();
        auto bytes = doc.save();
        // The file name is the one saved_messages and saved_draft read back. The window finds it
        // through ORVU_CHAT_DATA, which run sets.
        std::ofstream out(m_data / "workspace.automerge", std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    }

    // Runs the window until the driver closes it; answers the exit status.
    int run(const std::function<void()>& drive) {
        // Each run gets a new X server with the current m_screen; an empty display string means
        // the server did not start.
        m_server = std::make_unique<Xvfb>(m_screen);
        EXPECT_FALSE(m_server->display().empty()) << "Xvfb did not start";
        if (m_server->display().empty()) return -1;
        // These variables point the window at the private server, the x11 video driver, the chosen
        // scale, the data folder, a UTF-8 locale and a fixed user name. They are process-wide, so
        // they stay set for later runs in the same process.
        setenv("DISPLAY", m_server->display().c_str(), 1);
        setenv("SDL_VIDEODRIVER", "x11", 1);
        setenv("ORVU_SCALE", m_scale.c_str(), 1);
        setenv("ORVU_CHAT_DATA", m_data.c_str(), 1);
        setenv("LC_ALL", "C.UTF-8", 1);
        setenv("USER", "tester", 1);

        orvu_ui::LaunchDescriptor descriptor = chat::chat_launch_descriptor();
        auto build = descriptor.build_app;
        // The toolkit's root widget becomes a ProbeWidget around the real app, which gives the
        // driver a report of every frame.
        descriptor.build_app = [this, build]() -> std::unique_ptr<orvu_ui::Widget> {
            return std::make_unique<ProbeWidget>(build(), m_mutex, m_report);
        };
        m_window.clear();
        // The driver finds the window and runs the test body. It then presses ctrl+q and waits up
        // to 40 × 250 ms = 10 s for the loop to end, and asks the window to close if it has not.
        std::thread driver([&] {
            if (find_window()) drive();
            // Whatever happened, close the window so the loop ends.
            m_ok = m_ok && !::testing::Test::HasFatalFailure();
            xdo("key --clearmodifiers ctrl+q");
            for (int i = 0; i < 40 && !m_closed; ++i) std::this_thread::sleep_for(250ms);
            if (!m_closed) orvu_ui::window::request_close();
        });
        // The window loop blocks this thread until the window closes; m_closed then ends the
        // driver's wait.
        int status = orvu_ui::launch::run(descriptor, {});
        m_closed = true;
        driver.join();
        return status;
    }

    // Runs up to three xdotool searches, each allowed 20 s, for a window with the app's exact
    // title. The first line of output is read as the window id. Output that does not parse gives
    // 0, which counts as not found.
    bool find_window() {
        for (int attempt = 0; attempt < 3 && m_window.empty(); ++attempt) {
            FILE* out = popen("timeout 20 xdotool search --sync --name '^Orvu Chat$' 2>/dev/null", "r");
            if (!out) break;
            char line[64] = {};
            if (fgets(line, sizeof line, out)) m_window = std::to_string(std::strtoul(line, nullptr, 10));
            pclose(out);
        }
        if (m_window.empty() || m_window == "0") {
            ADD_FAILURE() << "the window did not appear";
            return false;
        }
        // Once the window is focused, the wait is for the first reported frame that has a channel
        // selected.
        xdo_retry("windowfocus --sync " + m_window);
        // The window draws only when something happens, so a frame or two is all there is.
        return wait_for([](const FrameReport& r) { return r.frame > 0 && !r.selected_channel.empty(); });
    }

    // Runs xdotool through the shell with a 20 s timeout and its output discarded. The arguments
    // go into the command line as given, so callers quote text themselves, as type does. Answers
    // true only for exit status 0.
    bool xdo(const std::string& args) {
        return std::system(("timeout 20 xdotool " + args + " > /dev/null 2>&1").c_str()) == 0;
    }
    void xdo_retry(const std::string& args) {
        // Tries five times, 200 ms apart, and gives up silently.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (xdo(args)) return;
            std::this_thread::sleep_for(200ms);
        }
    }

    // Waits (up to 15 s) until a painted frame satisfies the condition.
    bool wait_for(const std::function<bool(const FrameReport&)>& done,
                  std::chrono::milliseconds limit = 15s) {
        // Polls every 20 ms and tests the condition under the mutex. Only the latest report is
        // seen, so frames painted between two polls are skipped.
        auto until = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < until) {
            {
                std::lock_guard lock(m_mutex);
                if (done(m_report)) return true;
            }
            std::this_thread::sleep_for(20ms);
        }
        return false;
    }
    // Returns a copy, so callers can read it without holding the lock.
    FrameReport report() {
        std::lock_guard lock(m_mutex);
        return m_report;
    }
    // Waits for a frame painted after now.
    void settle() {
        uint64_t seen = report().frame;
        // The window draws only when something happens; a change the input made may already
        // be on screen, so ask for one more frame.
        orvu_ui::window::wake();
        // Waits at most 3 s for the new frame, and a timeout is ignored.
        wait_for([&](const FrameReport& r) { return r.frame > seen; }, 3s);
        std::this_thread::sleep_for(60ms);
    }

    // Waits up to 15 s for a matching region. If none appears, a non-fatal failure is recorded and
    // (−1, −1) is returned.
    orvu_ui::Point center(HitTag tag, std::string_view id = {}) {
        orvu_ui::Point at{-1, -1};
        wait_for([&](const FrameReport& r) {
            if (const auto* region = r.region(tag, id)) {
                at = region->rect.center();
                return true;
            }
            return false;
        });
        EXPECT_GE(at.x, 0) << "no region " << chat::hit_tag_name(tag) << " " << id;
        return at;
    }
    static std::string xy(orvu_ui::Point at) {
        return std::to_string(static_cast<int>(at.x)) + " " + std::to_string(static_cast<int>(at.y));
    }
    // Moves the pointer to a point of the window given in logical pixels.
    std::string move_to(orvu_ui::Point at) {
        // Logical points are multiplied by the parsed ORVU_SCALE and truncated to int: at scale 2,
        // (300.5, 120) becomes "600 240".
        double k = std::strtod(m_scale.c_str(), nullptr);
        return "mousemove --window " + m_window + " --sync " + xy({at.x * k, at.y * k});
    }
    // The window's size in X pixels, as the X server has it.
    std::pair<int, int> window_size() {
        // Reads the WIDTH= and HEIGHT= lines of xdotool's --shell output. Either value stays 0
        // when popen fails or the line is missing.
        FILE* out =
            popen(("timeout 20 xdotool getwindowgeometry --shell " + m_window + " 2>/dev/null").c_str(), "r");
        int w = 0, h = 0;
        if (!out) return {w, h};
        char line[128] = {};
        while (fgets(line, sizeof line, out)) {
            std::string text = line;
            if (text.starts_with("WIDTH=")) w = std::atoi(text.c_str() + 6);
            if (text.starts_with("HEIGHT=")) h = std::atoi(text.c_str() + 7);
        }
        pclose(out);
        return {w, h};
    }
    void click_at(orvu_ui::Point at, int button = 1) {
        // The click is followed by settle, so the next step sees a frame painted after it.
        xdo(move_to(at) + " click " + std::to_string(button));
        settle();
    }
    void click(HitTag tag, std::string_view id = {}) {
        click_at(center(tag, id));
    }
    void key(const std::string& keys) {
        // Keys are pressed 40 ms apart, and modifiers held at the time are cleared for the
        // keystrokes.
        xdo("key --clearmodifiers --delay 40 " + keys);
        settle();
    }
    void type(const std::string& text) {
        std::string quoted;
        // The text goes into single quotes for the shell, and each quote inside it becomes '\''
        // (close, escaped quote, reopen). For example, it's is sent as 'it'\''s'.
        for (char c : text) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        xdo("type --clearmodifiers --delay 25 '" + quoted + "'");
        settle();
    }

    // Reads the whole saved workspace, after the window has closed, and answers one channel's
    // messages. A file that does not load adds a failure and gives an empty list.
    std::vector<oc::Message> saved_messages(std::string_view channel) {
        std::ifstream in(m_data / "workspace.automerge", std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        auto doc = automerge::Document::load(bytes);
        if (doc.is_error()) {
            ADD_FAILURE() << "the saved workspace does not load";
            return {};
        }
        return oc::read_messages(doc.value(), channel);
    }
    std::string saved_draft(std::string_view key) {
        std::ifstream in(m_data / "workspace.automerge", std::ios::binary);
        std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
        auto doc = automerge::Document::load(bytes);
        // A file that does not load gives "<unreadable>", so comparing it with an expected draft
        // fails and shows why.
        return doc.is_error() ? std::string("<unreadable>") : oc::read_draft(doc.value(), key);
    }

    std::filesystem::path m_data;
    std::string m_screen = "1400x900x24";  // the X server's screen
    std::string m_scale = "1";             // ORVU_SCALE for the window
    std::unique_ptr<Xvfb> m_server;
    std::string m_window;
    std::mutex m_mutex;
    FrameReport m_report;
    std::atomic<bool> m_ok{true};
    // Set on the test's thread once the window loop returns; the driver polls it while waiting to
    // close the window.
    std::atomic<bool> m_closed{false};
};

// A 2× screen: the window opens at 1280 × 800 logical pixels, so 2560 × 1600 device pixels,
// lays out in wide mode, and a click lands on what is drawn under it.
TEST_F(ChatWindow, OpensAtTwiceTheScaleInWideModeAndTakesClicksWhereTheyAreDrawn) {
    // The screen and scale are overridden before run, which reads both.
    m_screen = "2560x1600x24";
    m_scale = "2";
    start_from_demo();
    int status = run([&] {
        // The wait is for a frame at scale 2 with laid-out bounds before the geometry is compared.
        ASSERT_TRUE(wait_for([](const FrameReport& r) { return r.scale == 2 && r.bounds.width() > 0; }));
        auto [w, h] = window_size();
        EXPECT_EQ(w, 2560);
        EXPECT_EQ(h, 1600);
        FrameReport r = report();
        EXPECT_EQ(r.bounds.width(), 1280);
        EXPECT_EQ(r.bounds.height(), 800);
        EXPECT_FALSE(r.narrow);
        EXPECT_FALSE(r.medium);
        EXPECT_TRUE(r.nav_open);
        ASSERT_TRUE(r.region(HitTag::Inbox)) << "the rail is drawn";
        // A click at the channel row's logical centre × 2 selects that channel.
        std::string target;
        // Picks the last channel region that is not the selected channel, so the click must change
        // the selection.
        for (const auto& region : r.regions)
            if (region.target.tag == HitTag::Channel && region.target.id != r.selected_channel)
                target = region.target.id;
        ASSERT_FALSE(target.empty());
        // click finds the region centre in logical pixels, and move_to doubles it for the 2×
        // window.
        click(HitTag::Channel, target);
        EXPECT_TRUE(wait_for([&](const FrameReport& f) { return f.selected_channel == target; }));
    });
    EXPECT_EQ(status, 0);
}

TEST_F(ChatWindow, SendsFromTheHomeSeedAndKeepsADraftAcrossARestart) {
    int status = run([&] {
        // There is no start_from_demo here, so the data folder starts empty and the first frame
        // must select c_general.
        ASSERT_TRUE(wait_for([](const FrameReport& r) { return r.selected_channel == "c_general"; }));
        click(HitTag::FocusMain);
        type("Hello team");
        key("Return");
        ASSERT_TRUE(wait_for([](const FrameReport& r) {
            const auto* m = r.message_with_text("Hello team");
            // The message must be on screen, through its MessageMenu region, and the composer must
            // be empty again.
            return m && r.region(HitTag::MessageMenu, m->id) && r.composer.empty();
        })) << "the message is on screen and the composer empty";
        // Shift+Enter breaks the line; Enter sends both lines.
        type("line one");
        key("shift+Return");
        type("line two");
        key("Return");
        ASSERT_TRUE(wait_for([](const FrameReport& r) { return r.message_with_text("line one\nline two"); }));
        // A draft typed just before closing.
        type("unsent words");
        ASSERT_TRUE(wait_for([](const FrameReport& r) { return r.composer == "unsent words"; }));
    });
    EXPECT_EQ(status, 0);
    // The file is read after the window has closed; the last two messages of c_general must be the
    // two sent, in order.
    auto messages = saved_messages("c_general");
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2].text, "Hello team");
    EXPECT_EQ(messages.back().text, "line one\nline two");
    EXPECT_EQ(saved_draft("c_general"), "unsent words");

    // The next start shows the draft in the composer.
    m_report = FrameReport{};
    // The second run reuses the same data folder, so the composer's text can only come from the
    // saved draft.
    status = run(
        [&] { EXPECT_TRUE(wait_for([](const FrameReport& r) { return r.composer == "unsent words"; })); });
    EXPECT_EQ(status, 0);
}

TEST_F(ChatWindow, StartCallJoinsWithANetworkTicket) {
    // A desktop session: calls reach peers over the network.
    setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/orvu-test-bus", 1);
    std::string channel;
    int status = run([&] {
        ASSERT_TRUE(wait_for([](const FrameReport& r) { return r.selected_channel == "c_general"; }));
        click(HitTag::StartCall);
        ASSERT_TRUE(wait_for([](const FrameReport& r) {
            // The published ticket must start as JSON text with an "id" key.
            return r.in_call && r.own_ticket.starts_with("{\"id\":");
        })) << "in the call with the network transport's ticket published";
        channel = report().call_channel;
    });
    // Removed so later tests in the process run without it.
    unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(status, 0);
    std::ifstream in(m_data / "workspace.automerge", std::ios::binary);
    std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), {});
    auto doc = automerge::Document::load(bytes);
    ASSERT_FALSE(doc.is_error());
    // The saved roster of the call's channel must hold exactly one participant, whose ticket
    // parse_ticket accepts.
    auto roster = oc::read_voice_participants(doc.value(), channel);
    ASSERT_EQ(roster.size(), 1u);
    ASSERT_TRUE(roster[0].ticket.has_value());
    EXPECT_TRUE(orvu_p2p::parse_ticket(*roster[0].ticket).has_value()) << *roster[0].ticket;
}

TEST_F(ChatWindow, RepliesEditsAndReacts) {
    int status = run([&] {
        click(HitTag::FocusMain);
        type("first words");
        key("Return");
        ASSERT_TRUE(wait_for([](const FrameReport& r) { return r.message_with_text("first words"); }));
        std::string id = report().message_with_text("first words")->id;
        // Hovering the row offers a thread; reply in it.
        xdo(move_to(center(HitTag::MessageMenu, id)));
        // The wait for a repaint after the hover comes before the OpenThread control is looked up.
        settle();
        click(HitTag::OpenThread, id);
        ASSERT_TRUE(wait_for([&](const FrameReport& r) { return r.open_thread == id; }));
        type("a reply");
        key("Return");
        ASSERT_TRUE(wait_for([&](const FrameReport& r) {
            const auto* m = r.message_with_text("a reply");
            // The reply must be saved with the first message as its parent, and the thread
            // composer must be emptied.
            return m && m->parent == id && r.thread_composer.empty();
        }));
        key("Escape");
        ASSERT_TRUE(wait_for([](const FrameReport& r) { return !r.open_thread; }));

        // ArrowUp edits the last message; Enter saves.
        click(HitTag::FocusMain);
        key("Up");
        ASSERT_TRUE(wait_for([&](const FrameReport& r) { return r.editing == id; }));
        // End moves the caret past the existing text, so " edited" is appended rather than
        // inserted.
        key("End");
        type(" edited");
        key("Return");
        ASSERT_TRUE(
            wait_for([&](const FrameReport& r) { return r.message_with_text("first words edited"); }));
        // Escape cancels a second edit.
        key("Up");
        type(" never");
        key("Escape");
        ASSERT_TRUE(wait_for([&](const FrameReport& r) { return !r.editing; }));
        EXPECT_TRUE(report().message_with_text("first words edited"));

        // React through the picker, then remove by clicking the chip.
        xdo(move_to(center(HitTag::MessageMenu, id)));
        settle();
        click(HitTag::AddReaction, id);
        ASSERT_TRUE(wait_for([](const FrameReport& r) { return r.emoji_picker_open; }));
        // Emoji cells use the emoji itself as their region id.
        click(HitTag::EmojiChoice, "🎉");
        ASSERT_TRUE(wait_for([&](const FrameReport& r) {
            for (const auto& m : r.messages)
                if (m.id == id)
                    for (const auto& g : m.reactions)
                        if (g.emoji == "🎉") return true;
            return false;
        }));
        orvu_ui::Point chip{-1, -1};
        // A reaction chip is found by message id plus the emoji in the region's second field.
        wait_for([&](const FrameReport& r) {
            for (const auto& region : r.regions)
                if (region.target.tag == HitTag::Reaction && region.target.id == id &&
                    region.target.second == "🎉")
                    chip = region.rect.center();
            return chip.x >= 0;
        });
        click_at(chip);
        ASSERT_TRUE(wait_for([&](const FrameReport& r) {
            for (const auto& m : r.messages)
                if (m.id == id) return m.reactions.empty();
            return false;
        }));
    });
    EXPECT_EQ(status, 0);
    auto messages = saved_messages("c_general");
    // Exactly two messages are saved in c_general: the edited one and the reply, whose parent is
    // the first message's id.
    ASSERT_EQ(messages.size(), 2u);
    EXPECT_EQ(messages[0].text, "first words edited");
    EXPECT_EQ(messages[1].parent, messages[0].id);
}

TEST_F(ChatWindow, RenamesThroughTheContextMenuAndDeletesBySwipe) {
    int status = run([&] {
        // A second channel to delete, added with the category's "+" and named in place.
        click(HitTag::AddChannel, "cat_home_text");
        ASSERT_TRUE(wait_for([](const FrameReport& r) { return r.rename_target.has_value(); }));
        std::string added = *report().rename_target;
        // ctrl+a selects the current name, so the typed text replaces it.
        key("ctrl+a");
        type("scratch");
        key("Return");
        ASSERT_TRUE(wait_for([&](const FrameReport& r) {
            const auto* c = r.channel(added);
            return c && c->name == "scratch" && !r.rename_target;
        }));

        // Rename #general through its context menu.
        click_at(center(HitTag::Channel, "c_general"), 3);
        ASSERT_TRUE(wait_for([](const FrameReport& r) { return r.context_menu_open; }));
        orvu_ui::Point item{-1, -1};
        // The Rename item's centre comes from the menu nodes copied in the latest report.
        for (const auto& node : report().menu_items)
            if (node.label == "Rename") item = node.rect.center();
        ASSERT_GE(item.x, 0);
        click_at(item);
        ASSERT_TRUE(wait_for([](const FrameReport& r) { return r.rename_target == "c_general"; }));
        key("ctrl+a");
        type("team-room");
        key("Return");
        ASSERT_TRUE(wait_for([](const FrameReport& r) {
            const auto* c = r.channel("c_general");
            return c && c->name == "team-room";
        }));

        // Swipe the new channel's row far to the left.
        orvu_ui::Point row = center(HitTag::Channel, added);
        // A single xdotool call presses the button, moves 50 and then 110 pixels left, and
        // releases, so the drag arrives as one gesture. Success means the channel is gone from the
        // snapshot.
        xdo(move_to(row) + " mousedown 1 " + move_to({row.x - 50, row.y}) + " " +
            move_to({row.x - 110, row.y}) + " mouseup 1");
        ASSERT_TRUE(wait_for([&](const FrameReport& r) { return !r.channel(added); }));
    });
    EXPECT_EQ(status, 0);
}

TEST_F(ChatWindow, TabReachesAndActivatesEveryControlOfTheDemo) {
    start_from_demo();
    // A focus node's key is its node id, plus "#t" for controls on the thread side, so the same
    // control in the main and thread composers counts twice.
    auto key_of = [](const chat::HitRegion& node) {
        return chat::node_id(node.target).value_or("") +
               (node.target.side == chat::ComposerSide::Thread ? "#t" : "");
    };
    std::set<std::string> initial, visited, final_ids;
    int status = run([&] {
        // The loop starts only once more than 20 focusable controls have been reported.
        ASSERT_TRUE(wait_for([](const FrameReport& r) { return r.focus_nodes.size() > 20; }));
        for (const auto& node : report().focus_nodes) initial.insert(key_of(node));
        size_t since_new = 0;
        std::optional<size_t> last;
        // Up to 500 Tabs are sent, and each must move synthetic_focus to a different index within
        // 3 s, or the loop stops.
        for (int tabs = 0; tabs < 500; ++tabs) {
            xdo("key --clearmodifiers Tab");
            if (!wait_for(
                    [&](const FrameReport& r) { return r.synthetic_focus && r.synthetic_focus != last; }, 3s))
                break;
            FrameReport now = report();
            last = now.synthetic_focus;
            // An index beyond the reported list is skipped without counting.
            if (*now.synthetic_focus >= now.focus_nodes.size()) continue;
            const auto& node = now.focus_nodes[*now.synthetic_focus];
            if (!visited.insert(key_of(node)).second) {
                // since_new counts Tabs in a row that found already-visited controls. With 30
                // nodes, the loop stops after 33 such Tabs.
                if (++since_new > now.focus_nodes.size() + 2) break;  // a whole round found nothing new
                continue;
            }
            since_new = 0;
            HitTag tag = node.target.tag;
            // Text fields keep Space and Enter; every other control is activated by Enter. The
            // toggles (panes, categories, reactions) are activated twice so that what they
            // show stays as it was.
            bool text = tag == HitTag::FocusMain || tag == HitTag::FocusThread || tag == HitTag::FocusEdit ||
                        tag == HitTag::FocusRename;
            bool toggle = tag == HitTag::ToggleLeftFlap || tag == HitTag::ToggleRightFlap ||
                          tag == HitTag::CategoryToggle || tag == HitTag::Reaction;
            // The frame number before activation is kept, and a newer frame is expected within 5
            // s.
            uint64_t frame = now.frame;
            xdo(text     ? "key --clearmodifiers space BackSpace"
                : toggle ? "key --clearmodifiers Return Return"
                         : "key --clearmodifiers Return");
            EXPECT_TRUE(wait_for([&](const FrameReport& r) { return r.frame > frame; }, 5s))
                << "the window stopped painting after " << key_of(node);
            settle();
            // Unwind what opened (a rename, an edit, a popup) so the next control is reachable.
            FrameReport after = report();
            // Escape is pressed only when activation left a rename, an edit, the picker, a context
            // menu or the palette open.
            if (after.rename_target || after.editing || after.emoji_picker_open || after.context_menu_open ||
                after.palette_open) {
                xdo("key --clearmodifiers Escape");
                settle();
            }
            // last is refreshed after activation and unwinding, so the next Tab's wait compares
            // against the focus they left.
            last = report().synthetic_focus;
        }
        // The final frame's controls are recorded, to excuse controls that were gone by the end.
        for (const auto& node : report().focus_nodes) final_ids.insert(key_of(node));
    });
    EXPECT_EQ(status, 0);
    // Every control of the first frame was reached and activated, unless an activation
    // before it removed it (a channel switch replaces the message controls).
    size_t missed = 0;
    // Counts as missed only a control present at the start, never visited, and still present at
    // the end.
    for (const auto& id : initial)
        if (!visited.count(id) && final_ids.count(id)) {
            ++missed;
            ADD_FAILURE() << "never reached: " << id;
        }
    RecordProperty("controls_at_start", static_cast<int>(initial.size()));
    RecordProperty("controls_activated", static_cast<int>(visited.size()));
    // More than half as many controls as the first frame listed must have been visited.
    EXPECT_GT(visited.size(), initial.size() / 2);
    EXPECT_EQ(missed, 0u);
}

}  // namespace

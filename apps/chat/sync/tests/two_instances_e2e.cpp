// Two real orvu-chat processes, each with its own data directory and its own private X
// server, sharing a workspace over loopback: one listens, the other joins by the invite
// link. Messages are typed with xdotool as a person would; what each side holds is read
// back from its saved workspace file, and what the window shows from a capture.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "apps/chat/doc/record_readers.hpp"
#include "apps/chat/sync/sync_config.hpp"
#include "automerge/document.hpp"
#include "platform/sync/tls_identity.hpp"
#include "platform/ui/tests/xvfb.hpp"
#include "workspace_sync.hpp"

#if defined(__SANITIZE_ADDRESS__)
#define ORVU_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ORVU_UNDER_ASAN 1
#endif
#endif

namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
namespace oc = orvu::chat;
using orvu_ui::testing_support::have_program;
using orvu_ui::testing_support::Xvfb;

// Generous: it only bounds how long a broken build hangs, it is not what is measured.
constexpr auto patience = 60s;

bool eventually(const std::function<bool()>& done) {
    auto give_up = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < give_up) {
        if (done()) return true;
        std::this_thread::sleep_for(50ms);
    }
    return done();
}

std::string slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

std::string run(const std::string& command) {
    std::string out;
    if (FILE* pipe = popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t got;
        while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) out.append(buffer, got);
        pclose(pipe);
    }
    return out;
}

// An RGB picture of a whole display, as `import` writes it in PPM form.
struct Capture {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;

    static std::optional<Capture> read(const std::string& ppm) {
        std::istringstream in(ppm);
        std::string magic;
        Capture c;
        int max = 0;
        if (!(in >> magic >> c.width >> c.height >> max) || magic != "P6" || max != 255 || c.width <= 0 ||
            c.height <= 0)
            return std::nullopt;
        in.get();
        size_t size = static_cast<size_t>(c.width) * static_cast<size_t>(c.height) * 3;
        c.rgb.resize(size);
        if (!in.read(reinterpret_cast<char*>(c.rgb.data()), static_cast<std::streamsize>(size)))
            return std::nullopt;
        return c;
    }
    // Whether the rectangle shows more than one flat colour (something was drawn).
    [[nodiscard]] bool varied(int x0, int y0, int x1, int y1) const {
        Capture flat = *this;
        for (size_t at = 0; at + 2 < flat.rgb.size(); at += 3) {
            flat.rgb[at] = rgb[0];
            flat.rgb[at + 1] = rgb[1];
            flat.rgb[at + 2] = rgb[2];
        }
        return differing(flat, x0, y0, x1, y1) > 1000;
    }
    // Pixels that differ from `other` inside the rectangle.
    [[nodiscard]] size_t differing(const Capture& other, int x0, int y0, int x1, int y1) const {
        size_t n = 0;
        for (int y = y0; y < y1 && y < height; ++y)
            for (int x = x0; x < x1 && x < width; ++x) {
                size_t at =
                    (static_cast<size_t>(y) * static_cast<size_t>(width) + static_cast<size_t>(x)) * 3;
                if (rgb[at] != other.rgb[at] || rgb[at + 1] != other.rgb[at + 1] ||
                    rgb[at + 2] != other.rgb[at + 2])
                    ++n;
            }
        return n;
    }
};

// One person's orvu-chat: a data directory, a private display and, while it runs, the process.
class Instance {
  public:
    Instance(fs::path dir, std::string name) : m_dir(std::move(dir)), m_name(std::move(name)) {
        fs::create_directories(m_dir);
    }
    ~Instance() { kill_now(); }

    [[nodiscard]] bool display_ready() const { return !m_display.display().empty(); }
    [[nodiscard]] const fs::path& dir() const { return m_dir; }

    void start(std::vector<std::string> args = {}) {
        ASSERT_LT(m_pid, 0) << m_name << " is already running";
        fs::path log = m_dir.parent_path() / (m_name + ".log");
        m_pid = fork();
        if (m_pid == 0) {
            int fd = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
            if (fd >= 0) {
                dup2(fd, 1);
                dup2(fd, 2);
            }
            setenv("DISPLAY", m_display.display().c_str(), 1);
            setenv("ORVU_CHAT_DATA", m_dir.c_str(), 1);
            std::vector<char*> argv{const_cast<char*>(ORVU_CHAT_BINARY)};
            for (auto& a : args) argv.push_back(a.data());
            argv.push_back(nullptr);
            execv(ORVU_CHAT_BINARY, argv.data());
            _exit(127);
        }
        ASSERT_GT(m_pid, 0);
        // Typing waits until the window has drawn the workspace and stays still (outside the
        // composer, whose caret blinks): keys pressed before a channel is chosen go nowhere.
        ASSERT_TRUE(eventually([&] { return !window().empty(); })) << m_name << "'s window never appeared:\n"
                                                                   << log_text();
        std::optional<Capture> previous, current;
        ASSERT_TRUE(eventually([&] {
            previous = std::exchange(current, capture());
            return previous && current && current->differing(*previous, 0, 0, 1280, 700) == 0 &&
                   current->varied(0, 0, 1280, 700);
        })) << m_name
            << "'s window never settled";
    }
    // Closes the window as the desktop would at logout; the app saves before it goes.
    void stop() {
        if (m_pid < 0) return;
        kill(m_pid, SIGTERM);
        int status = 0;
        waitpid(m_pid, &status, 0);
        m_pid = -1;
        EXPECT_TRUE(WIFEXITED(status)) << m_name << " did not exit by itself:\n" << log_text();
    }
    void kill_now() {
        if (m_pid < 0) return;
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
        m_pid = -1;
    }

    [[nodiscard]] std::string window() const {
        std::string found = run("DISPLAY=" + m_display.display() + " xdotool search --onlyvisible --pid " +
                                std::to_string(m_pid) + " 2>/dev/null");
        return found.substr(0, found.find('\n'));
    }
    // Types into the composer (focused when the window opens) and sends with Return.
    void send(const std::string& text) const {
        std::string shown = "DISPLAY=" + m_display.display() + " xdotool ";
        std::string id = window();
        ASSERT_FALSE(id.empty());
        ASSERT_EQ(
            std::system((shown + "windowfocus --sync " + id + " type --delay 5 '" + text + "'").c_str()), 0);
        ASSERT_EQ(std::system((shown + "key --window " + id + " Return").c_str()), 0);
    }
    [[nodiscard]] std::optional<Capture> capture() const {
        return Capture::read(
            run("DISPLAY=" + m_display.display() + " import -window root -depth 8 ppm:- 2>/dev/null"));
    }
    // Kept in the working directory (the build tree under ctest) for a person to look at.
    void keep_capture(const std::string& name) const {
        std::string path = (fs::current_path() / ("two-instances-" + name + ".png")).string();
        (void)std::system(
            ("DISPLAY=" + m_display.display() + " import -window root " + path + " 2>/dev/null").c_str());
    }

    // The saved workspace as another process reads it: nullopt while the file is being
    // written or holds no workspace yet.
    [[nodiscard]] std::optional<automerge::Document> saved() const {
        std::string bytes = slurp(m_dir / "workspace.automerge");
        if (bytes.empty()) return std::nullopt;
        auto doc = automerge::Document::load(
            std::span(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size()));
        if (doc.is_error()) return std::nullopt;
        return std::move(doc).release_value();
    }
    // How many saved messages carry `text` (any channel).
    [[nodiscard]] int saved_count(const std::string& text) const {
        auto doc = saved();
        if (!doc) return -1;
        int n = 0;
        for (const auto& channel : oc::read_channels(*doc))
            for (const auto& m : oc::read_messages(*doc, channel.id)) n += m.text == text;
        return n;
    }
    [[nodiscard]] size_t saved_people() const {
        auto doc = saved();
        return doc ? oc::read_people(*doc).size() : 0;
    }

    // The invitation a person would copy from this listening instance.
    [[nodiscard]] std::optional<std::string> invite_link() const {
        auto config = chat::load_sync_config(m_dir);
        if (config.is_error() || !config.value() || !config.value()->listen ||
            config.value()->listen->port == 0)
            return std::nullopt;
        const auto& c = *config.value();
        auto identity = orvu::sync::TlsIdentity::from_pem(c.certificate_pem, c.private_key_pem);
        if (identity.is_error()) return std::nullopt;
        workspace_sync::Peer peer{"wss://127.0.0.1:" + std::to_string(c.listen->port),
                                  identity.value().fingerprint, c.token};
        auto link = workspace_sync::format_invitation(workspace_sync::Invitation{c.document_id, peer});
        if (link.is_error()) return std::nullopt;
        return link.value();
    }
    [[nodiscard]] std::string log_text() const { return slurp(m_dir.parent_path() / (m_name + ".log")); }

  private:
    fs::path m_dir;
    std::string m_name;
    Xvfb m_display{"1280x800x24"};
    pid_t m_pid = -1;
};

class TwoInstances : public ::testing::Test {
  protected:
    void SetUp() override {
#ifdef ORVU_UNDER_ASAN
        GTEST_SKIP() << "the window runs in the normal build only (SDL's libraries under ASan)";
#endif
        if (!have_program("Xvfb") || !have_program("xdotool") || !have_program("import"))
            GTEST_SKIP() << "Xvfb, xdotool and ImageMagick's import are not installed";
        m_root =
            fs::temp_directory_path() / ("orvu-two-" + std::to_string(getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(m_root);
        host = std::make_unique<Instance>(m_root / "host", "host");
        guest = std::make_unique<Instance>(m_root / "guest", "guest");
        ASSERT_TRUE(host->display_ready() && guest->display_ready());
    }
    void TearDown() override {
        guest.reset();
        host.reset();
        if (!HasFailure() && !m_root.empty()) fs::remove_all(m_root);
    }

    // The host listens on a free loopback port; the guest joins by the host's link and both
    // hold both people once it has arrived.
    void connect_pair() {
        ASSERT_NO_FATAL_FAILURE(host->start({"--listen", "127.0.0.1:0"}));
        std::optional<std::string> link;
        ASSERT_TRUE(eventually([&] { return (link = host->invite_link()).has_value(); })) << host->log_text();
        m_link = *link;
        ASSERT_NO_FATAL_FAILURE(guest->start({"--join", m_link}));
        ASSERT_TRUE(eventually([&] { return host->saved_people() == 2 && guest->saved_people() == 2; }))
            << host->log_text() << guest->log_text();
    }
    void expect_everywhere_once(const std::vector<std::string>& texts) {
        for (const auto& text : texts) {
            SCOPED_TRACE(text);
            EXPECT_TRUE(eventually([&] {
                return host->saved_count(text) == 1 && guest->saved_count(text) == 1;
            })) << "host holds "
                << host->saved_count(text) << ", guest " << guest->saved_count(text);
        }
    }

    fs::path m_root;
    std::string m_link;
    std::unique_ptr<Instance> host, guest;
};

TEST_F(TwoInstances, AMessageSentInOneWindowShowsInTheOther) {
    ASSERT_NO_FATAL_FAILURE(connect_pair());
    // The message list (right of the sidebar, above the composer, whose caret blinks) once
    // the guest's window has settled on the joined workspace: the picture to compare with.
    constexpr int list_left = 330, list_top = 60, list_right = 1280, list_bottom = 700;
    std::optional<Capture> before;
    std::optional<Capture> settled;
    ASSERT_TRUE(eventually([&] {
        before = std::exchange(settled, guest->capture());
        return before && settled &&
               settled->differing(*before, list_left, list_top, list_right, list_bottom) == 0;
    }));
    guest->keep_capture("guest-before-host-message");

    ASSERT_NO_FATAL_FAILURE(host->send("hello from the host"));
    ASSERT_TRUE(eventually([&] { return guest->saved_count("hello from the host") == 1; }))
        << guest->log_text();
    // The message list now shows more: the host's message.
    std::optional<Capture> after;
    EXPECT_TRUE(eventually([&] {
        after = guest->capture();
        return after && after->differing(*before, list_left, list_top, list_right, list_bottom) > 200;
    }));
    guest->keep_capture("guest-after-host-message");

    ASSERT_NO_FATAL_FAILURE(guest->send("and back from the guest"));
    expect_everywhere_once({"hello from the host", "and back from the guest"});
}

TEST_F(TwoInstances, BothWriteWhileApartAndEveryMessageArrivesOnce) {
    ASSERT_NO_FATAL_FAILURE(connect_pair());
    ASSERT_NO_FATAL_FAILURE(host->send("before parting"));
    expect_everywhere_once({"before parting"});

    // Each writes while the other is not running, so neither can reach the other.
    guest->stop();
    ASSERT_NO_FATAL_FAILURE(host->send("host alone"));
    ASSERT_TRUE(eventually([&] { return host->saved_count("host alone") == 1; }));
    host->stop();
    ASSERT_NO_FATAL_FAILURE(guest->start());
    ASSERT_NO_FATAL_FAILURE(guest->send("guest alone"));
    ASSERT_TRUE(eventually([&] { return guest->saved_count("guest alone") == 1; }));
    EXPECT_EQ(guest->saved_count("host alone"), 0);

    ASSERT_NO_FATAL_FAILURE(host->start());
    expect_everywhere_once({"before parting", "host alone", "guest alone"});
}

TEST_F(TwoInstances, KilledMidSyncEitherSideLosesNothingSaved) {
    ASSERT_NO_FATAL_FAILURE(connect_pair());
    const struct {
        const char* name;
        Instance* killed;
        Instance* other;
        const char* text;
    } cases[] = {
        {"host killed", host.get(), guest.get(), "written just before the host died"},
        {"guest killed", guest.get(), host.get(), "written just before the guest died"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_NO_FATAL_FAILURE(c.killed->send(c.text));
        // Killed as soon as the message is on its disk, whether or not it reached the peer.
        ASSERT_TRUE(eventually([&] { return c.killed->saved_count(c.text) == 1; }));
        c.killed->kill_now();
        EXPECT_EQ(c.killed->saved_count(c.text), 1);
        ASSERT_NO_FATAL_FAILURE(c.killed->start());
        EXPECT_EQ(c.killed->saved_count(c.text), 1);
    }
    expect_everywhere_once({cases[0].text, cases[1].text});
}

TEST_F(TwoInstances, AnInvitationThatDoesNotProveItselfIsRefused) {
    ASSERT_NO_FATAL_FAILURE(host->start({"--listen", "127.0.0.1:0"}));
    std::optional<std::string> link;
    ASSERT_TRUE(eventually([&] { return (link = host->invite_link()).has_value(); }));
    auto invitation = workspace_sync::parse_invitation(*link).value();
    auto other = orvu::sync::TlsIdentity::generate().value();
    const struct {
        const char* name;
        std::optional<std::string> pin;
        std::optional<std::string> token;
    } cases[] = {
        {"wrong token", invitation.peer.pin, std::string(43, 'A')},
        {"another certificate", other.fingerprint, invitation.peer.token},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        guest = std::make_unique<Instance>(m_root / c.name, c.name);
        workspace_sync::Invitation spoiled{invitation.document_id, {invitation.peer.url, c.pin, c.token}};
        ASSERT_NO_FATAL_FAILURE(guest->start({"--join", workspace_sync::format_invitation(spoiled).value()}));
        ASSERT_TRUE(eventually([&] {
            return guest->log_text().find("cannot sync with") != std::string::npos;
        })) << guest->log_text();
        EXPECT_EQ(guest->saved_people(), 0u);
    }
    EXPECT_EQ(host->saved_people(), 1u);
}

}  // namespace

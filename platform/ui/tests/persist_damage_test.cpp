// The workspace file as real disks and real users leave it: cut short, padded, flipped,
// unreadable, not a file at all, behind a link, in a folder that cannot be written. Each
// case opens in a child process (as the unprivileged user "nobody" when the tests run as
// root, so that permissions mean something), under an alarm, so a crash or a hang fails
// the case instead of the test program.

#include <gtest/gtest.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <sstream>

#include "base/random_uuid.hpp"
#include "orvu_ui/persist.hpp"

namespace {

namespace fs = std::filesystem;
using automerge::ObjId;
using automerge::ScalarValue;
using orvu_ui::persist::Store;

using Bytes = std::vector<uint8_t>;

// If the file cannot be opened, the stream reads nothing and the result is empty.
Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes((std::istreambuf_iterator<char>(in)), {});
}

// The temporary stream creates or truncates the file and closes it at the end of the statement.
void write_bytes(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Returns nullopt when the root key is missing or holds something other than an int64_t.
std::optional<int64_t> read_int(const Store& store, const std::string& key) {
    auto value = store.document().get(ObjId::root(), key);
    if (!value) return std::nullopt;
    if (auto* i = std::get_if<int64_t>(&value->scalar)) return *i;
    return std::nullopt;
}

// A workspace file of three chunks (a saved document and two appended changes) holding
// a=1, b=2, c=3, and where each chunk ends.
struct GoodFile {
    Bytes bytes;
    std::vector<size_t> chunk_ends;
};

// One save follows each put, and the file size after each save marks where that chunk ends. The
// file is then deleted, so each case writes its own copy from these bytes.
GoodFile make_good_file(const fs::path& dir) {
    auto path = dir / "good.automerge";
    GoodFile good;
    {
        Store store = orvu_ui::persist::open_migrating({"test", false}, path);
        for (auto [key, value] : {std::pair{"a", 1}, {"b", 2}, {"c", 3}}) {
            (void)store.document().put(ObjId::root(), key, ScalarValue(int64_t{value}));
            EXPECT_TRUE(store.save().has_value());
            // After the first save, chunk_ends[0] marks the end of the chunk holding a=1; the next
            // entries end the chunks with b and c.
            good.chunk_ends.push_back(fs::file_size(path));
        }
    }
    good.bytes = read_bytes(path);
    fs::remove(path);
    return good;
}

// Who the child runs as: "nobody" when we are root, else ourselves.
struct Runner {
    uid_t uid;
    gid_t gid;
};

// Returns {0, 0} when running as root and "nobody" does not exist, which SetUp treats as a reason
// to skip.
Runner runner() {
    if (geteuid() != 0) return {geteuid(), getegid()};
    if (const passwd* nobody = getpwnam("nobody")) return {nobody->pw_uid, nobody->pw_gid};
    return {0, 0};
}

// What the child saw, as key=value lines.
using Report = std::map<std::string, std::string>;

// Runs `body` in a child as the runner, with an alarm; returns its report, or an "exit"
// entry that says how it ended when it did not end normally.
Report run_as_runner(const Runner& who, const std::function<void(Report&)>& body) {
    // The pipe carries the child's report back to the parent.
    int fds[2];
    if (pipe(fds) != 0) return {{"exit", "no pipe"}};
    pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        // If the child hangs, the alarm signal ends it, and the parent reports it as "signal N".
        alarm(20);
        // TMPDIR is pointed at the shared rescue folder before privileges are dropped, so rescue
        // copies land where the test looks for them.
        if (const char* rescue = std::getenv("ORVU_TEST_RESCUE")) setenv("TMPDIR", rescue, 1);
        // The group must change first, because after setuid a process that is no longer root
        // cannot change its group. Failing either exits with 5, which the parent reports as
        // "status 5".
        if (who.uid != geteuid() && (setgid(who.gid) != 0 || setuid(who.uid) != 0)) _exit(5);
        Report report;
        body(report);
        std::string text;
        for (const auto& [key, value] : report) text += key + "=" + value + "\n";
        // Sends the report as "key=value" lines in a single write.
        ssize_t ignored = write(fds[1], text.data(), text.size());
        (void)ignored;
        // _exit ends the child without running exit handlers or the rest of the test program in
        // the copied process.
        _exit(0);
    }
    // The parent closes its write end so that read returns end-of-file once the child has exited.
    close(fds[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(n));
    close(fds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    Report report;
    std::istringstream lines(text);
    // Each line is split at its first '=', so a value may itself contain '='.
    for (std::string line; std::getline(lines, line);)
        if (auto eq = line.find('='); eq != std::string::npos)
            report[line.substr(0, eq)] = line.substr(eq + 1);
    // Any non-zero exit or death by signal adds an "exit" entry, which the tests fail on.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        report["exit"] = WIFSIGNALED(status) ? "signal " + std::to_string(WTERMSIG(status))
                                             : "status " + std::to_string(WEXITSTATUS(status));
    return report;
}

// Opens the store, notes what it says and holds, makes a change and closes it.
void open_change_close(const fs::path& file, Report& report) {
    // Records the store's notice, any read-only state and the values it loaded, all before making
    // a change.
    Store store = orvu_ui::persist::open_migrating({"test", false}, file);
    report["notice"] = store.notice().value_or("");
    report["notice_path"] = store.notice_path() ? store.notice_path()->string() : "";
    report["read_only"] = store.read_only_reason() ? "1" : "0";
    // Missing keys are reported as 0, so a fresh workspace shows a=0.
    for (const char* key : {"a", "b", "c"}) report[key] = std::to_string(read_int(store, key).value_or(0));
    (void)store.document().put(ObjId::root(), "typed", ScalarValue(int64_t{7}));
    // The result of compact is ignored; finish_report is kept because read-only cases check it for
    // what could not be saved.
    report["saved"] = store.save().has_value() ? "1" : "0";
    (void)store.compact();
    store.finish();
    report["finish"] = store.finish_report();
}

enum class Expect {
    Loads,       // opens with what the file holds, no notice; the change is saved
    MovedAside,  // the original is kept byte for byte beside, a fresh workspace opens
    ReadOnly,    // the path is never written; the notice names the file
};

class PersistDamageTest : public testing::Test {
  protected:
    void SetUp() override {
        m_runner = runner();
        if (geteuid() == 0 && m_runner.uid == 0)
            GTEST_SKIP() << "running as root and there is no user nobody";
        // A random name gives each test its own folder.
        m_root = fs::temp_directory_path() / ("orvu-damage-" + orvu::random_uuid_hex());
        fs::create_directories(m_root);
        // The good file is built by the test process itself, before anything is handed to the
        // runner.
        m_good = make_good_file(m_root);
        // Rescue copies of what a read-only session could not save land here.
        fs::create_directories(m_root / "rescue");
        // Full permissions let the runner write rescue copies here even when it is not the owner.
        fs::permissions(m_root / "rescue", fs::perms::all);
        setenv("ORVU_TEST_RESCUE", (m_root / "rescue").c_str(), 1);
    }
    void TearDown() override {
        std::error_code ec;
        if (!m_root.empty()) {
            // Owner permissions are added back so that remove_all can enter folders made 0555 and
            // delete files made 000. Links are skipped because permissions follows links and would
            // change the targets.
            fs::permissions(m_root, fs::perms::owner_all, fs::perm_options::add, ec);
            for (auto& entry : fs::recursive_directory_iterator(m_root, ec))
                if (!entry.is_symlink())
                    fs::permissions(entry.path(), fs::perms::owner_all, fs::perm_options::add, ec);
            fs::remove_all(m_root, ec);
        }
    }

    // Gives the case's folder and everything in it to the runner.
    void hand_over(const fs::path& dir) const {
        // Only root can give files away; otherwise the runner is this process and already owns
        // everything.
        if (geteuid() != 0) return;
        for (auto& entry : fs::recursive_directory_iterator(dir))
            EXPECT_EQ(lchown(entry.path().c_str(), m_runner.uid, m_runner.gid), 0);
        EXPECT_EQ(lchown(dir.c_str(), m_runner.uid, m_runner.gid), 0);
    }

    Runner m_runner{};
    fs::path m_root;
    GoodFile m_good;
};

TEST_F(PersistDamageTest, EveryKindOfFileOpensWithoutLosingWhatWasThere) {
    const GoodFile& good = m_good;
    // Keeps only the first size bytes.
    auto cut = [](Bytes bytes, size_t size) {
        bytes.resize(size);
        return bytes;
    };
    auto flipped = [](Bytes bytes, size_t at) {
        // XOR with the non-zero mask 0x5a always changes the byte.
        bytes[at] ^= 0x5a;
        return bytes;
    };
    Bytes zero_padded = good.bytes;
    // 4096 zero bytes follow the valid content.
    zero_padded.insert(zero_padded.end(), 4096, 0);
    Bytes random_bytes(3000);
    // The fixed seed gives the same random bytes on every run.
    std::mt19937 random(7);
    for (auto& b : random_bytes) b = static_cast<uint8_t>(random());
    // first ends the chunk holding a, and second ends the chunk holding b.
    size_t first = good.chunk_ends[0], second = good.chunk_ends[1];

    using Setup = std::function<void(const fs::path& dir, const fs::path& file)>;
    // Returns a setup that writes the bytes and then sets the mode, 0644 by default.
    auto file_with = [](Bytes bytes, fs::perms mode = fs::perms(0644)) -> Setup {
        return [bytes, mode](const fs::path&, const fs::path& file) {
            write_bytes(file, bytes);
            fs::permissions(file, mode);
        };
    };
    // cut_inside_the_last_chunk is expected to load with a=1 and c=0, while a cut or flip in an
    // earlier chunk must move the whole file aside.
    const struct {
        const char* name;
        Setup setup;
        Expect expect;
        int64_t a = 0, c = 0;  // what a workspace that loads holds
        // When true, the setup runs after hand_over, so anything it creates stays owned by the
        // test process.
        bool after_hand_over = false;
    } cases[] = {
        {"cut_inside_the_first_chunk", file_with(cut(good.bytes, first / 2)), Expect::MovedAside},
        {"cut_a_byte_before_the_first_chunk_ends", file_with(cut(good.bytes, first - 1)), Expect::MovedAside},
        {"cut_inside_the_last_chunk", file_with(cut(good.bytes, second + (good.bytes.size() - second) / 2)),
         Expect::Loads, 1, 0},
        {"zeros_appended", file_with(zero_padded), Expect::Loads, 1, 3},
        {"only_zeros", file_with(Bytes(512, 0)), Expect::MovedAside},
        {"flipped_byte_in_the_first_chunk", file_with(flipped(good.bytes, first / 2)), Expect::MovedAside},
        {"flipped_byte_in_a_middle_chunk", file_with(flipped(good.bytes, (first + second) / 2)),
         Expect::MovedAside},
        {"random_bytes", file_with(random_bytes), Expect::MovedAside},
        {"empty_file", file_with({}), Expect::Loads},
        {"mode_000", file_with(good.bytes, fs::perms::none), Expect::ReadOnly},
        {"mode_200_write_only", file_with(good.bytes, fs::perms::owner_write), Expect::ReadOnly},
        {"read_only_file", file_with(good.bytes, fs::perms(0444)), Expect::ReadOnly, 1, 3},
        {"a_directory",
         [](const fs::path&, const fs::path& file) {
             // A folder with content sits where the workspace file should be.
             fs::create_directory(file);
             std::ofstream(file / "inside") << "kept";
         },
         Expect::ReadOnly},
        {"a_named_pipe",
         [](const fs::path&, const fs::path& file) { ASSERT_EQ(mkfifo(file.c_str(), 0644), 0); },
         Expect::ReadOnly},
        {"a_symlink_to_a_good_file",
         [&good](const fs::path& dir, const fs::path& file) {
             write_bytes(dir / "real.automerge", good.bytes);
             // The relative target resolves inside the case folder.
             fs::create_symlink("real.automerge", file);
         },
         Expect::Loads, 1, 3},
        {"read_only_folder",
         [&good](const fs::path& dir, const fs::path& file) {
             write_bytes(file, good.bytes);
             // Mode 0555 lets the folder be read and entered, but no entries can be added or
             // removed.
             fs::permissions(dir, fs::perms(0555));
         },
         Expect::ReadOnly, 1, 3, /*after_hand_over=*/true},
        {"read_only_folder_without_a_file",
         [](const fs::path& dir, const fs::path&) { fs::permissions(dir, fs::perms(0555)); },
         Expect::ReadOnly, 0, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        fs::path dir = m_root / c.name;
        fs::create_directories(dir);
        fs::path file = dir / "workspace.automerge";
        if (!c.after_hand_over) c.setup(dir, file);
        hand_over(dir);
        if (c.after_hand_over) c.setup(dir, file);
        std::error_code ec;
        // symlink_status does not follow links, so a link counts as present in its own right.
        bool was_there = fs::symlink_status(file, ec).type() != fs::file_type::not_found;
        // Only a regular file that is not a link is captured; in every other case before stays
        // empty.
        Bytes before = fs::is_regular_file(file, ec) && !fs::is_symlink(file) ? read_bytes(file) : Bytes{};
        auto was_type = fs::symlink_status(file, ec).type();
        // Reading a mode-000 file as root would succeed; compare afterwards as root.
        Report report = run_as_runner(m_runner, [&file](Report& r) { open_change_close(file, r); });
        ASSERT_EQ(report.count("exit"), 0u) << "the process ended badly: " << report["exit"];
        // Gives the owner back full access to the folder before the checks reopen files in it.
        fs::permissions(dir, fs::perms::owner_all, fs::perm_options::add, ec);

        switch (c.expect) {
            case Expect::Loads: {
                EXPECT_EQ(report["notice"], "");
                EXPECT_EQ(report["read_only"], "0");
                EXPECT_EQ(report["saved"], "1");
                EXPECT_EQ(report["a"], std::to_string(c.a));
                EXPECT_EQ(report["c"], std::to_string(c.c));
                // This second open, in the parent, shows what actually reached disk.
                Store again = orvu_ui::persist::open_migrating({"test", true}, file);
                EXPECT_EQ(read_int(again, "typed"), 7) << "the change was saved";
                EXPECT_EQ(read_int(again, "a").value_or(0), c.a);
                EXPECT_EQ(fs::symlink_status(file).type(), was_type) << "a link stays a link";
                break;
            }
            case Expect::MovedAside: {
                // The notice must contain the path of the copy that was moved aside.
                EXPECT_NE(report["notice"].find(report["notice_path"]), std::string::npos)
                    << report["notice"];
                fs::path aside = report["notice_path"];
                EXPECT_EQ(aside.parent_path(), dir);
                // The moved-aside copy's name starts with "workspace.automerge.damaged-" and
                // carries a suffix.
                EXPECT_NE(aside.filename().string().find("workspace.automerge.damaged-"), std::string::npos);
                EXPECT_EQ(read_bytes(aside), before) << "the damaged original is kept byte for byte";
                EXPECT_EQ(report["a"], "0") << "a fresh workspace";
                Store again = orvu_ui::persist::open_migrating({"test", true}, file);
                EXPECT_FALSE(again.notice().has_value());
                EXPECT_EQ(read_int(again, "typed"), 7) << "the new workspace is saved";
                break;
            }
            case Expect::ReadOnly: {
                EXPECT_NE(report["notice"].find(file.string()), std::string::npos) << report["notice"];
                EXPECT_NE(report["notice"].find("read-only"), std::string::npos) << report["notice"];
                EXPECT_EQ(report["read_only"], "1");
                EXPECT_EQ(report["a"], std::to_string(c.a)) << "what could be read is shown";
                EXPECT_NE(report["finish"].find("could not be saved"), std::string::npos)
                    << "the exit says what was not saved: " << report["finish"];
                // " written to " is 12 characters long; the rescue path runs from there to just
                // before the report's last character.
                if (auto at = report["finish"].find(" written to "); at != std::string::npos) {
                    fs::path rescue = report["finish"].substr(at + 12, report["finish"].size() - at - 13);
                    EXPECT_EQ(rescue.parent_path(), m_root / "rescue");
                    Store copy = orvu_ui::persist::open_migrating({"test", true}, rescue);
                    EXPECT_EQ(read_int(copy, "typed"), 7) << "the rescue copy holds the change";
                    EXPECT_EQ(read_int(copy, "a").value_or(0), c.a);
                } else {
                    ADD_FAILURE() << "no rescue copy: " << report["finish"];
                }
                // Whatever stood at the path, whether file, folder, pipe or nothing, must be of
                // the same type afterwards.
                EXPECT_EQ(fs::symlink_status(file, ec).type(), was_type) << "nothing replaced it";
                if (was_type == fs::file_type::regular) {
                    EXPECT_EQ(read_bytes(file), before) << "byte for byte";
                }
                if (!was_there) {
                    EXPECT_FALSE(fs::exists(file)) << "nothing was created";
                }
                // Only the original entry may remain, or nothing if there was none.
                size_t entries = std::distance(fs::directory_iterator(dir), fs::directory_iterator());
                EXPECT_EQ(entries, was_there ? 1u : 0u) << "no temporary or aside files";
                break;
            }
        }
    }
}

// The folder disappears under a running session: the next save puts the whole workspace
// back instead of losing it.
TEST_F(PersistDamageTest, AFolderRemovedWhileRunningIsWrittenAgainWhole) {
    // The extra "removed" level is handed over too, so the runner can delete "data" from inside
    // it.
    fs::path dir = m_root / "removed" / "data";
    fs::create_directories(dir);
    write_bytes(dir / "workspace.automerge", m_good.bytes);
    hand_over(m_root / "removed");
    Report report = run_as_runner(m_runner, [&dir](Report& r) {
        Store store = orvu_ui::persist::open_migrating({"test", false}, dir / "workspace.automerge");
        // The folder is deleted after the store has opened, so the next save finds neither the
        // folder nor the file.
        fs::remove_all(dir);
        (void)store.document().put(ObjId::root(), "typed", ScalarValue(int64_t{7}));
        auto saved = store.save();
        // Reports the error message instead of "0", so a failure explains itself.
        r["saved"] = saved.has_value() ? "1" : saved.error().message;
    });
    ASSERT_EQ(report.count("exit"), 0u) << report["exit"];
    EXPECT_EQ(report["saved"], "1");
    Store again = orvu_ui::persist::open_migrating({"test", true}, dir / "workspace.automerge");
    // a=1 comes from the first chunk, so the save must have written the whole history again.
    EXPECT_EQ(read_int(again, "a"), 1) << "the whole history, not only the new change";
    EXPECT_EQ(read_int(again, "typed"), 7);
}

}  // namespace

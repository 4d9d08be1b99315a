/*
 * Tests for the workspace store, which keeps an automerge document in one file: each test opens it
 * through open_migrating in a fresh folder, edits the root map, saves either directly or through
 * tick and its save delay, and reopens the file to check what reached disk. Saves add changes to
 * the file and, from time to time, rewrite it whole (compaction). The tests cover debouncing,
 * damaged and torn files, read-only stores, writers killed mid-save, failed saves with growing
 * retry delays, and the rescue copy written at exit. TMPDIR points into the test folder for the
 * whole test, so rescue copies stay there.
 */
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <sys/resource.h>

#include <fstream>
#include <random>

#include "base/random_uuid.hpp"
#include "orvu_ui/persist.hpp"

namespace {

namespace fs = std::filesystem;
using automerge::ObjId;
using automerge::ScalarValue;
using orvu_ui::persist::Store;

class PersistTest : public testing::Test {
  protected:
    void SetUp() override {
        // A random UUID in the folder name keeps concurrent test runs from sharing or deleting
        // each other's files.
        m_dir = fs::temp_directory_path() / ("orvu-persist-" + orvu::random_uuid_hex());
        fs::create_directories(m_dir / "tmp");
        // Rescue copies of unsaved work go to the temporary folder: keep them in ours.
        if (const char* old = std::getenv("TMPDIR")) m_old_tmpdir = old;
        // The third argument 1 overwrites any existing TMPDIR; the old value was saved just above
        // so TearDown can put it back.
        setenv("TMPDIR", (m_dir / "tmp").c_str(), 1);
    }
    // Restores TMPDIR exactly: the saved value if there was one, otherwise the variable is removed
    // instead of being left empty.
    void TearDown() override {
        if (m_old_tmpdir)
            setenv("TMPDIR", m_old_tmpdir->c_str(), 1);
        else
            unsetenv("TMPDIR");
        fs::remove_all(m_dir);
    }

    fs::path file() const { return m_dir / "workspace.automerge"; }
    Store open(bool read_only = false) const {
        return orvu_ui::persist::open_migrating({"test", read_only}, file());
    }
    // Gives nullopt both for a missing key and for a key holding a non-integer scalar, so callers
    // can compare it directly against an expected int64.
    static std::optional<int64_t> read_int(const Store& store, const std::string& key) {
        auto value = store.document().get(ObjId::root(), key);
        if (!value) return std::nullopt;
        if (auto* i = std::get_if<int64_t>(&value->scalar)) return *i;
        return std::nullopt;
    }
    std::vector<uint8_t> file_bytes() const {
        std::ifstream in(file(), std::ios::binary);
        return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), {});
    }
    // Counts the entries in the test folder without the tmp folder made in SetUp; for example, a
    // folder holding only the workspace file and tmp gives 1.
    size_t files_in_dir() const {
        return std::distance(fs::directory_iterator(m_dir), fs::directory_iterator()) - 1;  // less tmp/
    }

    fs::path m_dir;
    std::optional<std::string> m_old_tmpdir;
};

// Saves five times, one change per save, and then reopens the file. Matching heads show that the
// change history was restored, not only the final values.
TEST_F(PersistTest, SavedChangesComeBackWithTheirHistory) {
    std::vector<automerge::ChangeHash> heads;
    {
        Store store = open();
        EXPECT_FALSE(store.notice().has_value());
        for (int64_t i = 0; i < 5; ++i) {
            ASSERT_TRUE(
                store.document().put(ObjId::root(), "k" + std::to_string(i), ScalarValue(i)).has_value());
            ASSERT_TRUE(store.save().has_value());
        }
        heads = store.document().heads();
    }
    Store again = open();
    EXPECT_EQ(again.document().heads(), heads);
    for (int64_t i = 0; i < 5; ++i) EXPECT_EQ(read_int(again, "k" + std::to_string(i)), i);
    EXPECT_FALSE(again.has_unsaved_changes());
    EXPECT_EQ(files_in_dir(), 1u) << "no temporary files are left behind";
}

// Changes are written only once a tick comes at least save_delay after the first tick that saw
// them. A store that is destroyed with pending changes saves them at once.
TEST_F(PersistTest, SavesAreDebouncedAndClosingSavesTheRest) {
    auto t0 = Store::Clock::now();
    {
        Store store = open();
        (void)store.document().put(ObjId::root(), "a", ScalarValue(int64_t{1}));
        store.tick(t0);
        // The first tick after a change only starts the delay; it does not write.
        EXPECT_FALSE(fs::exists(file())) << "not saved at once";
        store.tick(t0 + Store::save_delay / 2);
        EXPECT_FALSE(fs::exists(file()));
        store.tick(t0 + Store::save_delay);
        EXPECT_TRUE(fs::exists(file())) << "saved once the delay passed";
        EXPECT_FALSE(store.has_unsaved_changes());
        (void)store.document().put(ObjId::root(), "b", ScalarValue(int64_t{2}));
        // This is the first tick that sees "b", so b's delay only starts here. The save done on
        // destruction is what puts "b" on disk.
        store.tick(t0 + 2 * Store::save_delay);
    }  // closing the store saves "b" without waiting
    EXPECT_EQ(read_int(open(), "b"), 2);
}

// Unreadable content is not loaded and not overwritten. The store starts empty, renames the file
// with a "damaged-" suffix and explains the move in its notice.
TEST_F(PersistTest, DamagedFileIsMovedAsideAndReported) {
    const std::string garbage = "this is not a workspace";
    std::ofstream(file(), std::ios::binary) << garbage;
    Store store = open();
    ASSERT_TRUE(store.notice().has_value());
    EXPECT_NE(store.notice()->find("moved to"), std::string::npos) << *store.notice();
    EXPECT_EQ(store.document().keys(ObjId::root()).size(), 0u);
    EXPECT_FALSE(fs::exists(file()));
    fs::path aside;
    // Whatever is left besides tmp must be the renamed damaged file, because the original name no
    // longer exists.
    for (const auto& entry : fs::directory_iterator(m_dir))
        if (entry.path().filename() != "tmp") aside = entry.path();
    EXPECT_NE(aside.filename().string().find("workspace.automerge.damaged-"), std::string::npos);
    std::ifstream in(aside, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage) << "kept byte for byte";

    (void)store.document().put(ObjId::root(), "fresh", ScalarValue(int64_t{7}));
    ASSERT_TRUE(store.save().has_value());
    EXPECT_EQ(read_int(open(), "fresh"), 7);
    // The new workspace file and the damaged copy: saving never deletes the copy.
    EXPECT_EQ(files_in_dir(), 2u) << "the damaged copy stays";
}

// Writes half of a valid change after a good save, the way a crash partway through a save would
// leave it. Loading must drop that tail without reporting damage, and the next save must leave a
// file without it.
TEST_F(PersistTest, TornLastChunkIsDroppedAndTheFileRepaired) {
    {
        Store store = open();
        (void)store.document().put(ObjId::root(), "kept", ScalarValue(int64_t{1}));
        ASSERT_TRUE(store.save().has_value());
    }
    {
        // A change the store never saved whole: half of it is appended, as a crash in the
        // middle of a save would leave it.
        auto bytes = file_bytes();
        // A separate copy of the saved document is used to produce real change bytes; the store
        // itself never sees the "torn" change.
        auto copy = automerge::Document::load(bytes);
        ASSERT_TRUE(copy.has_value());
        auto heads = copy.value().heads();
        (void)copy.value().put(ObjId::root(), "torn", ScalarValue(int64_t{2}));
        copy.value().commit();
        // Exactly one change follows the saved heads, so last[0] holds the bytes of "torn" alone.
        auto last = copy.value().changes_since(heads);
        ASSERT_EQ(last.size(), 1u);
        std::ofstream out(file(), std::ios::binary | std::ios::app);
        out.write(reinterpret_cast<const char*>(last[0].data()),
                  static_cast<std::streamsize>(last[0].size() / 2));
    }
    size_t torn_size = file_bytes().size();
    Store store = open();
    EXPECT_FALSE(store.notice().has_value()) << "a torn tail is not damage";
    EXPECT_EQ(read_int(store, "kept"), 1);
    EXPECT_FALSE(read_int(store, "torn").has_value());
    (void)store.document().put(ObjId::root(), "after", ScalarValue(int64_t{3}));
    ASSERT_TRUE(store.save().has_value());
    // The bound of 200 bytes leaves room for the small "after" change and rules out a file that
    // still holds the torn bytes plus the new change.
    EXPECT_LT(file_bytes().size(), torn_size + 200) << "rewritten without the torn bytes";
    Store reopened = open();
    EXPECT_EQ(read_int(reopened, "kept"), 1);
    EXPECT_EQ(read_int(reopened, "after"), 3);
}

// The peak count of appends is recorded across 300 saves. A final count below that peak shows that
// a compaction reset it at some point along the way.
TEST_F(PersistTest, ManyAppendsAreCompacted) {
    Store store = open();
    size_t most_appends = 0;
    for (int64_t i = 0; i < 300; ++i) {
        (void)store.document().put(ObjId::root(), "counter", ScalarValue(i));
        ASSERT_TRUE(store.save().has_value());
        most_appends = std::max(most_appends, store.appends_since_compaction());
    }
    EXPECT_LT(store.appends_since_compaction(), most_appends) << "compaction reset the count";
    EXPECT_EQ(read_int(open(), "counter"), 299);
}

TEST_F(PersistTest, ReadOnlyStoresNeverWrite) {
    {
        Store store = open(/*read_only=*/true);
        (void)store.document().put(ObjId::root(), "x", ScalarValue(int64_t{1}));
        // A read-only store reports success from save while writing nothing, so callers treat it
        // like any other save.
        EXPECT_TRUE(store.save().has_value());
    }
    EXPECT_FALSE(fs::exists(file()));
}

// A child process saves a stream of changes and reports each finished save on a pipe; it
// is killed at a random moment. Every reported change must load afterwards.
TEST_F(PersistTest, KilledWritersNeverLeaveAnUnreadableFile) {
    // A fixed seed makes the kill moments the same on every run, so a failing round can be
    // reproduced.
    std::mt19937 random(12345);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        // The child never returns: it saves until it is killed and uses _exit on errors, so
        // gtest's exit handlers and the fixture's TearDown never run in the child.
        if (child == 0) {
            close(fds[0]);
            Store store = open();
            // The workspace file survives from round to round, so each child continues numbering
            // after the count left by earlier children, or starts at 0 on a fresh file.
            int64_t next = read_int(store, "count").value_or(-1) + 1;
            for (;; ++next) {
                (void)store.document().put(ObjId::root(), "count", ScalarValue(next));
                (void)store.document().put(ObjId::root(), "item" + std::to_string(next), ScalarValue(next));
                if (store.save().is_error()) _exit(3);
                // A number goes into the pipe only after its save has returned. Every reported
                // number must therefore be on disk, whatever moment the kill lands on.
                if (write(fds[1], &next, sizeof next) != sizeof next) _exit(4);
            }
        }
        // The parent closes its copy of the write end so that read reaches end-of-file once the
        // killed child's end is closed.
        close(fds[1]);
        usleep(std::uniform_int_distribution<int>(0, 40000)(random));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        int64_t last_saved = -1, value = 0;
        while (read(fds[0], &value, sizeof value) == sizeof value) last_saved = value;
        close(fds[0]);

        // Read-only opening checks the file as the killed writer left it, without repairing or
        // rewriting it before the next round.
        Store store = open(/*read_only=*/true);
        ASSERT_FALSE(store.notice().has_value()) << *store.notice();
        int64_t count = read_int(store, "count").value_or(-1);
        // The count may exceed last_saved: a save can finish just before the kill, before its
        // number is written to the pipe.
        EXPECT_GE(count, last_saved);
        for (int64_t i = 0; i <= last_saved; ++i)
            ASSERT_EQ(read_int(store, "item" + std::to_string(i)), i) << "item " << i;
    }
}

}  // namespace

namespace {

// A save that fails keeps the change, raises the notice and is tried again after a delay
// that grows; once the obstacle is gone the change reaches the file and the notice goes.
TEST_F(PersistTest, AFailedSaveIsRetriedWithBackoffAndNothingIsLost) {
    // Nothing exists at m_dir/sub yet, so opening succeeds. The plain file created below at
    // m_dir/sub is what makes the later saves fail.
    fs::path nested = m_dir / "sub" / "workspace.automerge";
    Store store = orvu_ui::persist::open_migrating({"test", false}, nested);
    EXPECT_FALSE(store.notice().has_value());
    std::ofstream(m_dir / "sub") << "a file where the folder should be";
    auto t0 = Store::Clock::now();
    EXPECT_FALSE(store.next_tick_at().has_value()) << "nothing to save, nothing to wake for";
    (void)store.document().put(ObjId::root(), "x", ScalarValue(int64_t{1}));
    // The window sleeps until the store's next tick: at once for a new change, then when its
    // save delay ends, then when the retry is due.
    EXPECT_LE(store.next_tick_at(), t0);
    store.tick(t0);
    // Failure happens at t0 + delay and the first retry comes twice the delay later, so the next
    // wake-up is t0 + 3 × save_delay.
    EXPECT_EQ(store.next_tick_at(), t0 + Store::save_delay);
    store.tick(t0 + Store::save_delay);
    ASSERT_TRUE(store.last_error().has_value()) << "the save failed";
    EXPECT_EQ(store.next_tick_at(), t0 + 3 * Store::save_delay);
    ASSERT_TRUE(store.notice().has_value());
    EXPECT_NE(store.notice()->find(nested.string()), std::string::npos) << *store.notice();
    EXPECT_EQ(store.notice_path(), nested);
    EXPECT_TRUE(store.has_unsaved_changes()) << "kept in memory";

    // With the obstacle gone, the folder can be created and the pending retry can succeed.
    fs::remove(m_dir / "sub");
    // The first retry waits twice the delay.
    auto failed_at = t0 + Store::save_delay;
    store.tick(failed_at + Store::save_delay);
    EXPECT_TRUE(store.has_unsaved_changes()) << "not retried before the longer delay";
    store.tick(failed_at + 2 * Store::save_delay);
    EXPECT_FALSE(store.has_unsaved_changes());
    EXPECT_FALSE(store.next_tick_at().has_value());
    EXPECT_FALSE(store.last_error().has_value());
    EXPECT_FALSE(store.notice().has_value()) << "the notice about the failure goes once saving works";
    EXPECT_EQ(read_int(orvu_ui::persist::open_migrating({"test", true}, nested), "x"), 1);
}

// The delay between retries doubles up to its ceiling, and a run of failures raises one
// notice, not one per retry.
TEST_F(PersistTest, RetriesBackOffToTheirCeiling) {
    fs::path nested = m_dir / "sub" / "workspace.automerge";
    Store store = orvu_ui::persist::open_migrating({"test", false}, nested);
    std::ofstream(m_dir / "sub") << "in the way";
    (void)store.document().put(ObjId::root(), "x", ScalarValue(int64_t{1}));
    auto start = Store::Clock::now();
    std::vector<int64_t> attempts_ms;
    // Ticks every 50 ms for 130 s of simulated time and records the moments where failed_saves
    // went up, that is, where a save was actually attempted.
    for (int64_t ms = 0; ms <= 130'000; ms += 50) {
        size_t before = store.failed_saves();
        store.tick(start + std::chrono::milliseconds(ms));
        if (store.failed_saves() != before) attempts_ms.push_back(ms);
    }
    std::vector<int64_t> gaps;
    for (size_t i = 1; i < attempts_ms.size(); ++i) gaps.push_back(attempts_ms[i] - attempts_ms[i - 1]);
    // With save_delay at 500 ms, the attempts fall at 500, 1500, 3500, 7500, 15500, 31500, 61500,
    // 91500 and 121500 ms. The next one, at 151500, lies past the loop.
    const std::vector<int64_t> want = {1000, 2000, 4000, 8000, 16000, 30000, 30000, 30000};
    EXPECT_EQ(attempts_ms.front(), 500) << "the first save waits the usual delay";
    EXPECT_EQ(gaps, want);
    EXPECT_TRUE(store.has_unsaved_changes());
    // Nine failures raised the notice only once: the revision counts notices, not attempts.
    EXPECT_EQ(store.notice_revision(), 1u);

    // At exit the last try fails too: the report says so and names a rescue copy that holds
    // the change.
    store.finish();
    const std::string& report = store.finish_report();
    EXPECT_NE(report.find("1 change made in this session could not be saved to " + nested.string()),
              std::string::npos)
        << report;
    auto at = report.find(" written to ");
    ASSERT_NE(at, std::string::npos) << report;
    // Skips the 12 characters of " written to " and drops the single character after the path,
    // which ends the report.
    fs::path rescue = report.substr(at + 12, report.size() - at - 13);
    // Lands in m_dir/tmp because SetUp pointed TMPDIR there.
    EXPECT_EQ(rescue.parent_path(), m_dir / "tmp");
    EXPECT_EQ(read_int(orvu_ui::persist::open_migrating({"test", true}, rescue), "x"), 1);
}

// A failed append leaves a torn tail; the next save rewrites the file whole.
TEST_F(PersistTest, AFailedAppendMakesTheNextSaveACompaction) {
    // The child changes its file-size limit for the whole process, so the scenario runs in a
    // forked process and the limit never touches the test runner.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A hung child is ended by SIGALRM after 20 s. The parent then reports it as a signal
        // instead of waiting forever.
        alarm(20);
        // With SIGXFSZ ignored, a write that goes past RLIMIT_FSIZE fails with an error instead of
        // killing the process.
        signal(SIGXFSZ, SIG_IGN);
        Store store = open();
        (void)store.document().put(ObjId::root(), "a", ScalarValue(int64_t{1}));
        if (store.save().is_error()) _exit(2);
        // Let the file grow by a few bytes only: the append is cut short.
        rlimit limit{};
        getrlimit(RLIMIT_FSIZE, &limit);
        rlimit tight = limit;
        // Leaves room for only 8 more bytes, far short of the 500-character value, so the append
        // is cut short.
        tight.rlim_cur = fs::file_size(file()) + 8;
        setrlimit(RLIMIT_FSIZE, &tight);
        (void)store.document().put(ObjId::root(), "b", ScalarValue(std::string(500, 'b')));
        if (store.save().has_value()) _exit(3);
        // A size no larger than before the append would mean nothing was written, and so no torn
        // tail for the next save to deal with.
        if (fs::file_size(file()) <= tight.rlim_cur - 8) _exit(4);  // a torn tail was left
        setrlimit(RLIMIT_FSIZE, &limit);
        (void)store.document().put(ObjId::root(), "c", ScalarValue(int64_t{3}));
        if (store.save().is_error()) _exit(5);
        // A count of 0 after a successful save means the file was rewritten whole rather than
        // appended to.
        if (store.appends_since_compaction() != 0) _exit(6);  // rewritten, not appended to
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "signal " << WTERMSIG(status);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    Store store = open();
    EXPECT_FALSE(store.notice().has_value());
    EXPECT_EQ(read_int(store, "a"), 1);
    EXPECT_EQ(read_int(store, "c"), 3);
    // "b" was kept in memory after its failed append and reached the file through the rewrite.
    EXPECT_TRUE(store.document().get(ObjId::root(), "b").has_value()) << "the change that failed to append";
}

// Appends that outgrow the compacted file are folded into a new compaction, long before
// the count of appends would.
TEST_F(PersistTest, AppendsOutgrowingTheFileAreCompacted) {
    Store store = open();
    (void)store.document().put(ObjId::root(), "small", ScalarValue(int64_t{1}));
    ASSERT_TRUE(store.save().has_value());
    std::mt19937 random(3);
    size_t most = 0;
    for (int i = 0; i < 6; ++i) {
        std::string text(120 * 1024, ' ');
        // Fills each 120 KiB value with characters drawn from the 90 codes starting at '!', so
        // every value is distinct and about the size of the file's first save or larger.
        for (auto& ch : text) ch = static_cast<char>('!' + random() % 90);
        (void)store.document().put(ObjId::root(), "big" + std::to_string(i), ScalarValue(text));
        ASSERT_TRUE(store.save().has_value());
        most = std::max(most, store.appends_since_compaction());
        // Stops as soon as a save compacts, once at least two large appends have been tried.
        if (i >= 2 && store.appends_since_compaction() == 0) break;
    }
    // At least one append must have happened first, so the zero below comes from a compaction and
    // not from appends never being counted.
    EXPECT_GE(most, 1u);
    EXPECT_EQ(store.appends_since_compaction(), 0u) << "compacted by size after a few appends";
    EXPECT_TRUE(open().document().get(ObjId::root(), "big1").has_value());
}

}  // namespace

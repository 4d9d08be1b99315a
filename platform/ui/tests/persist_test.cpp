#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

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
        m_dir = fs::temp_directory_path() / ("orvu-persist-" + orvu::random_uuid_hex());
        fs::create_directories(m_dir);
    }
    void TearDown() override { fs::remove_all(m_dir); }

    fs::path file() const { return m_dir / "workspace.automerge"; }
    Store open(bool read_only = false) const {
        return orvu_ui::persist::open_migrating({"test", read_only}, file());
    }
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
    size_t files_in_dir() const {
        return std::distance(fs::directory_iterator(m_dir), fs::directory_iterator());
    }

    fs::path m_dir;
};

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

TEST_F(PersistTest, SavesAreDebouncedAndClosingSavesTheRest) {
    auto t0 = Store::Clock::now();
    {
        Store store = open();
        (void)store.document().put(ObjId::root(), "a", ScalarValue(int64_t{1}));
        store.tick(t0);
        EXPECT_FALSE(fs::exists(file())) << "not saved at once";
        store.tick(t0 + Store::save_delay / 2);
        EXPECT_FALSE(fs::exists(file()));
        store.tick(t0 + Store::save_delay);
        EXPECT_TRUE(fs::exists(file())) << "saved once the delay passed";
        EXPECT_FALSE(store.has_unsaved_changes());
        (void)store.document().put(ObjId::root(), "b", ScalarValue(int64_t{2}));
        store.tick(t0 + 2 * Store::save_delay);
    }  // closing the store saves "b" without waiting
    EXPECT_EQ(read_int(open(), "b"), 2);
}

TEST_F(PersistTest, DamagedFileIsMovedAsideAndReported) {
    const std::string garbage = "this is not a workspace";
    std::ofstream(file(), std::ios::binary) << garbage;
    Store store = open();
    ASSERT_TRUE(store.notice().has_value());
    EXPECT_NE(store.notice()->find("moved to"), std::string::npos) << *store.notice();
    EXPECT_EQ(store.document().keys(ObjId::root()).size(), 0u);
    EXPECT_FALSE(fs::exists(file()));
    fs::path aside;
    for (const auto& entry : fs::directory_iterator(m_dir)) aside = entry.path();
    EXPECT_NE(aside.filename().string().find("workspace.automerge.damaged-"), std::string::npos);
    std::ifstream in(aside, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), garbage) << "kept byte for byte";

    (void)store.document().put(ObjId::root(), "fresh", ScalarValue(int64_t{7}));
    ASSERT_TRUE(store.save().has_value());
    EXPECT_EQ(read_int(open(), "fresh"), 7);
    EXPECT_EQ(files_in_dir(), 2u) << "the damaged copy stays";
}

TEST_F(PersistTest, TornLastChunkIsDroppedAndTheFileRepaired) {
    {
        Store store = open();
        (void)store.document().put(ObjId::root(), "kept", ScalarValue(int64_t{1}));
        ASSERT_TRUE(store.save().has_value());
        (void)store.document().put(ObjId::root(), "torn", ScalarValue(int64_t{2}));
        store.document().commit();
        auto last = store.document().changes_since(std::vector<automerge::ChangeHash>{});
        // Append half of the last change, as a crash in the middle of a save would.
        std::ofstream out(file(), std::ios::binary | std::ios::app);
        const auto& chunk = last.back();
        out.write(reinterpret_cast<const char*>(chunk.data()),
                  static_cast<std::streamsize>(chunk.size() / 2));
        out.close();
        // Drop the in-memory copy without saving.
        store = orvu_ui::persist::open({"test", true});
    }
    size_t torn_size = file_bytes().size();
    Store store = open();
    EXPECT_FALSE(store.notice().has_value()) << "a torn tail is not damage";
    EXPECT_EQ(read_int(store, "kept"), 1);
    EXPECT_FALSE(read_int(store, "torn").has_value());
    (void)store.document().put(ObjId::root(), "after", ScalarValue(int64_t{3}));
    ASSERT_TRUE(store.save().has_value());
    EXPECT_LT(file_bytes().size(), torn_size + 200) << "rewritten without the torn bytes";
    Store reopened = open();
    EXPECT_EQ(read_int(reopened, "kept"), 1);
    EXPECT_EQ(read_int(reopened, "after"), 3);
}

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
        EXPECT_TRUE(store.save().has_value());
    }
    EXPECT_FALSE(fs::exists(file()));
}

// A child process saves a stream of changes and reports each finished save on a pipe; it
// is killed at a random moment. Every reported change must load afterwards.
TEST_F(PersistTest, KilledWritersNeverLeaveAnUnreadableFile) {
    std::mt19937 random(12345);
    for (int round = 0; round < 30; ++round) {
        SCOPED_TRACE(round);
        int fds[2];
        ASSERT_EQ(pipe(fds), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(fds[0]);
            Store store = open();
            int64_t next = read_int(store, "count").value_or(-1) + 1;
            for (;; ++next) {
                (void)store.document().put(ObjId::root(), "count", ScalarValue(next));
                (void)store.document().put(ObjId::root(), "item" + std::to_string(next), ScalarValue(next));
                if (store.save().is_error()) _exit(3);
                if (write(fds[1], &next, sizeof next) != sizeof next) _exit(4);
            }
        }
        close(fds[1]);
        usleep(std::uniform_int_distribution<int>(0, 40000)(random));
        kill(child, SIGKILL);
        int status = 0;
        waitpid(child, &status, 0);
        int64_t last_saved = -1, value = 0;
        while (read(fds[0], &value, sizeof value) == sizeof value) last_saved = value;
        close(fds[0]);

        Store store = open(/*read_only=*/true);
        ASSERT_FALSE(store.notice().has_value()) << *store.notice();
        int64_t count = read_int(store, "count").value_or(-1);
        EXPECT_GE(count, last_saved);
        for (int64_t i = 0; i <= last_saved; ++i)
            ASSERT_EQ(read_int(store, "item" + std::to_string(i)), i) << "item " << i;
    }
}

}  // namespace

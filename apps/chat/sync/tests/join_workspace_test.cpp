#include "apps/chat/sync/join_workspace.hpp"
#include "apps/chat/sync/sync_config.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

namespace chat {
namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path;
    TempDir() {
        char pattern[] = "/tmp/orvu-join-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path); }
};

std::string read(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream out;
    out << file.rdbuf();
    return out.str();
}

void write(const fs::path& path, std::string_view text) {
    std::ofstream file(path, std::ios::binary);
    file << text;
}

std::string link_to(const std::string& id, const std::string& peer = "ws://127.0.0.1:3030") {
    return "orvu-chat://join?doc=automerge:" + id + "&peer=" + peer;
}

TEST(SyncConfig, KeepsEverythingAcrossASaveAndOnlyForItsOwner) {
    TempDir dir;
    SyncConfig config;
    config.document_id = workspace_sync::new_document_id();
    config.listen = workspace_sync::Listen{"192.168.1.4", 47800};
    config.certificate_pem = "-----BEGIN CERTIFICATE-----\nx\n";
    config.private_key_pem = "-----BEGIN PRIVATE KEY-----\ny\n";
    config.token = "tok";
    config.peers = {{"wss://h:1/", std::string(64, 'a'), "t"}, {"ws://s:2/", std::nullopt, std::nullopt}};
    config.waiting_for_workspace = true;
    ASSERT_FALSE(save_sync_config(dir.path, config).is_error());
    auto loaded = load_sync_config(dir.path);
    ASSERT_FALSE(loaded.is_error()) << loaded.error().message;
    EXPECT_EQ(loaded.value(), config);
    struct stat info {};
    ASSERT_EQ(stat((dir.path / sync_config_file_name).c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);

    // Made once, then the same every time.
    TempDir fresh;
    auto first = ensure_sync_config(fresh.path);
    ASSERT_FALSE(first.is_error());
    EXPECT_TRUE(workspace_sync::is_document_id(first.value().document_id));
    EXPECT_FALSE(first.value().listen.has_value()) << "listening is off until turned on";
    EXPECT_EQ(ensure_sync_config(fresh.path).value().document_id, first.value().document_id);
}

TEST(SyncConfig, RefusesAndLeavesAloneWhatIsNotSettings) {
    const struct {
        const char* name;
        std::string text;
    } cases[] = {
        {"not json", "{"},
        {"not an object", "[]"},
        {"no document id", "{}"},
        {"bad document id", R"({"documentId":"abc"})"},
        {"port too large", R"({"documentId":"ID","listen":{"address":"127.0.0.1","port":70000}})"},
        {"peers not a list", R"({"documentId":"ID","peers":3})"},
        {"token not text", R"({"documentId":"ID","token":5})"},
    };
    std::string id = workspace_sync::new_document_id();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        std::string text = c.text;
        if (auto at = text.find("ID"); at != std::string::npos) text.replace(at, 2, id);
        write(dir.path / sync_config_file_name, text);
        EXPECT_TRUE(load_sync_config(dir.path).is_error());
        EXPECT_TRUE(ensure_sync_config(dir.path).is_error());
        EXPECT_EQ(read(dir.path / sync_config_file_name), text);
    }
}

TEST(JoinWorkspace, ReplacesOnlyWithConsentAndKeepsThePreviousFileBeside) {
    std::string theirs = workspace_sync::new_document_id();
    const struct {
        const char* name;
        std::optional<std::string> workspace;  // the file's bytes; nullopt: none
        bool ours_waiting;                     // a join that has not completed
        bool confirmed;
        JoinOutcome::Kind want;
    } cases[] = {
        {"fresh data directory", std::nullopt, false, false, JoinOutcome::Kind::Joined},
        {"empty file", std::string(), false, false, JoinOutcome::Kind::Joined},
        {"written workspace, not confirmed", std::string("\x85\x6f\x4a\x83 chunks"), false, false,
         JoinOutcome::Kind::NeedsConfirmation},
        {"written workspace, confirmed", std::string("\x85\x6f\x4a\x83 chunks"), false, true,
         JoinOutcome::Kind::Joined},
        {"an earlier join still waiting", std::string("\x85\x6f\x4a\x83"), true, false,
         JoinOutcome::Kind::Joined},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TempDir dir;
        SyncConfig ours{workspace_sync::new_document_id()};
        ours.waiting_for_workspace = c.ours_waiting;
        ASSERT_FALSE(save_sync_config(dir.path, ours).is_error());
        if (c.workspace) write(dir.path / workspace_file_name, *c.workspace);

        auto outcome = join_workspace(dir.path, link_to(theirs), c.confirmed, "2026-12-13-1745");
        ASSERT_FALSE(outcome.is_error()) << outcome.error().message;
        EXPECT_EQ(outcome.value().kind, c.want);
        auto now = load_sync_config(dir.path).value();
        if (c.want == JoinOutcome::Kind::NeedsConfirmation) {
            EXPECT_EQ(now, ours) << "nothing changed";
            EXPECT_EQ(read(dir.path / workspace_file_name), *c.workspace);
            continue;
        }
        EXPECT_EQ(now->document_id, theirs);
        EXPECT_TRUE(now->waiting_for_workspace);
        ASSERT_EQ(now->peers.size(), 1u);
        EXPECT_EQ(now->peers[0].url, "ws://127.0.0.1:3030/");
        EXPECT_FALSE(fs::exists(dir.path / workspace_file_name));
        if (c.workspace) {
            ASSERT_TRUE(outcome.value().kept_aside.has_value());
            EXPECT_EQ(outcome.value().kept_aside->filename(),
                      "workspace-before-joining-2026-12-13-1745.automerge");
            EXPECT_EQ(read(*outcome.value().kept_aside), *c.workspace) << "kept byte for byte";
        }
        EXPECT_TRUE(fs::exists(dir.path / "sync-before-joining-2026-12-13-1745.json"));
    }
}

TEST(JoinWorkspace, SameWorkspaceAgainAddsThePeerAndTouchesNothingElse) {
    TempDir dir;
    auto config = ensure_sync_config(dir.path).value();
    write(dir.path / workspace_file_name, "written");
    auto first = join_workspace(dir.path, link_to(config.document_id), false, "s");
    ASSERT_FALSE(first.is_error());
    EXPECT_EQ(first.value().kind, JoinOutcome::Kind::AlreadyMember);
    auto again = join_workspace(dir.path, link_to(config.document_id), false, "s");
    ASSERT_FALSE(again.is_error());
    auto now = load_sync_config(dir.path).value();
    EXPECT_EQ(now->peers.size(), 1u) << "not added twice";
    EXPECT_FALSE(now->waiting_for_workspace);
    EXPECT_EQ(read(dir.path / workspace_file_name), "written");
}

TEST(JoinWorkspace, AKeptFileIsNeverOverwritten) {
    TempDir dir;
    for (int round = 0; round < 3; ++round) {
        write(dir.path / workspace_file_name, "round " + std::to_string(round));
        auto outcome =
            join_workspace(dir.path, link_to(workspace_sync::new_document_id()), true, "same-stamp");
        ASSERT_FALSE(outcome.is_error());
    }
    EXPECT_EQ(read(dir.path / "workspace-before-joining-same-stamp.automerge"), "round 0");
    EXPECT_EQ(read(dir.path / "workspace-before-joining-same-stamp-2.automerge"), "round 1");
    EXPECT_EQ(read(dir.path / "workspace-before-joining-same-stamp-3.automerge"), "round 2");
}

TEST(JoinWorkspace, ABadLinkChangesNothing) {
    TempDir dir;
    auto config = ensure_sync_config(dir.path).value();
    write(dir.path / workspace_file_name, "written");
    for (const char* link : {"", "orvu-chat://join?peer=ws://h:1", "https://example.org"}) {
        SCOPED_TRACE(link);
        EXPECT_TRUE(join_workspace(dir.path, link, true, "s").is_error());
    }
    EXPECT_EQ(load_sync_config(dir.path).value(), config);
    EXPECT_EQ(read(dir.path / workspace_file_name), "written");
}

}  // namespace
}  // namespace chat

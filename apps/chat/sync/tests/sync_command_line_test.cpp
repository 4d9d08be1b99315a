#include "apps/chat/sync/sync_command_line.hpp"
#include "apps/chat/sync/join_workspace.hpp"
#include "apps/chat/sync/sync_config.hpp"

#include <gtest/gtest.h>

#include <fstream>

namespace chat {
namespace {

namespace fs = std::filesystem;

TEST(SyncCommandLine, TakesItsOptionsAndLeavesTheToolkitsInOrder) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        bool ok;
        std::vector<std::string> left;
    } cases[] = {
        {"none", {"--shot", "narrow", "--out", "x.png"}, true, {"--shot", "narrow", "--out", "x.png"}},
        {"join among others",
         {"--size", "10x10", "--join", "L", "--replace-workspace"},
         true,
         {"--size", "10x10"}},
        {"listen port only", {"--listen", "47800"}, true, {}},
        {"listen address and port", {"--listen", "192.168.1.2:47800"}, true, {}},
        {"listen v6", {"--listen", "[::1]:0"}, true, {}},
        {"listen not a port", {"--listen", "host:abc"}, false, {}},
        {"listen port too big", {"--listen", "70000"}, false, {}},
        {"join without value", {"--join"}, false, {}},
        {"replace without join", {"--replace-workspace"}, false, {}},
        {"listen and no-listen", {"--listen", "1", "--no-listen"}, false, {}},
        {"server", {"--sync-server", "ws://127.0.0.1:3030"}, true, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto args = c.args;
        auto taken = take_sync_options(args);
        EXPECT_EQ(taken.has_value(), c.ok);
        if (c.ok) {
            EXPECT_EQ(args, c.left);
        }
    }
    std::vector<std::string> args{"--listen", "[::1]:9"};
    auto taken = take_sync_options(args).value();
    EXPECT_EQ(taken.listen, (workspace_sync::Listen{"::1", 9}));
}

TEST(SyncCommandLine, AppliesToTheDataDirectoryAndRefusesToReplaceWritingUnasked) {
    char pattern[] = "/tmp/orvu-cli-XXXXXX";
    fs::path dir = mkdtemp(pattern);
    std::vector<std::string> args{"--listen", "127.0.0.1:0", "--sync-server", "ws://127.0.0.1:3030"};
    auto options = take_sync_options(args).value();
    ASSERT_FALSE(apply_sync_options(options, dir, "s").is_error());
    auto config = load_sync_config(dir).value();
    ASSERT_TRUE(config.has_value());
    EXPECT_TRUE(config->listen.has_value());
    ASSERT_EQ(config->peers.size(), 1u);
    // A second time adds nothing twice; a server that is not WebSocket is refused.
    ASSERT_FALSE(apply_sync_options(options, dir, "s").is_error());
    EXPECT_EQ(load_sync_config(dir).value()->peers.size(), 1u);
    std::vector<std::string> bad{"--sync-server", "http://h"};
    EXPECT_TRUE(apply_sync_options(take_sync_options(bad).value(), dir, "s").is_error());

    std::ofstream(dir / workspace_file_name) << "written";
    std::string link =
        "orvu-chat://join?doc=automerge:" + workspace_sync::new_document_id() + "&peer=ws://h:1";
    std::vector<std::string> join{"--join", link};
    auto refused = apply_sync_options(take_sync_options(join).value(), dir, "s");
    ASSERT_TRUE(refused.is_error());
    EXPECT_NE(refused.error().message.find("--replace-workspace"), std::string::npos);
    EXPECT_TRUE(fs::exists(dir / workspace_file_name));
    std::vector<std::string> confirmed{"--join", link, "--replace-workspace"};
    auto done = apply_sync_options(take_sync_options(confirmed).value(), dir, "s");
    ASSERT_FALSE(done.is_error()) << done.error().message;
    EXPECT_TRUE(fs::exists(dir / "workspace-before-joining-s.automerge"));
    fs::remove_all(dir);
}

}  // namespace
}  // namespace chat

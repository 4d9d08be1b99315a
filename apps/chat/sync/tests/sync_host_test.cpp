/*
 * Exercises SyncHost against temporary data directories. A host with no sync settings stays idle.
 * Settings it generates (certificate, token, chosen port) are saved, so a reopened host gives the
 * same invitation. A guest that joined by invitation waits for the host's seeded workspace and
 * then records that it stopped waiting. A host with a peer but no listen address invites through
 * that peer, and unreadable settings turn sync off with one notice.
 */
#include "apps/chat/sync/sync_host.hpp"
#include "apps/chat/sync/join_workspace.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

namespace chat {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using automerge::Document;
using automerge::ObjId;

// Gets a unique directory from mkdtemp, which fills in the XXXXXX in place, and removes it with
// all its contents on destruction, so each test has its own data directory.
struct TempDir {
    fs::path path;
    TempDir() {
        char pattern[] = "/tmp/orvu-synchost-XXXXXX";
        path = mkdtemp(pattern);
    }
    ~TempDir() { fs::remove_all(path); }
};

// A document counts as seeded once its root map holds the key "seeded"; tick_until passes this to
// every tick.
bool seeded(const Document& doc) {
    return doc.get(ObjId::root(), "seeded").has_value();
}

// Ticks every (host, document) pair in turn, pausing 2 ms per round, until done holds. It returns
// false once the 20-second deadline passes, so an assertion on it fails instead of hanging.
bool tick_until(const std::vector<std::pair<SyncHost*, Document*>>& all, const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        for (auto [host, doc] : all) host->tick(*doc, seeded(*doc));
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

TEST(SyncHost, DoesNothingUntilAskedToShare) {
    TempDir dir;
    Document doc;
    auto host = SyncHost::open(dir.path);
    EXPECT_FALSE(host->tick(doc, false));
    EXPECT_EQ(host->status_text(), "");
    EXPECT_TRUE(host->invite_link().is_error());
    EXPECT_TRUE(host->take_notices().empty());
    EXPECT_TRUE(host->config()->peers.empty());
}

TEST(SyncHost, KeepsWhatItMadeSoInvitationsStayValid) {
    TempDir dir;
    auto config = ensure_sync_config(dir.path).value();
    // Port 0 lets the system pick a free port; the test later checks that the picked port was
    // written back to the settings.
    config.listen = workspace_sync::Listen{"127.0.0.1", 0};
    ASSERT_FALSE(save_sync_config(dir.path, config).is_error());
    Document doc;
    std::string first;
    {
        auto host = SyncHost::open(dir.path);
        // The link appears only after ticking, once the listener has its port.
        ASSERT_TRUE(tick_until({{host.get(), &doc}}, [&] { return host->invite_link().has_value(); }));
        first = host->invite_link().value();
        EXPECT_EQ(host->status_text(), "Offline");
    }
    auto kept = load_sync_config(dir.path).value();
    EXPECT_FALSE(kept->certificate_pem.empty());
    EXPECT_FALSE(kept->token.empty());
    EXPECT_NE(kept->listen->port, 0) << "the port chosen is kept";
    // A second host on the same directory must reuse the saved certificate, token and port, so its
    // link equals the first.
    auto again = SyncHost::open(dir.path);
    ASSERT_TRUE(tick_until({{again.get(), &doc}}, [&] { return again->invite_link().has_value(); }));
    EXPECT_EQ(again->invite_link().value(), first);
}

TEST(SyncHost, JoinerWaitsForTheWorkspaceThenStopsWaiting) {
    TempDir host_dir, guest_dir;
    auto config = ensure_sync_config(host_dir.path).value();
    config.listen = workspace_sync::Listen{"127.0.0.1", 0};
    ASSERT_FALSE(save_sync_config(host_dir.path, config).is_error());
    Document host_doc, guest_doc;
    ASSERT_FALSE(host_doc.put(ObjId::root(), "seeded", true).is_error());
    host_doc.commit();
    auto host = SyncHost::open(host_dir.path);
    ASSERT_TRUE(tick_until({{host.get(), &host_doc}}, [&] { return host->invite_link().has_value(); }));

    // Joining writes the guest's settings from the host's link, so the guest opened next starts
    // out waiting for the workspace.
    auto joined = join_workspace(guest_dir.path, host->invite_link().value(), false, "s");
    ASSERT_FALSE(joined.is_error()) << joined.error().message;
    auto guest = SyncHost::open(guest_dir.path);
    EXPECT_TRUE(guest->waiting_for_workspace());
    ASSERT_TRUE(tick_until({{host.get(), &host_doc}, {guest.get(), &guest_doc}},
                           [&] { return seeded(guest_doc) && !guest->waiting_for_workspace(); }));
    EXPECT_FALSE(load_sync_config(guest_dir.path).value()->waiting_for_workspace) << "kept";
    EXPECT_EQ(guest_doc.heads(), host_doc.heads());
    ASSERT_TRUE(tick_until({{host.get(), &host_doc}, {guest.get(), &guest_doc}},
                           [&] { return guest->status_text() == "Connected to 1 peer"; }));
}

TEST(SyncHost, InvitesThroughASyncServerWhenItDoesNotListen) {
    TempDir dir;
    auto config = ensure_sync_config(dir.path).value();
    // A loopback peer on port 1; the link below is formed from the settings alone, with no tick
    // and no connection.
    config.peers.push_back({"ws://127.0.0.1:1/", std::nullopt, std::nullopt});
    ASSERT_FALSE(save_sync_config(dir.path, config).is_error());
    auto host = SyncHost::open(dir.path);
    auto link = host->invite_link();
    ASSERT_FALSE(link.is_error()) << link.error().message;
    EXPECT_EQ(link.value(),
              "orvu-chat://join?doc=automerge:" + config.document_id + "&peer=ws://127.0.0.1:1/");
}

TEST(SyncHost, UnreadableSettingsTurnSyncOffAndSaySo) {
    TempDir dir;
    { std::ofstream(dir.path / sync_config_file_name) << "{ not json"; }
    auto host = SyncHost::open(dir.path);
    auto notices = host->take_notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_NE(notices[0].find("Sync is off"), std::string::npos);
    Document doc;
    EXPECT_FALSE(host->tick(doc, false));
    EXPECT_FALSE(host->waiting_for_workspace());
}

}  // namespace
}  // namespace chat

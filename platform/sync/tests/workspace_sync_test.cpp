/*
 * Tests WorkspaceSync, which keeps an automerge Document in step with peers. One instance listens
 * and publishes an invite link, another starts from that link, and tick_until calls tick() on
 * every instance until a condition holds. Covers edits in both directions, status settling, a
 * restarted host keeping the same pin and token, wrong links refused with one notice and no data,
 * and start rejecting unusable options.
 */
#include "workspace_sync.hpp"

#include "platform/sync/invite_link.hpp"
#include "platform/sync/tls_identity.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace workspace_sync {
namespace {

using namespace std::chrono_literals;
using automerge::Document;
using automerge::ObjId;

// Ticks every instance in turn, sleeping 2ms between rounds, and checks done before the first
// tick. Returns false after 20s so callers can ASSERT on it.
bool tick_until(std::vector<WorkspaceSync*> all, const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        for (auto* s : all) s->tick();
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// Gives "" when the key is missing or holds something other than a string, so the refusal test
// reads "" as "never arrived".
std::string text_at(const Document& doc, std::string_view key) {
    auto value = doc.get(ObjId::root(), key);
    auto* text = value ? std::get_if<std::string>(&value->scalar) : nullptr;
    return text ? *text : std::string();
}

// Commits straight after the put, so the change is part of the heads the tests compare.
void write(Document& doc, std::string_view key, std::string value) {
    ASSERT_FALSE(doc.put(ObjId::root(), key, std::move(value)).is_error());
    doc.commit();
}

std::unique_ptr<WorkspaceSync> listening(Document& doc, const std::string& id) {
    Options options;
    options.document_id = id;
    options.listen = Listen{};
    return WorkspaceSync::start(options, doc).release_value();
}

// Splits the invite link into document id, peer address, pin and token, and starts a peer from
// them.
std::unique_ptr<WorkspaceSync> joining(Document& doc, const std::string& link_text) {
    auto link = orvu::sync::InviteLink::parse(link_text).release_value();
    Options options;
    options.document_id = link.document.to_string();
    options.peers.push_back({link.peer.to_string(), link.pin, link.token});
    return WorkspaceSync::start(options, doc).release_value();
}

TEST(WorkspaceSync, InviteeJoinsByLinkAndBothSeeEachOthersMessages) {
    Document host_doc, guest_doc;
    write(host_doc, "hello", "from the host");
    auto id = orvu::sync::DocumentId::random().to_string();
    auto host = listening(host_doc, id);
    // The invite link appears only once the listener is ready; until a guest connects the host
    // reports offline.
    ASSERT_TRUE(tick_until({host.get()}, [&] { return host->invite_link().has_value(); }));
    EXPECT_TRUE(host->status().offline);
    auto guest = joining(guest_doc, *host->invite_link());

    // Equal heads mean both documents hold the same set of changes.
    ASSERT_TRUE(tick_until({host.get(), guest.get()}, [&] { return guest_doc.heads() == host_doc.heads(); }));
    EXPECT_EQ(text_at(guest_doc, "hello"), "from the host");
    write(guest_doc, "reply", "from the guest");
    ASSERT_TRUE(tick_until({host.get(), guest.get()},
                           [&] { return text_at(host_doc, "reply") == "from the guest"; }));
    // Waits until neither side is still syncing before counting connected peers.
    ASSERT_TRUE(tick_until({host.get(), guest.get()},
                           [&] { return !guest->status().syncing && !host->status().syncing; }));
    EXPECT_EQ(host->status().connected_peers, 1u);
    EXPECT_FALSE(guest->status().offline);

    // The identity and token outlive the process: a restarted host keeps its invitations valid.
    Options again;
    again.document_id = id;
    again.listen = Listen{"127.0.0.1", 0};
    again.certificate_pem = host->certificate_pem();
    again.private_key_pem = host->private_key_pem();
    again.token = host->token();
    // Copied before reset, since the host owns the string that invite_link returns.
    std::string old_link = *host->invite_link();
    host.reset();
    auto restarted = WorkspaceSync::start(again, host_doc).release_value();
    ASSERT_TRUE(tick_until({restarted.get()}, [&] { return restarted->invite_link().has_value(); }));
    auto before = orvu::sync::InviteLink::parse(old_link).value();
    auto after = orvu::sync::InviteLink::parse(*restarted->invite_link()).value();
    // Same certificate, so same pin, and same token: a link handed out before the restart stays
    // valid.
    EXPECT_EQ(after.pin, before.pin);
    EXPECT_EQ(after.token, before.token);
}

TEST(WorkspaceSync, LinksThatDoNotProveTheInvitationAreRefused) {
    Document host_doc, guest_doc;
    write(host_doc, "secret", "only for the invited");
    auto id = orvu::sync::DocumentId::random().to_string();
    auto host = listening(host_doc, id);
    ASSERT_TRUE(tick_until({host.get()}, [&] { return host->invite_link().has_value(); }));
    auto link = orvu::sync::InviteLink::parse(*host->invite_link()).value();
    auto other = orvu::sync::TlsIdentity::generate().value();
    const struct {
        const char* name;
        std::optional<std::string> pin;
        std::optional<std::string> token;
    } cases[] = {
        {"wrong token", link.pin, orvu::sync::random_invite_token()},
        {"another certificate", other.fingerprint, link.token},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        options.document_id = id;
        options.peers.push_back({link.peer.to_string(), c.pin, c.token});
        auto guest = WorkspaceSync::start(options, guest_doc).release_value();
        // The person is told once that the peer cannot be synced with (it is not retried).
        std::vector<std::string> told;
        // Waits for the first notice, then ticks 20 more rounds (about 100ms) to catch any repeat.
        // Exactly one notice is expected, because a refused invitation is not retried.
        ASSERT_TRUE(tick_until({host.get(), guest.get()}, [&] {
            for (auto& notice : guest->take_notices()) told.push_back(notice);
            return !told.empty();
        }));
        for (int i = 0; i < 20; ++i) {
            host->tick();
            guest->tick();
            for (auto& notice : guest->take_notices()) told.push_back(notice);
            std::this_thread::sleep_for(5ms);
        }
        ASSERT_EQ(told.size(), 1u);
        EXPECT_NE(told[0].find("cannot sync with " + link.peer.to_string()), std::string::npos) << told[0];
        EXPECT_TRUE(guest->status().offline);
        EXPECT_EQ(host->status().connected_peers, 0u);
        // The host's "secret" key never reached the guest.
        EXPECT_EQ(text_at(guest_doc, "secret"), "");
    }
}

TEST(WorkspaceSync, RefusesWhatItCannotUse) {
    Document doc;
    const struct {
        const char* name;
        std::function<void(Options&)> spoil;
    } cases[] = {
        {"malformed document id", [](Options& o) { o.document_id = "nope"; }},
        {"peer that is not WebSocket",
         [](Options& o) {
             o.peers.push_back({"http://h:1", std::nullopt, std::nullopt});
         }},
        {"certificate without key",
         [](Options& o) {
             o.listen = Listen{};
             o.certificate_pem = "x";
         }},
        {"unusable certificate",
         [](Options& o) {
             o.listen = Listen{};
             o.certificate_pem = "x";
             o.private_key_pem = "y";
         }},
    };
    // Each case spoils one part of an otherwise valid set of options, and start must return an
    // error.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Options options;
        options.document_id = orvu::sync::DocumentId::random().to_string();
        c.spoil(options);
        EXPECT_TRUE(WorkspaceSync::start(options, doc).is_error());
    }
}

}  // namespace
}  // namespace workspace_sync

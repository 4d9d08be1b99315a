// Two instances in one call, each with its own document and its own network endpoint on
// 127.0.0.1. Their documents meet by merging, as workspace sync would carry them; media goes
// directly between their endpoints.

#include <gtest/gtest.h>

#include <orvu_ui/action_host.hpp>

#include <chrono>
#include <map>
#include <thread>

#include "apps/chat/app/call_hooks.hpp"
#include "apps/chat/app/chat_app.hpp"
#include "apps/chat/app/startup_env.hpp"
#include "apps/chat/calls/call_session.hpp"
#include "apps/chat/doc/record_readers.hpp"
#include "apps/chat/media/p2p_transport.hpp"
#include "base/random_uuid.hpp"

namespace {

using chat::calls::CallCommand;
using chat::media::MediaKind;
namespace oc = orvu::chat;
using namespace std::chrono_literals;

chat::calls::TransportFactory loopback_network() {
    return []() -> orvu::Result<std::unique_ptr<chat::media::MediaTransport>> {
        return TRY(chat::media::P2pTransport::start({.loopback_only = true}));
    };
}

// One instance: the app over its own replica of the workspace document.
struct Instance {
    std::map<std::string, std::string, std::less<>> vars;
    automerge::Document doc;
    orvu_actions::ActionRegistry registry;
    std::unique_ptr<orvu_ui::ActionHost> host;
    std::unique_ptr<chat::ChatApp> app;
    orvu_ui::Instant now = orvu_ui::Instant{} + 10s;

    Instance(std::string user, automerge::Document replica) : doc(std::move(replica)) {
        vars = {{"USER", std::move(user)}, {"HOSTNAME", "calltest"}};
        chat::StartupEnv env;
        env.variable = [this](std::string_view name) -> std::optional<std::string> {
            auto it = vars.find(name);
            if (it == vars.end()) return std::nullopt;
            return it->second;
        };
        env.load_identity = []() -> orvu::Result<runtime_identity::Identity> {
            return orvu::Error::from("no identity service");
        };
        env.xdg_data_dir = [] { return std::optional<std::filesystem::path>(); };
        env.home_dir = [] { return std::optional<std::filesystem::path>(); };
        env.hostname_file = "/nonexistent/hostname";
        env.new_uuid = [] { return orvu::random_uuid_hex(); };
        (void)chat::register_chat_actions(registry);
        host = std::make_unique<orvu_ui::ActionHost>(
            registry, doc, orvu_actions::ActionContext{"so.orvu.chat", "Orvu Chat", "", "", ""});
        app = chat::ChatApp::create_live(env);
        app->calls().set_transport_factory(loopback_network());
        sync();
    }
    void sync() {
        now += 10ms;
        orvu_ui::SyncContext context{now, &doc, nullptr, host.get()};
        app->sync(context);
    }
    std::string id() const { return app->identity().id; }
    chat::calls::CallSession& calls() { return app->calls(); }
    std::optional<oc::VoiceParticipant> entry(std::string_view channel, std::string_view user) {
        for (auto& p : oc::read_voice_participants(doc, channel))
            if (p.user == user) return p;
        return std::nullopt;
    }
};

void meet(Instance& a, Instance& b) {
    ASSERT_FALSE(a.doc.merge(b.doc).is_error());
    ASSERT_FALSE(b.doc.merge(a.doc).is_error());
}

// Runs both instances' frames (merging their documents between them) until `done` holds;
// false if it never does within a generous bound.
template <class Done>
bool run_until(Instance& a, Instance& b, Done done) {
    for (int i = 0; i < 2000; ++i) {
        meet(a, b);
        a.sync();
        b.sync();
        if (done()) return true;
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

bool network_ticket(const std::optional<oc::VoiceParticipant>& p) {
    return p && p->ticket && p->ticket->starts_with("{\"id\":");
}

struct CallPair : ::testing::Test {
    std::unique_ptr<Instance> a, b;
    std::string channel;

    void SetUp() override {
        a = std::make_unique<Instance>("ada", automerge::Document());
        b = std::make_unique<Instance>("bo", a->doc.fork());
        ASSERT_NE(a->id(), b->id());
        for (const auto& c : oc::read_channels(a->doc))
            if (c.is_voice && channel.empty()) channel = c.id;
        ASSERT_FALSE(channel.empty());
    }

    void join_both() {
        a->app->join_call(channel);
        b->app->join_call(channel);
        ASSERT_TRUE(run_until(*a, *b, [&] {
            return network_ticket(a->entry(channel, a->id())) && network_ticket(a->entry(channel, b->id())) &&
                   network_ticket(b->entry(channel, a->id())) && network_ticket(b->entry(channel, b->id()));
        })) << "both tickets never reached both rosters";
    }
};

TEST_F(CallPair, BothJoinSeeEachOtherAndHearEachOther) {
    join_both();
    // Each window's roster shows both participants.
    for (Instance* i : {a.get(), b.get()}) {
        i->app->refresh();
        auto it = i->app->snapshot().voice_rosters.find(channel);
        ASSERT_NE(it, i->app->snapshot().voice_rosters.end());
        EXPECT_EQ(it->second.size(), 2u);
    }
    // Audio both ways: every frame publishes a packet on each side, as the capture would.
    int sent = 0;
    ASSERT_TRUE(
        run_until(*a, *b,
                  [&] {
                      a->calls().publish_media(MediaKind::Microphone, std::vector<uint8_t>(160, 0xA1));
                      b->calls().publish_media(MediaKind::Microphone, std::vector<uint8_t>(160, 0xB2));
                      ++sent;
                      return a->calls().accepted(b->id(), MediaKind::Microphone) >= 50 &&
                             b->calls().accepted(a->id(), MediaKind::Microphone) >= 50;
                  }))
        << "after " << sent << " packets each: a heard "
        << a->calls().accepted(b->id(), MediaKind::Microphone) << ", b heard "
        << b->calls().accepted(a->id(), MediaKind::Microphone);
    EXPECT_EQ(a->calls().refused_strangers(), 0u);
}

TEST_F(CallPair, TheSenderIsWhoTheConnectionProvedNotWhatThePacketSays) {
    join_both();
    std::vector<std::string> senders;
    b->calls().set_media_sink([&](const std::string& member, const chat::media::MediaPacket& packet) {
        EXPECT_EQ(member, packet.sender);
        senders.push_back(packet.sender);
    });
    // a's transport is asked directly to send a packet that claims to come from someone else.
    chat::media::MediaPacket forged{MediaKind::Microphone, 0, 0, "u_someone_else", {1, 2, 3}};
    ASSERT_TRUE(run_until(*a, *b, [&] {
        a->calls().transport().send(forged);
        return !senders.empty();
    }));
    for (const auto& s : senders) EXPECT_EQ(s, a->id());
}

TEST_F(CallPair, AnEndpointOutsideTheRosterIsRefused) {
    join_both();
    auto stranger = chat::media::P2pTransport::start({.loopback_only = true});
    ASSERT_FALSE(stranger.is_error());
    auto& s = *stranger.value();
    ASSERT_TRUE(s.connect(*a->entry(channel, a->id())->ticket));
    const auto& endpoint = dynamic_cast<const chat::media::P2pTransport&>(a->calls().transport()).endpoint();
    chat::media::MediaPacket packet{MediaKind::Microphone, 0, 0, b->id(), {9}};
    ASSERT_TRUE(run_until(*a, *b, [&] {
        s.send(packet);
        return endpoint.stats().refused_connections > 0;
    }));
    EXPECT_EQ(a->calls().accepted(b->id(), MediaKind::Microphone), 0u);
}

TEST_F(CallPair, LeavingStopsMediaBothWays) {
    join_both();
    ASSERT_TRUE(run_until(*a, *b, [&] {
        b->calls().publish_media(MediaKind::Microphone, {1});
        return a->calls().accepted(b->id(), MediaKind::Microphone) > 0;
    }));
    b->app->call_command(CallCommand::Leave);
    ASSERT_TRUE(run_until(*a, *b, [&] { return !a->entry(channel, b->id()).has_value(); }));
    uint64_t heard = a->calls().accepted(b->id(), MediaKind::Microphone);
    for (int i = 0; i < 50; ++i) {
        EXPECT_FALSE(b->calls().publish_media(MediaKind::Microphone, {1}));
        // Even a packet b's transport sends on its own is not taken: b is no longer a peer.
        b->calls().transport().send({MediaKind::Microphone, 1000 + uint64_t(i), 0, b->id(), {1}});
        a->calls().publish_media(MediaKind::Microphone, {2});
        meet(*a, *b);
        a->sync();
        b->sync();
        std::this_thread::sleep_for(2ms);
    }
    EXPECT_EQ(a->calls().accepted(b->id(), MediaKind::Microphone), heard);
    EXPECT_EQ(b->calls().accepted(a->id(), MediaKind::Microphone), 0u);
}

TEST_F(CallPair, ARejoiningParticipantIsHeardAtOnce) {
    join_both();
    ASSERT_TRUE(run_until(*a, *b, [&] {
        b->calls().publish_media(MediaKind::Microphone, {1});
        return a->calls().accepted(b->id(), MediaKind::Microphone) >= 20;
    }));
    b->app->call_command(CallCommand::Leave);
    ASSERT_TRUE(run_until(*a, *b, [&] { return !a->entry(channel, b->id()).has_value(); }));
    b->app->join_call(channel);
    uint64_t before = a->calls().accepted(b->id(), MediaKind::Microphone);
    // b's numbering restarts at 0; a takes its first packets although it had heard 20 before.
    ASSERT_TRUE(run_until(*a, *b, [&] {
        b->calls().publish_media(MediaKind::Microphone, {1});
        return a->calls().accepted(b->id(), MediaKind::Microphone) > before;
    }));
    EXPECT_LT(b->calls().publisher().counter(), 20u + 1000u);
}

}  // namespace

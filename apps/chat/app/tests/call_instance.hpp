#pragma once

// One application instance over its own replica of the workspace document, with its own
// network endpoint on 127.0.0.1, driven frame by frame as the window would; and two of them
// meeting by merging their documents, as workspace sync would carry them.

#include <gtest/gtest.h>

#include <orvu_ui/action_host.hpp>

#include <chrono>
#include <map>
#include <thread>

#include "apps/chat/app/chat_app.hpp"
#include "apps/chat/app/startup_env.hpp"
#include "apps/chat/calls/call_session.hpp"
#include "apps/chat/doc/record_readers.hpp"
#include "apps/chat/media/p2p_transport.hpp"
#include "base/random_uuid.hpp"

namespace chat::testing {

namespace oc = orvu::chat;
using namespace std::chrono_literals;

inline chat::calls::TransportFactory loopback_network() {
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

inline void meet(Instance& a, Instance& b) {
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

}  // namespace chat::testing

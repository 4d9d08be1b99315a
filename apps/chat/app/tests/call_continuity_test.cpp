// A call moved from one instance to another of the same user through the continuity service:
// the new instance joins with its own transport and ticket, the old one lets go without
// taking the new one's roster entry with it.

#include <orvu_ui/continuity.hpp>

#include "apps/chat/app/tests/call_instance.hpp"

namespace {

using chat::calls::CallCommand;
using chat::calls::ChatCallContinuation;
using chat::testing::Instance;
using chat::testing::run_until;
using Host = orvu_ui::ContinuityHostMessage;
using App = orvu_ui::ContinuityAppMessage;
namespace oc = orvu::chat;

std::string voice_channel(Instance& i) {
    for (const auto& c : oc::read_channels(i.doc))
        if (c.is_voice) return c.id;
    return {};
}

void deliver(orvu_ui::ContinuityService& service, orvu_ui::ContinuityService::Instance id, Instance& i) {
    service.submit(id, i.calls().take_outbox());
    for (const auto& m : service.take(id)) i.calls().handle_host_message(m);
}

TEST(CallContinuity, TheCallMovesToAnotherInstanceOfTheSameUser) {
    Instance old_one("ada", automerge::Document());
    Instance new_one("ada", old_one.doc.fork());
    ASSERT_EQ(old_one.id(), new_one.id());
    std::string channel = voice_channel(old_one);
    orvu_ui::ContinuityService service;
    auto old_id = service.attach();
    auto new_id = service.attach();

    old_one.app->join_call(channel);
    old_one.app->call_command(CallCommand::Mute);
    ASSERT_TRUE(run_until(old_one, new_one, [&] {
        auto e = old_one.entry(channel, old_one.id());
        return e && e->ticket && e->ticket->starts_with("{");
    }));
    std::string old_ticket = *old_one.entry(channel, old_one.id())->ticket;

    // The offer: the service knows the call under an id.
    deliver(service, old_id, old_one);
    ASSERT_TRUE(old_one.calls().continuing_id().has_value());
    std::string id = *old_one.calls().continuing_id();
    EXPECT_EQ(service.offers().at(id), old_id);

    // The new instance restores the saved call and is handed the continuation.
    auto saved = old_one.calls().snapshot_save();
    ASSERT_TRUE(saved.has_value());
    EXPECT_EQ(saved->second, 1u);
    ASSERT_TRUE(new_one.calls().snapshot_restore(saved->first, saved->second));
    ASSERT_TRUE(service.move(id, new_id));
    deliver(service, new_id, new_one);
    new_one.sync();  // applies the continuation: a join with a transport of its own
    EXPECT_TRUE(new_one.app->view().call.in_call);
    EXPECT_EQ(new_one.app->view().call.channel, channel);
    EXPECT_TRUE(new_one.app->view().call.muted);
    ASSERT_TRUE(run_until(old_one, new_one, [&] {
        auto e = new_one.entry(channel, new_one.id());
        return e && e->ticket && e->ticket->starts_with("{") && *e->ticket != old_ticket;
    }));

    // Resumed: the old instance is told to let go.
    deliver(service, new_id, new_one);
    deliver(service, old_id, old_one);
    ASSERT_TRUE(run_until(old_one, new_one, [&] { return !old_one.app->view().call.in_call; }));
    EXPECT_EQ(service.offers().at(id), new_id);
    // The entry now holds the new instance's ticket, so the old one did not remove it.
    for (int i = 0; i < 5; ++i) (void)run_until(old_one, new_one, [] { return true; });
    auto e = old_one.entry(channel, old_one.id());
    ASSERT_TRUE(e.has_value());
    EXPECT_NE(e->ticket, old_ticket);
    EXPECT_TRUE(new_one.app->view().call.in_call);
}

TEST(CallContinuity, DeliveriesThatDoNotFitAreIgnored) {
    Instance i("ada", automerge::Document());
    std::string channel = voice_channel(i);
    std::string workspace;
    for (const auto& c : oc::read_channels(i.doc))
        if (c.id == channel) workspace = c.workspace;
    ChatCallContinuation good{workspace, channel, {true, true, false, false}, {false, false, false, true}};
    std::string text = chat::calls::encode_continuation(good);

    // Snapshot restores: only version 1 naming an existing voice channel of its workspace.
    struct Restore {
        std::string text;
        uint32_t version;
        bool accepted;
    };
    ChatCallContinuation elsewhere = good;
    elsewhere.workspace_id = "ws_other";
    ChatCallContinuation missing = good;
    missing.channel_id = "c_missing";
    const Restore restores[] = {
        {text, 1, true},
        {text, 2, false},
        {"{}", 1, false},
        {chat::calls::encode_continuation(elsewhere), 1, false},
        {chat::calls::encode_continuation(missing), 1, false},
    };
    for (const auto& r : restores)
        EXPECT_EQ(i.calls().snapshot_restore(r.text, r.version), r.accepted) << r.text << " v" << r.version;

    // A continuation in another namespace is not taken up, so resuming does nothing.
    i.calls().handle_host_message(Host{Host::Kind::ContinuationDelivered, "rt-1", "other.app", text, {}});
    i.calls().handle_host_message(Host{Host::Kind::ResumeNow, {}, {}, {}, {}});
    i.sync();
    EXPECT_FALSE(i.app->view().call.in_call);

    // A resume check is answered only for the delivered id with names given.
    i.calls().handle_host_message(Host{Host::Kind::ContinuationDelivered, "rt-2", "orvu.chat", text, {}});
    i.calls().handle_host_message(Host{Host::Kind::ResumeCheck, "rt-9", {}, {}, {"mic"}});
    i.calls().handle_host_message(Host{Host::Kind::ResumeCheck, "rt-2", {}, {}, {}});
    i.calls().handle_host_message(Host{Host::Kind::ResumeCheck, "rt-2", {}, {}, {"mic"}});
    auto out = i.calls().take_outbox();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].kind, App::Kind::ResumeReply);
    EXPECT_EQ(out[0].id, "rt-2");
    EXPECT_EQ(out[0].application_id, "so.orvu.chat");
    EXPECT_EQ(out[0].sequence, 1u);
}

TEST(CallContinuity, AnOfferIsMadeOncePerCallUntilDeclined) {
    Instance i("ada", automerge::Document());
    EXPECT_TRUE(i.calls().take_outbox().empty());  // not in a call
    i.app->join_call(voice_channel(i));
    auto first = i.calls().take_outbox();
    ASSERT_EQ(first.size(), 1u);
    EXPECT_EQ(first[0].kind, App::Kind::Offer);
    EXPECT_EQ(first[0].ns, "orvu.chat");
    EXPECT_EQ(first[0].sequence, 1u);
    EXPECT_TRUE(i.calls().take_outbox().empty());
    i.calls().handle_host_message(Host{Host::Kind::OfferDeclined, {}, {}, {}, {}});
    auto again = i.calls().take_outbox();
    ASSERT_EQ(again.size(), 1u);
    EXPECT_EQ(again[0].sequence, 2u);
}

}  // namespace

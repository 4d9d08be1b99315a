// Operations as the toolkit, search and the palette deliver them: which are refused with
// which text (and then change nothing), and what the accepted ones select.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "apps/chat/actions/chat_operation.hpp"
#include "apps/chat/app/chat_app.hpp"
#include "apps/chat/doc/record_readers.hpp"
#include "apps/chat/doc/record_writers.hpp"

namespace {

namespace oc = orvu::chat;
using oc::ChatOperation;
using orvu_actions::EncodedAction;
using orvu_actions::OperationType;
using orvu_ui::OperationOutcome;

// Builds the base app and syncs it once with an empty context (default instant, null pointers), so
// the demo workspaces and channels that the cases name are in the view before any operation runs.
std::unique_ptr<chat::ChatApp> demo_app() {
    auto app = chat::ChatApp::create_base();
    orvu_ui::SyncContext context{orvu_ui::Instant{}, nullptr, nullptr, nullptr};
    app->sync(context);
    return app;
}

// Encodes the variant with the chat operation encoder, then overwrites operation_type. This lets a
// case pair any variant with a type the handler must refuse, for example OpenChannel sent as an
// Effect.
EncodedAction op(ChatOperation::Variant variant, OperationType type) {
    auto encoded = oc::encode_chat_operation(ChatOperation{std::move(variant)});
    encoded.operation_type = type;
    return encoded;
}

// Every view field an operation may select. The defaulted == lets "a refusal changed nothing" be
// checked with one comparison.
struct ViewKey {
    std::string workspace, channel;
    bool inbox;
    std::optional<std::string> thread, reveal, person;
    bool operator==(const ViewKey&) const = default;
};
// The brace list follows member order: workspace, channel, inbox flag, then thread, revealed
// message and person.
ViewKey key_of(const chat::ChatApp& app) {
    const auto& v = app.view();
    return {v.selected_workspace, v.selected_channel, v.inbox_open,
            v.open_thread,        v.reveal_message,   v.selected_person};
}

// Every case below must come back Failed with exactly the listed text and leave the ViewKey as it
// was.
TEST(OperationHandler, RefusalsSayWhyAndChangeNothing) {
    using O = ChatOperation;
    const auto V = OperationType::View;
    const auto E = OperationType::Effect;
    struct Case {
        EncodedAction operation;
        std::string text;
    };
    // Navigation must be a View operation, and import must be an Effect operation (both View and
    // Plain are refused). Import paths are checked for being empty, then absolute (leading spaces
    // make a path relative), then for lying inside /var/workspace. That last check covers ".."
    // escapes, the directory itself, and "/var/workspaces", which only shares a prefix. The
    // existence checks also refuse ids that exist elsewhere, such as c_general asked for under
    // ws_orvu. The last two cases feed raw JSON, so the decoder's own message becomes the error
    // text.
    const Case cases[] = {
        {op(O::OpenChannel{"ws_acme", "c_general"}, E), "Chat navigation requires a View operation"},
        {op(O::ImportAttachment{"c_crit", "/var/workspace/a.pdf"}, V),
         "attachment import requires an Effect operation"},
        {op(O::ImportAttachment{"c_crit", "/var/workspace/a.pdf"}, OperationType::Plain),
         "attachment import requires an Effect operation"},
        {op(O::ImportAttachment{"c_crit", ""}, E), "attachment path is empty"},
        {op(O::ImportAttachment{"c_crit", "a.pdf"}, E), "attachment path must be absolute"},
        {op(O::ImportAttachment{"c_crit", "  /var/workspace/a.pdf"}, E), "attachment path must be absolute"},
        {op(O::ImportAttachment{"c_crit", "/etc/passwd"}, E),
         "attachment path is outside the attachment directory /var/workspace"},
        {op(O::ImportAttachment{"c_crit", "/var/workspace/../../etc/passwd"}, E),
         "attachment path is outside the attachment directory /var/workspace"},
        {op(O::ImportAttachment{"c_crit", "/var/workspace"}, E),
         "attachment path is outside the attachment directory /var/workspace"},
        {op(O::ImportAttachment{"c_crit", "/var/workspaces/a.pdf"}, E),
         "attachment path is outside the attachment directory /var/workspace"},
        {op(O::ImportAttachment{"c_gone", "/var/workspace/a.pdf"}, E), "conversation no longer exists"},
        {op(O::OpenWorkspace{"ws_gone"}, V), "workspace no longer exists"},
        {op(O::OpenChannel{"ws_acme", "c_gone"}, V), "conversation no longer exists"},
        {op(O::OpenChannel{"ws_orvu", "c_general"}, V), "conversation no longer exists"},
        {op(O::OpenCategory{"ws_acme", "cat_gone"}, V), "category no longer exists"},
        {op(O::OpenCategory{"ws_orvu", "cat_acme_main"}, V), "category no longer exists"},
        {op(O::RevealMessage{"ws_acme", "c_gone", "m_concept", std::nullopt}, V),
         "conversation no longer exists"},
        {op(O::RevealMessage{"ws_acme", "c_crit", "m_gone", std::nullopt}, V), "message no longer exists"},
        {op(O::RevealMessage{"ws_acme", "c_general", "m_concept", std::nullopt}, V),
         "message no longer exists"},
        {op(O::OpenPerson{"u_gone"}, V), "person no longer exists"},
        {{"chat.operation", "{\"OpenThread\":{}}", V},
         "unknown variant `OpenThread`, expected `OpenWorkspace`, `OpenChannel`, `OpenCategory`, "
         "`RevealMessage`, `OpenPerson`, `ImportAttachment`"},
        {{"chat.operation", "{\"OpenPerson\":{}}", V}, "missing field `user`"},
    };
    // A fresh app per case, so one case's effects cannot leak into the next case's "before" key.
    for (const Case& c : cases) {
        auto app = demo_app();
        ViewKey before = key_of(*app);
        OperationOutcome outcome = app->perform_operation(c.operation);
        EXPECT_EQ(outcome.kind, OperationOutcome::Kind::Failed) << c.operation.json;
        EXPECT_EQ(outcome.error, c.text) << c.operation.json;
        EXPECT_EQ(key_of(*app), before) << c.operation.json;
    }
}

// Another action kind, and navigation sent as Plain, come back NotHandled rather than Failed. This
// contrasts with a Plain import above, which is Failed.
TEST(OperationHandler, OtherKindsAndPlainNavigationAreNotHandled) {
    auto app = demo_app();
    ViewKey before = key_of(*app);
    EncodedAction other{"chat.action", "{\"DeleteChannel\":{\"id\":\"c_crit\"}}", OperationType::View};
    EXPECT_EQ(app->perform_operation(other).kind, OperationOutcome::Kind::NotHandled);
    EXPECT_EQ(
        app->perform_operation(op(ChatOperation::OpenChannel{"ws_acme", "c_general"}, OperationType::Plain))
            .kind,
        OperationOutcome::Kind::NotHandled);
    EXPECT_EQ(key_of(*app), before);
}

TEST(OperationHandler, ImportStaysInsideAConfiguredAttachmentDirectory) {
    // The process id in the name keeps concurrent runs of this test from sharing a directory.
    auto dir = std::filesystem::temp_directory_path() / ("orvu-attach-" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir / "inside");
    // A sibling directory outside the attachment directory, plus a symbolic link to it from
    // inside. Because of this, dir/link/a.pdf reads as inside but resolves outside.
    std::filesystem::create_directories(dir.string() + "-outside");
    std::filesystem::create_symlink(dir.string() + "-outside", dir / "link");
    chat::StartupEnv env = chat::StartupEnv::process();
    // Only these two variables are answered; every other lookup sees nothing set. This way the
    // attachment and data directories both come from the test.
    env.variable = [&](std::string_view name) -> std::optional<std::string> {
        if (name == "ORVU_CHAT_ATTACH_DIR") return dir.string();
        if (name == "ORVU_CHAT_DATA") return (dir / "data").string();
        return std::nullopt;
    };
    auto app = chat::ChatApp::create_live(env);
    EXPECT_EQ(app->attachment_dir(), dir);
    orvu_ui::SyncContext context{orvu_ui::Instant{}, nullptr, nullptr, nullptr};
    app->sync(context);
    // Uses whatever channel the synced snapshot lists first, not a demo id.
    std::string channel = app->snapshot().channels.at(0).id;
    auto import = [&](std::string path) {
        return app
            ->perform_operation(op(ChatOperation::ImportAttachment{channel, path}, OperationType::Effect))
            .error;
    };
    // An empty error means the operation was accepted. The file does not exist, so the failure is
    // left to the worker and does not show up as a refusal here.
    EXPECT_EQ(import((dir / "inside" / "a.pdf").string()), "") << "accepted: the worker reports the missing file";
    // Waits for the worker started by the accepted import before the next import runs and before
    // the directories are removed.
    app->wait_attachment_workers();
    // The expected refusal shows that the containment check follows the link instead of comparing
    // path text.
    EXPECT_EQ(import((dir / "link" / "a.pdf").string()),
              "attachment path is outside the attachment directory " + dir.string())
        << "a symbolic link does not lead out";
    // remove_all does not follow symbolic links, so the link's target directory has to be removed
    // separately.
    std::filesystem::remove_all(dir);
    std::filesystem::remove_all(dir.string() + "-outside");
}

// Each case opens something with the inbox open, refreshes, and then compares the selection and
// the scroll and focus flags.
TEST(OperationHandler, NavigationSelectsAndResets) {
    using O = ChatOperation;
    struct Case {
        std::string name;
        O::Variant operation;
        ViewKey expected;
        bool thread_focus;
        bool stick_to_bottom;
    };
    // Opening a workspace or category picks a channel in it (c_kernel, c_general). A message
    // reveal turns off stick_to_bottom. A reveal with a reply also opens that thread and focuses
    // it. Every expectation has the inbox closed.
    const Case cases[] = {
        {"workspace", O::OpenWorkspace{"ws_orvu"}, {"ws_orvu", "c_kernel", false, {}, {}, {}}, false, true},
        {"channel",
         O::OpenChannel{"ws_orvu", "c_fssync"},
         {"ws_orvu", "c_fssync", false, {}, {}, {}},
         false,
         true},
        {"category",
         O::OpenCategory{"ws_acme", "cat_acme_main"},
         {"ws_acme", "c_general", false, {}, {}, {}},
         false,
         true},
        // A category of voice channels selects none; the refresh then picks the first row.
        {"voice category",
         O::OpenCategory{"ws_orvu", "cat_orvu_voice"},
         {"ws_orvu", "c_kernel", false, {}, {}, {}},
         false,
         true},
        {"message",
         O::RevealMessage{"ws_acme", "c_crit", "m_rune", std::nullopt},
         {"ws_acme", "c_crit", false, {}, "m_rune", {}},
         false,
         false},
        {"reply",
         O::RevealMessage{"ws_acme", "c_crit", "m_rune", "m_concept"},
         {"ws_acme", "c_crit", false, "m_concept", "m_rune", {}},
         true,
         false},
        // Someone already among the participants: only their details open.
        {"person here", O::OpenPerson{"u_tova"}, {"ws_acme", "c_crit", false, {}, {}, "u_tova"}, false, true},
    };
    for (const Case& c : cases) {
        auto app = demo_app();
        // Opened first, so the false inbox flag in each expectation shows that the operation
        // closed it.
        app->view().inbox_open = true;
        auto outcome = app->perform_operation(op(c.operation, OperationType::View));
        ASSERT_EQ(outcome.kind, OperationOutcome::Kind::Done) << c.name << ": " << outcome.error;
        // The refresh runs before comparing because the voice-category case relies on it to pick
        // the first row.
        app->refresh();
        EXPECT_EQ(key_of(*app), c.expected) << c.name;
        EXPECT_EQ(app->view().thread_focus, c.thread_focus) << c.name;
        EXPECT_EQ(app->view().scroll.stick_to_bottom, c.stick_to_bottom) << c.name;
        if (c.thread_focus) {
            // Only checked when the thread takes focus, where the details pane must be marked as
            // overridden by the user.
            EXPECT_EQ(app->view().details_pane.user_override, true) << c.name;
        }
    }
}

// OpenPerson for someone outside the current conversation must move to a conversation where they
// wrote.
TEST(OperationHandler, OpenPersonFromAnOlderConversationGoesThere) {
    auto app = demo_app();
    // Zed wrote only in another workspace's conversation, so is no participant here.
    automerge::Document& doc = *app->document();
    // Adds u_zed straight into the document so that he has no messages yet.
    ASSERT_FALSE(oc::put_person(doc, "u_zed", "Zed Quill", "ZQ", 4, oc::PersonStatus::Online).is_error());
    // His one message goes into c_fssync in ws_orvu, so that is the only conversation the
    // operation can lead to.
    ASSERT_TRUE(app->dispatch(oc::ChatAction{
        oc::ChatAction::SendMessage{"c_fssync", "m_zed", "u_zed", 5, "hello", {}, {}, {}, {}}}));
    app->refresh();
    // After the refresh, u_zed is not among the snapshot's people, which makes this the "not a
    // participant here" case.
    for (const auto& p : app->snapshot().people) ASSERT_NE(p.id, "u_zed");
    // The chained assignment sets the scroll to 120 and keeps the same value to compare later.
    double scrolled = app->view().scroll.from_bottom = 120;
    ASSERT_EQ(app->perform_operation(op(ChatOperation::OpenPerson{"u_zed"}, OperationType::View)).kind,
              OperationOutcome::Kind::Done);
    // The selection follows his message: the workspace and channel change, the person is selected,
    // and the details pane is overridden.
    EXPECT_EQ(app->view().selected_workspace, "ws_orvu");
    EXPECT_EQ(app->view().selected_channel, "c_fssync");
    EXPECT_EQ(app->view().selected_person, "u_zed");
    EXPECT_EQ(app->view().details_pane.user_override, true);
    EXPECT_EQ(app->view().scroll.from_bottom, scrolled) << "the scroll position stays";
}

// Each call action must change the local call state and the document's voice roster together.
TEST(OperationHandler, CallActionsRunTheLocalCallThenTheRoster) {
    auto app = demo_app();
    // Reads the roster from the document, separately from the view's call state, so the two can be
    // compared.
    auto me_in_roster = [&]() -> std::optional<oc::VoiceParticipant> {
        for (auto& p : oc::read_voice_participants(*app->document(), "c_huddle"))
            if (p.user == "u_me") return p;
        return std::nullopt;
    };
    // Resolves the call resource again on every step because the actions offered depend on the
    // current call state. Missing resources or actions return their own text, so a failed EXPECT
    // names the cause.
    auto run = [&](std::string_view id) -> std::optional<std::string> {
        auto call = app->resolve_resource("chat.call:c_huddle");
        if (!call) return "no call resource";
        const auto* action = call->action(id);
        if (!action) return "no action " + std::string(id);
        return app->run_encoded(action->invoke().value());
    };
    // Each step runs the action the tree then offers and checks the local state and the roster.
    struct Step {
        std::string action;
        bool in_call, muted, deafened, audio_only;
    };
    // Deafen also mutes. Undeafen leaves mute on, until unmute. Enable-camera clears audio-only.
    // Leave clears everything.
    const Step steps[] = {
        {"join", true, false, false, false},          {"mute", true, true, false, false},
        {"deafen", true, true, true, false},          {"undeafen", true, true, false, false},
        {"unmute", true, false, false, false},        {"audio-only", true, false, false, true},
        {"enable-camera", true, false, false, false}, {"leave", false, false, false, false},
    };
    for (const Step& step : steps) {
        EXPECT_EQ(run(step.action), std::nullopt) << step.action;
        const auto& call = app->view().call;
        EXPECT_EQ(call.in_call, step.in_call) << step.action;
        auto me = me_in_roster();
        // Uses ASSERT rather than EXPECT because me is dereferenced below when in the call.
        ASSERT_EQ(me.has_value(), step.in_call) << step.action << ": the roster follows the local call";
        // Once out of the call, the flags are not compared.
        if (!step.in_call) continue;
        EXPECT_EQ(call.channel, "c_huddle");
        EXPECT_EQ(call.muted, step.muted) << step.action;
        EXPECT_EQ(call.deafened, step.deafened) << step.action;
        EXPECT_EQ(call.audio_only, step.audio_only) << step.action;
        EXPECT_EQ(me->muted, step.muted) << step.action;
        EXPECT_EQ(me->deafened, step.deafened) << step.action;
        EXPECT_EQ(me->audio_only, step.audio_only) << step.action;
    }

    // A toggle for a call the person is not in changes nothing.
    auto other = oc::encode_chat_action(
        oc::ChatAction{oc::ChatAction::SetCallState{"c_standup", "u_me", false, true, false, false}});
    // Encoded as a chat action but relabelled with the call command kind and the Effect type, so
    // it is run as a call command for c_standup.
    other.kind = oc::call_command_kind;
    other.operation_type = OperationType::Effect;
    EXPECT_EQ(app->run_encoded(other), "You are not in this call.");
    // The refusal leaves the local state out of a call, as the last step left it.
    EXPECT_FALSE(app->view().call.in_call);
}

}  // namespace

// The call as one instance lives it: joining from the sidebar, the commands, what is
// published in the voice roster, and what is let go after leaving.

#include <algorithm>
#include <thread>

#include "apps/chat/app/tests/input_harness.hpp"
#include "apps/chat/calls/call_session.hpp"
#include "apps/chat/doc/record_readers.hpp"
#include "apps/chat/media/loopback_transport.hpp"

namespace {

using chat::HitTag;
using chat::calls::CallCommand;
using chat::media::MediaKind;
using chat::testing::InputHarness;
namespace oc = orvu::chat;

// Scans the voice roster read from the document for this channel and returns a copy of the first
// participant whose user matches. It returns nullopt when the user is absent, which the tests use
// to prove that leaving removed the roster entry.
std::optional<oc::VoiceParticipant> entry(InputHarness& h, std::string_view channel, std::string_view user) {
    for (auto& p : oc::read_voice_participants(h.doc(), channel))
        if (p.user == user) return p;
    return std::nullopt;
}

// The join goes through the sidebar's hit target, as a real click would, and not through
// join_call.
TEST(Call, ClickingAVoiceChannelJoinsAndPublishesTicketAndState) {
    auto h = InputHarness::demo();
    ASSERT_TRUE(h.click(HitTag::VoiceChannel, "c_huddle"));
    const auto& call = h.v().call;
    EXPECT_TRUE(call.in_call);
    EXPECT_EQ(call.channel, "c_huddle");
    EXPECT_FALSE(call.expanded);
    auto me = entry(h, "c_huddle", "u_me");
    ASSERT_TRUE(me.has_value());
    // A fresh join publishes the default transport's ticket and a talking, unmuted entry for the
    // local user.
    EXPECT_EQ(me->ticket, std::optional<std::string>("sim://local"));
    EXPECT_TRUE(me->talking);
    EXPECT_FALSE(me->muted);
    // The text channel stays selected: joining a call is not navigation.
    EXPECT_EQ(h.v().selected_channel, "c_crit");
    // Joining publishes only the microphone: the camera and screen are not among the published
    // kinds.
    EXPECT_EQ(h.app->calls().transport().published(), std::vector<MediaKind>{MediaKind::Microphone});
    // The join must have left a relayout request pending for the app to take.
    EXPECT_TRUE(h.app->take_relayout_request());
}

TEST(Call, MuteAndDeafenPublishTheirFlagsInOrder) {
    // Each step: the command, then what the roster entry says afterwards.
    struct Step {
        CallCommand command;
        bool talking, muted, deafened;
    };
    // Trace from a fresh join (talking, unmuted): Deafen mutes and deafens, Deafen again only
    // undeafens, Mute unmutes so the user talks again, Deafen re-mutes, and Mute then clears both
    // flags at once.
    const Step steps[] = {
        {CallCommand::Deafen, false, true, true},   // deafening mutes too
        {CallCommand::Deafen, false, true, false},  // undeafening leaves muted
        {CallCommand::Mute, true, false, false},   {CallCommand::Deafen, false, true, true},
        {CallCommand::Mute, true, false, false},  // unmuting also undeafens
    };
    auto h = InputHarness::demo();
    h.app->join_call("c_huddle");
    for (size_t i = 0; i < std::size(steps); ++i) {
        // Each command is checked against the published roster, not only the view, so the document
        // must follow every step.
        h.app->call_command(steps[i].command);
        auto me = entry(h, "c_huddle", "u_me");
        ASSERT_TRUE(me.has_value());
        // The step index in the failure message names the row of the table that broke.
        EXPECT_EQ(me->talking, steps[i].talking) << "step " << i;
        EXPECT_EQ(me->muted, steps[i].muted) << "step " << i;
        EXPECT_EQ(me->deafened, steps[i].deafened) << "step " << i;
    }
    // AudioOnly is checked apart from the table because it does not change the talking, muted or
    // deafened columns.
    h.app->call_command(CallCommand::AudioOnly);
    EXPECT_TRUE(entry(h, "c_huddle", "u_me")->audio_only);
}

TEST(Call, SwitchingChannelsLeavesTheFirstCall) {
    auto h = InputHarness::demo();
    h.app->join_call("c_huddle");
    // The paint runs a sync after the join before any media is sent.
    h.paint();
    h.app->calls().publish_media(MediaKind::Microphone, {1, 2, 3});
    // One packet published moves the sequence counter from 0 to 1.
    EXPECT_EQ(h.app->calls().publisher().counter(), 1u);
    h.app->join_call("c_standup");
    // Joining a second channel removes the local user from the first roster, so only one call is
    // held at a time.
    EXPECT_FALSE(entry(h, "c_huddle", "u_me").has_value());
    EXPECT_TRUE(entry(h, "c_standup", "u_me").has_value());
    EXPECT_EQ(h.v().call.channel, "c_standup");
    // Media of the new call starts again from sequence 0.
    EXPECT_EQ(h.app->calls().publisher().counter(), 0u);
}

TEST(Call, StartCallJoinsTheFirstVoiceChannelOrTogglesTheOverlay) {
    auto h = InputHarness::demo();
    // With no call, the header button joins a voice channel; once in a call, the same button only
    // toggles the expanded overlay.
    ASSERT_TRUE(h.click(HitTag::StartCall));
    EXPECT_EQ(h.v().call.channel, "c_standup");  // order 0 in ws_acme
    EXPECT_FALSE(h.v().call.expanded);
    h.click(HitTag::StartCall);
    EXPECT_TRUE(h.v().call.expanded);
    EXPECT_EQ(h.v().call.channel, "c_standup");
    // The overlay covers the header's button; the command itself still toggles.
    h.app->call_command(chat::calls::CallCommand::Start);
    EXPECT_FALSE(h.v().call.expanded);
}

TEST(Call, StartCallWithoutVoiceChannelsCreatesOne) {
    auto h = InputHarness::demo();
    std::string workspace = h.v().selected_workspace;
    // Deleting both voice channels leaves the selected workspace with none, which the loop below
    // asserts.
    for (const char* id : {"c_standup", "c_huddle"})
        h.app->dispatch(oc::ChatAction{oc::ChatAction::DeleteChannel{id}});
    h.paint();
    for (const auto& c : h.app->snapshot().channels) ASSERT_FALSE(c.workspace == workspace && c.is_voice);
    // Start with no voice channel creates one in the selected workspace and joins it.
    h.app->call_command(CallCommand::Start);
    h.paint();
    const oc::Channel* voice = nullptr;
    for (const auto& c : h.app->snapshot().channels)
        if (c.workspace == workspace && c.is_voice) voice = &c;
    ASSERT_NE(voice, nullptr);
    EXPECT_EQ(voice->name, "Voice");
    EXPECT_EQ(voice->category, "");
    // The generated id is the "c_" prefix followed by 32 more characters, 34 in total.
    EXPECT_EQ(voice->id.substr(0, 2), "c_");
    EXPECT_EQ(voice->id.size(), 34u);
    EXPECT_EQ(h.v().call.channel, voice->id);
    EXPECT_TRUE(entry(h, voice->id, "u_me").has_value());
}

// Mute and audio-only are standing choices that the next join restores; deafen and the expanded
// overlay are dropped on leaving.
TEST(Call, StandingChoicesSurviveLeavingAndTheRestDoesNot) {
    auto h = InputHarness::demo();
    h.app->join_call("c_huddle");
    // Deafen also mutes, so after the rejoin muted is still true while deafened is false.
    h.app->call_command(CallCommand::Deafen);
    h.app->call_command(CallCommand::AudioOnly);
    h.app->call_command(CallCommand::Expand);
    h.app->call_command(CallCommand::Leave);
    EXPECT_FALSE(h.v().call.in_call);
    EXPECT_FALSE(h.v().call.expanded);
    EXPECT_FALSE(entry(h, "c_huddle", "u_me").has_value());
    h.app->join_call("c_huddle");
    EXPECT_TRUE(h.v().call.muted);
    EXPECT_TRUE(h.v().call.audio_only);
    EXPECT_FALSE(h.v().call.deafened);
    auto me = entry(h, "c_huddle", "u_me");
    EXPECT_TRUE(me->muted);
    EXPECT_FALSE(me->deafened);
    EXPECT_TRUE(me->audio_only);
}

TEST(Call, RefusedMediaPermissionMakesTheGatedCommandsNoOps) {
    auto h = InputHarness::demo();
    h.app->join_call("c_huddle");
    h.app->set_permission(
        orvu_ui::PermissionContext::permissive().with(orvu_ui::PermissionRequest::RealtimeMedia, false));
    // A copy of the call state, taken before the refused commands, for comparison afterwards.
    auto before = h.v().call;
    // Start is gated too, so it neither joins nor toggles the overlay here.
    for (auto c : {CallCommand::Mute, CallCommand::Deafen, CallCommand::AudioOnly, CallCommand::Start})
        h.app->call_command(c);
    EXPECT_EQ(h.v().call.muted, before.muted);
    EXPECT_EQ(h.v().call.deafened, before.deafened);
    EXPECT_EQ(h.v().call.audio_only, before.audio_only);
    EXPECT_EQ(h.v().call.expanded, before.expanded);
    // Switching calls is refused as well: the channel stays the one joined before the permission
    // changed.
    h.app->join_call("c_standup");
    EXPECT_EQ(h.v().call.channel, "c_huddle");
    // Leaving and the presentation toggles are never gated.
    h.app->call_command(CallCommand::Expand);
    EXPECT_TRUE(h.v().call.expanded);
    h.app->call_command(CallCommand::Leave);
    EXPECT_FALSE(h.v().call.in_call);
}

TEST(Call, AfterLeavingTheNextCallStartsAtSequenceZero) {
    auto h = InputHarness::demo();
    h.app->join_call("c_huddle");
    // Each of the three packets is accepted, bringing the counter to 3.
    for (int i = 0; i < 3; ++i) EXPECT_TRUE(h.app->calls().publish_media(MediaKind::Microphone, {1}));
    EXPECT_EQ(h.app->calls().publisher().counter(), 3u);
    h.app->call_command(CallCommand::Leave);
    h.paint();
    EXPECT_EQ(h.app->calls().publisher().counter(), 0u);
    // Leaving resets the sequence to 0 and stops the upkeep timer; the paint after the next join
    // starts it again.
    EXPECT_FALSE(h.app->calls().upkeep_timer_running());
    h.app->join_call("c_huddle");
    h.paint();
    EXPECT_TRUE(h.app->calls().upkeep_timer_running());
    EXPECT_TRUE(h.app->calls().publish_media(MediaKind::Microphone, {1}));
    // The loopback hands our own packet back; it is never taken for someone else's.
    h.paint();
    // accepted counts packets taken from a given sender; the echoed own packet leaves it at 0.
    EXPECT_EQ(h.app->calls().accepted("u_me", MediaKind::Microphone), 0u);
}

TEST(Call, SwitchedOffMediaIsNotPublished) {
    auto h = InputHarness::demo();
    // Publishing is refused outside a call, for a muted microphone, for the camera in audio-only
    // mode and for a screen that is not shared; none of these refusals advances the counter.
    EXPECT_FALSE(h.app->calls().publish_media(MediaKind::Microphone, {1}));  // not in a call
    h.app->join_call("c_huddle");
    h.app->call_command(CallCommand::Mute);
    EXPECT_FALSE(h.app->calls().publish_media(MediaKind::Microphone, {1}));
    h.app->call_command(CallCommand::AudioOnly);
    EXPECT_FALSE(h.app->calls().publish_media(MediaKind::Camera, {1}));
    EXPECT_FALSE(h.app->calls().publish_media(MediaKind::ScreenSharing, {1}));  // not sharing
    EXPECT_EQ(h.app->calls().publisher().counter(), 0u);
}

TEST(Call, MediaLimitsSetTheNoticeAndKeepTheCall) {
    auto h = InputHarness::demo();
    h.app->join_call("c_huddle");
    // A 3,000,000-byte frame is over the media limit, so it is refused and the notice gives both
    // sizes.
    EXPECT_FALSE(h.app->calls().publish_media(MediaKind::Camera, std::vector<uint8_t>(3'000'000)));
    EXPECT_EQ(h.v().call.media_notice,
              std::optional<std::string>(
                  "Camera stopped: encoded frame (3000000 bytes) exceeds Chat's 2097152 byte media limit"));
    // With the counter at its maximum there is no next sequence number, so the next packet is
    // refused with a notice that asks for a rejoin.
    h.app->calls().publisher().set_counter(UINT64_MAX);
    EXPECT_FALSE(h.app->calls().publish_media(MediaKind::Microphone, {1}));
    EXPECT_EQ(h.v().call.media_notice,
              std::optional<std::string>(
                  "Media stopped: stream sequence limit reached. Leave and rejoin to restart it."));
    // Neither refused packet reached the transport, and the call itself goes on.
    EXPECT_TRUE(h.app->calls().transport().published().empty());
    EXPECT_TRUE(h.v().call.in_call);
    // Out of the call the notice goes with the rest of the call's media state.
    h.app->call_command(CallCommand::Leave);
    h.paint();
    EXPECT_FALSE(h.v().call.media_notice.has_value());
}

TEST(Call, ScreenSharingSaysItIsNotAvailableAndKeepsTheCall) {
    auto h = InputHarness::demo();
    // With no call there is nowhere to share, so no notice is set.
    h.app->call_command(CallCommand::ShareScreen);  // out of a call: nothing
    EXPECT_FALSE(h.v().call.media_notice.has_value());
    h.app->join_call("c_huddle");
    // In a call, sharing stays off and a notice explains why, without leaving the call.
    h.app->call_command(CallCommand::ShareScreen);
    EXPECT_FALSE(h.v().call.sharing);
    EXPECT_TRUE(h.v().call.in_call);
    EXPECT_EQ(h.v().call.media_notice, std::optional<std::string>("Screen sharing is not available yet"));
}

TEST(Call, CommandIdsReadBack) {
    // Every one of the eight commands must survive the round trip from command to id and back.
    for (auto c :
         {CallCommand::Start, CallCommand::Expand, CallCommand::ParticipantsToggle, CallCommand::Mute,
          CallCommand::Deafen, CallCommand::AudioOnly, CallCommand::ShareScreen, CallCommand::Leave})
        EXPECT_EQ(chat::calls::parse_command_id(chat::calls::command_id(c)), c);
    EXPECT_EQ(chat::calls::command_id(CallCommand::Start), "chat.start-call");
    EXPECT_EQ(chat::calls::command_id(CallCommand::AudioOnly), "chat.call-audio-only");
    // An id that names no command parses to nullopt.
    EXPECT_FALSE(chat::calls::parse_command_id("chat.call").has_value());
}

}  // namespace

namespace {

// Waits (bounded) for the transport start begun by a join to be taken up by a sync.
void settle_start(InputHarness& h) {
    // The loop tries for about two seconds (1000 turns of 2 ms), painting on each turn so that a
    // sync can take up the start; the assert below fails if the start is still pending.
    for (int i = 0; i < 1000 && h.app->calls().transport_starting(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        h.paint();
    }
    ASSERT_FALSE(h.app->calls().transport_starting());
}

TEST(Call, AFailedNetworkStartSaysSoAndTheNextJoinTriesAgain) {
    auto h = InputHarness::demo();
    int attempts = 0;
    // The factory counts its calls through the captured reference: the first attempt fails and
    // later ones return a loopback transport.
    h.app->calls().set_transport_factory([&]() -> orvu::Result<std::unique_ptr<chat::media::MediaTransport>> {
        if (++attempts == 1) return orvu::Error::from("no usable network interface");
        return std::unique_ptr<chat::media::MediaTransport>(
            std::make_unique<chat::media::LoopbackTransport>());
    });
    h.app->join_call("c_huddle");
    // The transport start runs apart from the join, so right after join_call it is still pending.
    EXPECT_TRUE(h.app->calls().transport_starting());
    settle_start(h);
    ASSERT_TRUE(h.v().call.media_notice.has_value());
    EXPECT_NE(h.v().call.media_notice->find("no usable network interface"), std::string::npos);
    // The call itself goes on, reachable by nobody: the ticket published is the loopback one.
    EXPECT_TRUE(h.v().call.in_call);
    // The call falls back to publishing the loopback ticket.
    EXPECT_EQ(entry(h, "c_huddle", "u_me")->ticket, std::optional<std::string>("sim://local"));
    h.app->call_command(CallCommand::Leave);
    h.paint();
    h.app->join_call("c_huddle");
    settle_start(h);
    // The second join calls the factory again (attempts becomes 2) and, once it succeeds, clears
    // the notice.
    EXPECT_EQ(attempts, 2);
    EXPECT_FALSE(h.v().call.media_notice.has_value());
    // Started this time: it is not started again.
    h.app->call_command(CallCommand::Leave);
    h.paint();
    h.app->join_call("c_huddle");
    // A transport already started is kept across leaving, so the third join starts nothing and the
    // factory is not called again.
    EXPECT_FALSE(h.app->calls().transport_starting());
    EXPECT_EQ(attempts, 2);
}

}  // namespace

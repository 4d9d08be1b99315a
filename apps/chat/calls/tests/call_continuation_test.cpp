// The call continuation's JSON form and validity.

#include "apps/chat/calls/call_continuation.hpp"

#include <gtest/gtest.h>

namespace {

using chat::calls::ChatCallContinuation;

TEST(CallContinuation, WrittenWithItsMembersInOrder) {
    // The brace lists fill media in the order microphone, camera, screen_share, share_audio, and
    // controls in the order microphone_muted, camera_muted, screen_share_paused,
    // share_audio_muted. The expected text writes them in that same order.
    ChatCallContinuation c{"ws_acme", "c_huddle", {true, false, true, false}, {true, true, false, true}};
    std::string text = chat::calls::encode_continuation(c);
    EXPECT_EQ(text, R"({"workspace_id":"ws_acme","channel_id":"c_huddle",)"
                    R"("media":{"microphone":true,"camera":false,"screen_share":true,"share_audio":false},)"
                    R"("controls":{"microphone_muted":true,"camera_muted":true,"screen_share_paused":false,)"
                    R"("share_audio_muted":true}})");
    // Decoding the written text must give back an equal value.
    auto back = chat::calls::decode_continuation(text);
    ASSERT_FALSE(back.is_error()) << back.error().message;
    EXPECT_EQ(back.value(), c);
}

TEST(CallContinuation, Validity) {
    struct Case {
        const char* what;
        ChatCallContinuation c;
        bool valid;
    };
    // The valid base case: a channel id with underscore, hyphen, dot and colon, the microphone on,
    // share_audio off and default controls. Each case below changes one field.
    const ChatCallContinuation ok{"ws_acme", "c_1-2.3:x", {true, true, false, false}, {}};
    auto with = [&](auto change) {
        ChatCallContinuation c = ok;
        change(c);
        return c;
    };
    // A length of 256 is the upper bound for an id and 257 is refused. A space, a slash or a
    // non-ASCII byte is refused, the microphone is required, and share_audio must be off.
    const Case cases[] = {
        {"plain", ok, true},
        {"empty workspace", with([](auto& c) { c.workspace_id = ""; }), false},
        {"256 characters", with([](auto& c) { c.channel_id = std::string(256, 'a'); }), true},
        {"257 characters", with([](auto& c) { c.channel_id = std::string(257, 'a'); }), false},
        {"a space", with([](auto& c) { c.channel_id = "c 1"; }), false},
        {"a slash", with([](auto& c) { c.workspace_id = "ws/1"; }), false},
        {"non-ASCII", with([](auto& c) { c.channel_id = "c_\xC3\xA9"; }), false},
        {"no microphone", with([](auto& c) { c.media.microphone = false; }), false},
        {"shared audio", with([](auto& c) { c.media.share_audio = true; }), false},
    };
    for (const auto& c : cases) EXPECT_EQ(chat::calls::is_valid(c.c), c.valid) << c.what;
}

TEST(CallContinuation, MalformedTextIsRefused) {
    // Refused in turn: empty text, an array, missing media and controls, empty media and controls,
    // a number as workspace id, and a string where a boolean belongs.
    const char* texts[] = {
        "",
        "[]",
        R"({"workspace_id":"w","channel_id":"c"})",
        R"({"workspace_id":"w","channel_id":"c","media":{},"controls":{}})",
        R"({"workspace_id":1,"channel_id":"c","media":{"microphone":true,"camera":false,"screen_share":false,"share_audio":false},"controls":{"microphone_muted":true,"camera_muted":true,"screen_share_paused":false,"share_audio_muted":true}})",
        R"({"workspace_id":"w","channel_id":"c","media":{"microphone":"yes","camera":false,"screen_share":false,"share_audio":false},"controls":{"microphone_muted":true,"camera_muted":true,"screen_share_paused":false,"share_audio_muted":true}})",
    };
    for (const char* t : texts) EXPECT_TRUE(chat::calls::decode_continuation(t).is_error()) << t;
}

}  // namespace

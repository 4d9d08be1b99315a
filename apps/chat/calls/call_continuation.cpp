#include "apps/chat/calls/call_continuation.hpp"

#include "apps/chat/json/decode.hpp"
#include "apps/chat/json/writer.hpp"

namespace chat::calls {

namespace json = orvu::json;

namespace {

bool valid_id(std::string_view id) {
    if (id.empty() || id.size() > 256) return false;
    for (char c : id) {
        bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
                  c == '.' || c == ':' || c == '_';
        if (!ok) return false;
    }
    return true;
}

json::Value flags(std::initializer_list<std::pair<const char*, bool>> members) {
    json::Value::Object object;
    for (const auto& [name, value] : members) object.push_back(json::Member{name, json::Value(value)});
    return json::Value(std::move(object));
}

}  // namespace

bool is_valid(const ChatCallContinuation& c) {
    return valid_id(c.workspace_id) && valid_id(c.channel_id) && c.media.microphone && !c.media.share_audio;
}

std::string encode_continuation(const ChatCallContinuation& c) {
    json::Value::Object object;
    object.push_back(json::Member{"workspace_id", json::Value(c.workspace_id)});
    object.push_back(json::Member{"channel_id", json::Value(c.channel_id)});
    object.push_back(json::Member{"media", flags({{"microphone", c.media.microphone},
                                                  {"camera", c.media.camera},
                                                  {"screen_share", c.media.screen_share},
                                                  {"share_audio", c.media.share_audio}})});
    object.push_back(json::Member{"controls", flags({{"microphone_muted", c.controls.microphone_muted},
                                                     {"camera_muted", c.controls.camera_muted},
                                                     {"screen_share_paused", c.controls.screen_share_paused},
                                                     {"share_audio_muted", c.controls.share_audio_muted}})});
    return json::write(json::Value(std::move(object)));
}

namespace {

orvu::Result<void> read_json(const json::Value& value, orvu_ui::RealtimeMediaFacets& out) {
    json::FieldSet set("struct RealtimeMediaFacets");
    set.required("microphone", out.microphone)
        .required("camera", out.camera)
        .required("screen_share", out.screen_share)
        .required("share_audio", out.share_audio);
    return set.read(value);
}

orvu::Result<void> read_json(const json::Value& value, orvu_ui::RealtimeControlIntent& out) {
    json::FieldSet set("struct RealtimeControlIntent");
    set.required("microphone_muted", out.microphone_muted)
        .required("camera_muted", out.camera_muted)
        .required("screen_share_paused", out.screen_share_paused)
        .required("share_audio_muted", out.share_audio_muted);
    return set.read(value);
}

}  // namespace

orvu::Result<ChatCallContinuation> decode_continuation(std::string_view text) {
    auto value = TRY(json::parse(text));
    ChatCallContinuation c;
    json::FieldSet set("struct ChatCallContinuation");
    set.required("workspace_id", c.workspace_id).required("channel_id", c.channel_id);
    TRY(set.read(value));
    if (!value.is_object()) return orvu::Error::from("a continuation is a JSON object");
    bool have_media = false, have_controls = false;
    for (const auto& member : value.as_object()) {
        if (member.name == "media") {
            TRY(read_json(member.value, c.media));
            have_media = true;
        } else if (member.name == "controls") {
            TRY(read_json(member.value, c.controls));
            have_controls = true;
        }
    }
    if (!have_media) return orvu::Error::from("missing field `media`");
    if (!have_controls) return orvu::Error::from("missing field `controls`");
    return c;
}

}  // namespace chat::calls

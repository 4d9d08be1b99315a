#pragma once

// The call continuation: what another instance needs to take this instance's call over,
// exchanged as JSON through the toolkit's realtime continuity service.
//
//   {"workspace_id":…,"channel_id":…,
//    "media":{"microphone":…,"camera":…,"screen_share":…,"share_audio":…},
//    "controls":{"microphone_muted":…,"camera_muted":…,"screen_share_paused":…,"share_audio_muted":…}}

#include <optional>
#include <string>
#include <string_view>

#include <orvu_ui/continuity.hpp>

#include "base/result.hpp"

namespace chat::calls {

inline constexpr std::string_view continuity_namespace = "orvu.chat";
inline constexpr std::string_view continuity_application_id = "so.orvu.chat";
inline constexpr std::uint32_t continuation_format_version = 1;

struct ChatCallContinuation {
    std::string workspace_id;
    std::string channel_id;
    orvu_ui::RealtimeMediaFacets media;
    orvu_ui::RealtimeControlIntent controls;

    bool operator==(const ChatCallContinuation&) const = default;
};

// Ids of 1 to 256 ASCII letters, digits, "-", ".", ":" and "_"; a call always carries the
// microphone and never shared audio.
[[nodiscard]] bool is_valid(const ChatCallContinuation& continuation);

[[nodiscard]] std::string encode_continuation(const ChatCallContinuation& continuation);
// Reads the JSON form; every member is required and must have its type.
orvu::Result<ChatCallContinuation> decode_continuation(std::string_view text);

}  // namespace chat::calls

#pragma once

// The geometry and texts of the call surfaces (the expanded overlay and the floating card),
// kept apart from painting so the rules can be checked on their own.

#include <orvu_ui.hpp>

#include "orvu_ui/floating.hpp"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/app/hit_target.hpp"
#include "apps/chat/calls/local_call_state.hpp"
#include "apps/chat/doc/records.hpp"

namespace chat {

// One row of the call's roster: the local user first, then everyone else in the document's
// order. Built whenever needed, never stored.
struct CallRosterRow {
    std::string user;
    bool live = false;
    bool muted = false;
    bool audio_only = false;
    bool sharing = false;
};

[[nodiscard]] std::vector<CallRosterRow> call_roster(const LocalCallState& call, std::string_view local_user,
                                                     const std::vector<orvu::chat::VoiceParticipant>& roster);
// Who shares a screen: the local user when sharing, else the first other participant who
// does; none otherwise.
[[nodiscard]] std::optional<std::string> call_presenter(
    const LocalCallState& call, std::string_view local_user,
    const std::vector<orvu::chat::VoiceParticipant>& roster);

// The overlay's stage: a grid of tiles, or a featured screen share above a strip of tiles.
struct StageLayout {
    bool featured = false;
    orvu_ui::Rect featured_rect;
    std::vector<orvu_ui::Rect> tiles;
};
[[nodiscard]] StageLayout stage_layout(orvu_ui::Rect stage, size_t count, bool featured);

// The overlay's control bar: buttons wrapped into centred rows.
struct BarButton {
    std::string label;
    HitTag command;
    bool active = false;
    bool danger = false;
    bool enabled = true;
    double width = 0;
    orvu_ui::Rect rect;
};
struct ControlBar {
    orvu_ui::Rect rect;
    std::vector<BarButton> buttons;
    size_t rows = 0;
};
// `buttons` come with their widths; the result places them. `window` is the overlay's area.
[[nodiscard]] ControlBar layout_control_bar(std::vector<BarButton> buttons, orvu_ui::Rect window,
                                            double button_height, const orvu_ui::Spacing& space);

// The floating card's buttons for a card rectangle: labels or icons by width, Expand dropped
// on a narrow card.
[[nodiscard]] std::vector<BarButton> card_buttons(const LocalCallState& call, orvu_ui::Rect card,
                                                  double spacing);

// The roster line under the card's video: arrow, count and the media path.
[[nodiscard]] std::string card_roster_line(bool open, size_t rows);

// The card's chrome around its video for a roster openness t (0..1).
[[nodiscard]] orvu_ui::ChromeInsets card_chrome(double t);
[[nodiscard]] orvu_ui::Rect card_rect(orvu_ui::Rect video, double t);

// A text colour readable on `background` (contrast at least 4.5 where any mix reaches it).
[[nodiscard]] orvu_ui::Color readable_chip_text(orvu_ui::Color color, orvu_ui::Color background,
                                                orvu_ui::Color plain_text);

// The column of the card's roster grid and the centre of slot i.
[[nodiscard]] size_t roster_grid_columns(double card_width);
[[nodiscard]] orvu_ui::Point roster_grid_slot(orvu_ui::Rect card, orvu_ui::Rect video, size_t i,
                                              size_t columns);

// The floating card's roster transition: 0 closed, 1 open, lasting across frames.
struct RosterTransition {
    orvu_ui::Transition transition = orvu_ui::Transition::open();
    bool initialised = false;
    bool last_target = true;
    bool animating = false;
    float t = 1;
    std::optional<float> override_value;  // screenshots only
};

// Overlay measurements, recomputed only when their key changes.
struct OverlayMetrics {
    uint64_t catalog_revision = ~uint64_t{0};
    uint64_t text_revision = ~uint64_t{0};
    double scale = -1;
    double button_height = 0;
    double title_line = 0;
    double subtitle_line = 0;
    std::vector<double> button_widths;  // mute, unmute, deafen, undeafen, audio only, collapse, leave
    bool operator==(const OverlayMetrics&) const = default;
};

// What the call surfaces keep between frames.
struct CallSurfaceState {
    RosterTransition roster;
    OverlayMetrics metrics;
    orvu_ui::Rect host_area;  // the last area the floating-surface host reported
    struct SurfaceRequest {
        std::string id;
        std::string key;
        std::string title;
        std::string app_id;
        orvu_ui::Rect rect;   // the card grown by 8
        orvu_ui::Rect video;  // the video rectangle
        double video_width = 0, video_height = 0;
    };
    std::optional<SurfaceRequest> pending_request;
};

// The floating card's screenshot staging: "floating-call-collapse-N" reads N (decimal, an
// optional "+", at most 65535); none for anything else.
[[nodiscard]] std::optional<unsigned> collapse_amount(std::string_view name);

}  // namespace chat

#pragma once

// What a clickable region does. The paint pass rebuilds the region list from scratch in
// paint order, so a later region lies on top and wins the hit test.

#include <orvu_ui.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace chat {

// Tags in their stable order; the accessibility layer and tests enumerate by it.
enum class HitTag : uint8_t {
    Inbox,
    CurrentContext,
    Channel,
    VoiceChannel,
    CategoryToggle,
    AddChannel,
    AddCategory,
    FocusRename,
    Reaction,
    AddReaction,
    OpenThread,
    EditHistory,
    MessageMenu,
    EditSave,
    EditCancel,
    FocusEdit,
    EmojiChoice,
    FocusMain,
    FocusThread,
    Send,
    JumpToLatest,
    ComposerEmoji,
    Attach,
    AttachPick,
    StartCall,
    CloseThread,
    CallDragHandle,
    CallParticipantsToggle,
    CallMute,
    CallDeafen,
    CallAudioOnly,
    CallShareScreen,
    CallExpand,
    CallLeave,
    ToggleLeftFlap,
    ToggleRightFlap,
    Dismiss,
    OpenPalette,
    PaletteRow,  // id: the row's index in the palette's list
};

// Which composer a composer control belongs to: the thread's "+", "🙂" and "➤" act on the
// thread composer and carry their own node ids.
enum class ComposerSide : uint8_t { Main, Thread };

struct HitTarget {
    HitTag tag = HitTag::Dismiss;
    std::string id;         // channel, category, workspace, message, emoji or path, by tag
    std::string second;     // AddChannel: the workspace; Reaction: the emoji
    orvu_ui::Point anchor;  // AddReaction, EditHistory, ComposerEmoji: where the popup opens
    ComposerSide side = ComposerSide::Main;

    static HitTarget of(HitTag tag) { return HitTarget{tag, {}, {}, {}, ComposerSide::Main}; }
    static HitTarget with_id(HitTag tag, std::string id) {
        return HitTarget{tag, std::move(id), {}, {}, ComposerSide::Main};
    }
    static HitTarget add_channel(std::string category, std::string workspace) {
        return HitTarget{
            HitTag::AddChannel, std::move(category), std::move(workspace), {}, ComposerSide::Main};
    }
    static HitTarget reaction(std::string msg, std::string emoji) {
        return HitTarget{HitTag::Reaction, std::move(msg), std::move(emoji), {}, ComposerSide::Main};
    }
    static HitTarget anchored(HitTag tag, std::string msg, orvu_ui::Point anchor) {
        return HitTarget{tag, std::move(msg), {}, anchor, ComposerSide::Main};
    }
    static HitTarget composer(HitTag tag, ComposerSide side, orvu_ui::Point anchor = {}) {
        return HitTarget{tag, {}, {}, anchor, side};
    }

    bool operator==(const HitTarget&) const = default;
};

// The variant's name, as a debug rendering and the node id of controls without one.
[[nodiscard]] const char* hit_tag_name(HitTag tag);

// The stable node id by which the accessibility layer names the target; none for Dismiss.
[[nodiscard]] std::optional<std::string> node_id(const HitTarget& target);

struct HitRegion {
    orvu_ui::Rect rect;  // logical pixels
    HitTarget target;
    // A panel's body (popup, pane, drawer): it takes the click so nothing under it gets it,
    // and has no target of its own.
    bool opaque = false;
};

// The topmost target under the point: the last region recorded that contains it; none
// when that region is an opaque panel body or no region contains the point.
[[nodiscard]] const HitRegion* hit_test(const std::vector<HitRegion>& regions, orvu_ui::Point point);

}  // namespace chat

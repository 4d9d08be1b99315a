/*
 * Turns hit targets into readable names and accessibility node ids, and finds the target under a
 * point. hit_tag_name indexes a name table by the tag's numeric value. node_id builds an id from
 * the tag plus the target's id, second field and composer side. hit_test scans the region list
 * recorded by the paint pass from its end, so the region painted last decides.
 */
#include "apps/chat/app/hit_target.hpp"

namespace chat {

const char* hit_tag_name(HitTag tag) {
    // The table is indexed by the enum's underlying value, so its order must match HitTag exactly:
    // HitTag::Channel (2) gives "Channel", and a new tag needs its name at the same position.
    static constexpr const char* names[] = {
        "Inbox",          "CurrentContext", "Channel",        "VoiceChannel",
        "CategoryToggle", "AddChannel",     "AddCategory",    "FocusRename",
        "Reaction",       "AddReaction",    "OpenThread",     "EditHistory",
        "MessageMenu",    "EditSave",       "EditCancel",     "FocusEdit",
        "EmojiChoice",    "FocusMain",      "FocusThread",    "Send",
        "JumpToLatest",   "ComposerEmoji",  "Attach",         "AttachPick",
        "StartCall",      "CloseThread",    "CallDragHandle", "CallParticipantsToggle",
        "CallMute",       "CallDeafen",     "CallAudioOnly",  "CallShareScreen",
        "CallExpand",     "CallLeave",      "ToggleLeftFlap", "ToggleRightFlap",
        "Dismiss",        "OpenPalette",    "PaletteRow",
    };
    return names[static_cast<size_t>(tag)];
}

std::optional<std::string> node_id(const HitTarget& t) {
    // The side only changes the id for Send, ComposerEmoji and Attach; every other tag ignores it.
    bool thread = t.side == ComposerSide::Thread;
    switch (t.tag) {
        case HitTag::Inbox:
            return "chat.inbox";
        case HitTag::CurrentContext:
            return "chat.current-context";
        case HitTag::Channel:
            return "chat.channel:" + t.id;
        case HitTag::VoiceChannel:
            return "chat.voice-channel:" + t.id;
        case HitTag::CategoryToggle:
            return "chat.category-toggle:" + t.id;
        case HitTag::AddChannel:
            // The category id comes first, then the workspace: id "c1" with second "w" gives
            // "chat.add-channel:c1:w".
            return "chat.add-channel:" + t.id + ":" + t.second;
        case HitTag::AddCategory:
            return "chat.add-category:" + t.id;
        case HitTag::FocusRename:
            return "chat.rename";
        case HitTag::Reaction:
            // The message id comes first, then the emoji, so the same emoji on two messages gets
            // two distinct ids.
            return "chat.reaction:" + t.id + ":" + t.second;
        case HitTag::AddReaction:
            return "chat.add-reaction:" + t.id;
        case HitTag::OpenThread:
            return "chat.open-thread:" + t.id;
        case HitTag::EditHistory:
            return "chat.edit-history:" + t.id;
        case HitTag::MessageMenu:
            // The message id is wrapped in quotes inside the id: id "m7" gives
            // chat.control:MessageMenu { msg: "m7" }.
            return "chat.control:MessageMenu { msg: \"" + t.id + "\" }";
        case HitTag::EditSave:
            return "chat.edit-save";
        case HitTag::EditCancel:
            return "chat.edit-cancel";
        case HitTag::FocusEdit:
            return "chat.message-edit";
        case HitTag::EmojiChoice:
            return "chat.emoji-choice:" + t.id;
        case HitTag::FocusMain:
            return "chat.composer";
        case HitTag::FocusThread:
            return "chat.thread-composer";
        case HitTag::Send:
            // The main and thread composers each have a send control, and the side keeps their ids
            // distinct so both can be separate accessibility nodes.
            return thread ? "chat.thread-send" : "chat.send";
        case HitTag::JumpToLatest:
            return "chat.jump-to-latest";
        case HitTag::ComposerEmoji:
            return thread ? "chat.thread-composer-emoji" : "chat.composer-emoji";
        case HitTag::Attach:
            return thread ? "chat.thread-attach" : "chat.attach";
        case HitTag::AttachPick:
            return "chat.attach-pick:" + t.id;
        case HitTag::StartCall:
            return "chat.start-call";
        case HitTag::CloseThread:
            return "chat.close-thread";
        case HitTag::CallDragHandle:
            // The drag handle's id is the "chat.control:" prefix followed by its tag name.
            return "chat.control:CallDragHandle";
        case HitTag::CallParticipantsToggle:
            return "chat.call-participants";
        case HitTag::CallMute:
            return "chat.call-mute";
        case HitTag::CallDeafen:
            return "chat.call-deafen";
        case HitTag::CallAudioOnly:
            return "chat.call-audio-only";
        case HitTag::CallShareScreen:
            return "chat.call-share-screen";
        case HitTag::CallExpand:
            return "chat.call-expand";
        case HitTag::CallLeave:
            return "chat.call-leave";
        case HitTag::ToggleLeftFlap:
            return "chat.toggle-navigation";
        case HitTag::ToggleRightFlap:
            return "chat.toggle-details";
        case HitTag::OpenPalette:
            return "chat.command-palette";
        case HitTag::PaletteRow:
            return "chat.palette-row:" + t.id;
        // Dismiss is the only tag without an id.
        case HitTag::Dismiss:
            return std::nullopt;
    }
    // The switch names every enumerator, so this return is reached only by a value outside the
    // enum, for example one cast from an integer.
    return std::nullopt;
}

const HitRegion* hit_test(const std::vector<HitRegion>& regions, orvu_ui::Point point) {
    // Scanning backwards finds the topmost region first. If that region is an opaque panel body,
    // the result is none, even when a region beneath it also contains the point.
    for (auto it = regions.rbegin(); it != regions.rend(); ++it)
        if (it->rect.contains(point)) return it->opaque ? nullptr : &*it;
    return nullptr;
}

}  // namespace chat

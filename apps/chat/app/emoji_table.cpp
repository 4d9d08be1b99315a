/*
 * Holds two fixed lookup tables: the emoji picker's named sections, and the context-menu rows
 * indexed by command number. The sections are built once on the first call and returned by
 * reference, while each menu row is turned into a fresh toolkit item on request.
 */
#include "apps/chat/app/emoji_table.hpp"

#include <iterator>
#include <string>

namespace chat {

const std::vector<EmojiSection>& emoji_sections() {
    // A function-local static is initialised once, on first use, so the returned reference stays
    // valid for the rest of the program and every call shares one vector.
    static const std::vector<EmojiSection> sections = {
        {"Frequent", {"👍", "🎉", "❤️", "😂", "🚀", "👀"}},
        {"Smileys", {"😀", "😄", "😁", "😂", "🙂", "😉", "😍", "😎", "🤔", "😇", "🥳", "😴"}},
        {"Gestures", {"👍", "👎", "👏", "🙌", "🙏", "💪", "🤝", "👋", "✌️", "🤙", "👀", "🫶"}},
        {"Symbols", {"❤️", "🔥", "⭐", "✨", "🎉", "🚀", "💯", "✅", "❌", "⚡", "💡", "📌"}},
        {"Objects", {"☕", "🍕", "🎧", "📷", "🖥️", "📝", "🐛", "🌈", "🌙", "☀️", "🎈", "🧩"}},
    };
    return sections;
}

orvu_ui::ContextMenuItem context_menu_item(int command) {
    // Icons are monochrome text glyphs, drawn in the item's own colour: no colour emoji.
    struct Row {
        const char* label;
        const char* icon;
        bool destructive;
    };
    // Each row's position is its command number, so reordering rows changes what every command
    // number means.
    static constexpr Row rows[] = {
        {"Rename", "✎", false},
        {"Delete", "✕", true},
        {"Move up", "↑", false},
        {"Move down", "↓", false},
        {"New text channel", "#", false},
        {"New voice channel", "♪", false},
        {"New category", "+", false},
        {"Collapse / expand", "▾", false},
        {"Archive / unarchive", "▤", false},
        {"Edit message", "✎", false},
        {"Pin / unpin", "⚑", false},
        {"Delete message", "✕", true},
        {"Copy text", "⧉", false},
        {"Copy invite link", "✉", false},
        {"Reply in thread", "↩", false},
        {"Add reaction", "☺", false},
        {"Save attachment…", "⤓", false},
    };
    // An out-of-range command yields a default-constructed item; with these 17 rows, -1 and 17
    // both give an empty item.
    if (command < 0 || command >= static_cast<int>(std::size(rows))) return {};
    const Row& row = rows[command];
    // The item's id is the command number as decimal text, so command 1 gives id "1" with the
    // Delete row, flagged destructive.
    return orvu_ui::ContextMenuItem{std::to_string(command), row.label, row.icon, row.destructive};
}

}  // namespace chat

#pragma once

// The emoji picker's fixed sections, and the context menu's commands by number.

#include <orvu_ui/context_menu.hpp>

#include <span>
#include <string_view>
#include <vector>

namespace chat {

struct EmojiSection {
    std::string_view name;
    std::vector<std::string_view> emoji;
};

[[nodiscard]] const std::vector<EmojiSection>& emoji_sections();

// Label, icon and destructive flag of a context-menu command (0 to 11).
[[nodiscard]] orvu_ui::ContextMenuItem context_menu_item(int command);

}  // namespace chat

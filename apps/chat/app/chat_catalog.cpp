/*
 * Embeds the application's user-facing strings as en-US Fluent text and offers them three ways:
 * the raw text, a catalog parsed from it on first use, and lookups of single keys. translate goes
 * through chat_catalog, so every lookup shares the one parsed catalog.
 */
#include "apps/chat/app/chat_catalog.hpp"

namespace chat {

namespace {

// The en-US strings; kept byte for byte as shipped.
constexpr std::string_view en_us_fluent =
    "# Chat — user-facing strings.\n"
    "\n"
    "# Mention picker: the tag shown beside a person who is a software agent.\n"
    "chat-mention-agent-tag = agent\n"
    "\n"
    "# Identity bar: the status line under the local user's own name, outside and inside a call.\n"
    "chat-identity-available = Available\n"
    "chat-identity-in-voice = In voice\n"
    "\n"
    "# Sidebar: the chip under the workspace title that adds a new category to the workspace.\n"
    "chat-sidebar-add-category = ＋ Category\n"
    "\n"
    "# Call overlay: the control bar's buttons, each toggle with its other state, then collapse and leave.\n"
    "chat-call-mute = Mute\n"
    "chat-call-unmute = Unmute\n"
    "chat-call-deafen = Deafen\n"
    "chat-call-undeafen = Undeafen\n"
    "chat-call-audio-only = Audio only\n"
    "chat-call-collapse = Collapse\n"
    "chat-call-leave = Leave\n";

}  // namespace

std::string_view chat_catalog_text() {
    return en_us_fluent;
}

const orvu_ui::EmbeddedCatalog& chat_catalog() {
    // A function-local static, so the text is parsed once, on the first call, and every later
    // caller gets the same catalog.
    static const orvu_ui::EmbeddedCatalog catalog =
        MUST(orvu_ui::EmbeddedCatalog::parse("en-US", en_us_fluent));
    return catalog;
}

std::string translate(std::string_view key) {
    return chat_catalog().t(key);
}

}  // namespace chat

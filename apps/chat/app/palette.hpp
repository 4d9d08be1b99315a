#pragma once

// The command palette: one text field over a ranked list that mixes search results (open a
// conversation, a message, a person, …) with actions on what is in view ("Rename channel",
// "Mute", "Mark as read"). An action that needs text asks for it in the same field.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/app/input_field.hpp"

namespace chat {

struct PaletteEntry {
    enum class Kind : uint8_t { Result, Action };
    Kind kind = Kind::Result;
    std::string section;   // heading: "Actions", "Conversations", "Messages", …
    std::string title;     // what the row says
    std::string subtitle;  // where it leads or what it acts on
    std::string resource;  // resource address
    std::string action;    // action id on that resource
    bool destructive = false;
    bool operator==(const PaletteEntry&) const = default;
};

struct PaletteState {
    bool open = false;
    InputField input{15};
    std::vector<PaletteEntry> entries;  // ranked for the current query
    size_t highlighted = 0;
    size_t first_shown = 0;  // scroll of the list, in rows
    // The action asking for its text argument, with the field's prompt.
    std::optional<PaletteEntry> prompting;
    std::string prompt_label;
    std::optional<std::string> error;  // why the last run failed; the text stays
    // A destructive action waiting for a second Enter.
    std::optional<PaletteEntry> confirming;
    std::string filtered_query;              // the query `entries` were ranked for
    uint64_t filtered_generation = 0;        // and the snapshot they were ranked against
    std::vector<PaletteEntry> actions;       // of what is in view, before any query narrows them
    std::vector<std::string> action_labels;  // every kind's, to tell an action in a query
    uint64_t actions_generation = 0;
};

inline constexpr size_t palette_max_actions = 6;
inline constexpr size_t palette_max_results = 30;
inline constexpr size_t palette_visible_rows = 9;

// How well a query matches an action's words: 0 when some query word matches none of them
// or no query word matches the label; higher for whole words, then prefixes, then words
// within one edit (two for words of seven letters or more). An empty query matches all.
[[nodiscard]] uint32_t palette_match_score(std::string_view query, std::string_view label_words,
                                           std::string_view other_words);

}  // namespace chat

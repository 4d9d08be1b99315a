#pragma once

// Finds the people a message text mentions: an at sign at the start of the text or after
// white space, followed by a person's name that is not glued to a following letter or digit.

#include <string_view>
#include <vector>

#include "apps/chat/doc/wire_records.hpp"

namespace orvu::chat {

struct MentionCandidate {
    std::string_view id;
    std::string_view name;
    bool is_agent = false;
};

// Mentions in text order. Longer names are tried first, so "@Anna" wins over "@Ann" for
// "@Anna". Names match without regard to case when lower-casing keeps every character's
// UTF-8 length (so offsets in the lowered text are offsets in the text); otherwise they match
// exactly. Every mention starts and ends on character boundaries of `text`.
[[nodiscard]] std::vector<Mention> detect_mentions(std::string_view text,
                                                   const std::vector<MentionCandidate>& people);

}  // namespace orvu::chat

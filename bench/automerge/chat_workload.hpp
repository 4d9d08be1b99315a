#pragma once

// The chat-like workload shared by the Google Benchmark program and the whole-process
// tool: a root list "messages" of maps {author, text, ts}. One message is four edits
// (insert the map, put three keys) and one change.

#include "automerge/document.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace automerge::bench {

inline constexpr size_t edits_per_message = 4;

// Appends `count` messages to doc, committing one change per message.
void append_messages(Document& doc, size_t first, size_t count);

// The change chunks of a document holding `messages` messages by one actor, concatenated.
Bytes message_changes(size_t messages);

struct ReadTotals {
    size_t values = 0;
    size_t bytes = 0;
    int64_t ts_sum = 0;
};

// Reads every value of every message, walking the list.
ReadTotals read_all_messages(const Document& doc);
// The same, looking each message up by its index.
ReadTotals read_all_messages_by_index(const Document& doc);

}  // namespace automerge::bench

#pragma once

// The sync step's calls into the call and attachment machinery. They do nothing until
// those subsystems exist; the sync step already calls them in their places.

namespace chat {

class ChatApp;

// Pending call continuity hand-offs and the outcome of a screen-capture request.
void take_call_handoffs(ChatApp& app);
// Applies a changed local call state to the document and the media.
void apply_call_state(ChatApp& app);
// Attachment picker and import results; outcomes set the status notice.
void collect_attachment_results(ChatApp& app);
// Call, audio and video upkeep while in a call.
void call_upkeep(ChatApp& app);

}  // namespace chat

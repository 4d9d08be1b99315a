#include "apps/chat/app/call_hooks.hpp"

namespace chat {

// FIXME: the call machinery (state, transport, capture) and attachment import are not
// built yet; these are their places in the sync step.
void take_call_handoffs(ChatApp&) {}
void apply_call_state(ChatApp&) {}
void collect_attachment_results(ChatApp&) {}
void call_upkeep(ChatApp&) {}

}  // namespace chat

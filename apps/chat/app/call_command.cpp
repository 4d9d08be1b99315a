// Call commands from the resource tree and the palette. They must act on the local call
// (its state first, then what is published in the document), never only on the roster, so
// until the call machinery exists every one is refused with a text that says so.

#include "apps/chat/app/chat_app.hpp"

namespace chat {

orvu_ui::OperationOutcome ChatApp::run_call_command(const orvu::chat::ChatAction&) {
    return orvu_ui::OperationOutcome::failed("Calls are not available yet.");
}

}  // namespace chat

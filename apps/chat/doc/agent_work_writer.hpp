#pragma once

// Writes an agent's work record onto a message map, comparing with what is stored so that
// writing the same work again adds nothing to the document's history.

#include "apps/chat/doc/doc_access.hpp"
#include "apps/chat/doc/wire_records.hpp"

namespace orvu::chat {

// Work stored in an older form is never lost: a "work" that is a JSON text counts as
// absent and is replaced by a map written in full; steps read from legacy step keys are
// written under their ids before the legacy keys are marked not present. Steps missing
// from the new trace keep their entries.
Result<void> write_agent_work(Document& doc, ObjId message, const AgentWork& work);

}  // namespace orvu::chat

/*
 * Replaces an empty document's whole state with one loaded from bytes under this document's actor,
 * refusing if it holds changes, uncommitted ops or queued changes.
 */
#include "automerge/document.hpp"

namespace automerge {

Result<void> Document::load_into_empty(std::span<const uint8_t> bytes) {
    if (m_changes.size() != 0 || !m_pending.ops.empty() || !m_queue.empty())
        return Error{ErrorKind::InvalidChange, "the document is not empty"};
    Document loaded = TRY(Document::load(bytes, m_actor));
    *this = std::move(loaded);
    // Load set the saved heads to the loaded heads; they are cleared here so the loaded changes do
    // not count as saved.
    m_saved_heads.clear();
    return {};
}

}  // namespace automerge

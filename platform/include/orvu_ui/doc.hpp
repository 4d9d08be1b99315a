#pragma once

// Editing helpers for documents the toolkit persists.

#include <string_view>

#include "automerge/document.hpp"

namespace orvu_ui::doc {

// Turns the content of the text object into new_content with one splice covering only
// what changed between the common prefix and the common suffix (counted in code points),
// so that a concurrent edit elsewhere in the text survives a merge. Writes nothing when the
// content is already equal. Fails for a handle that is not a text object or invalid UTF-8.
automerge::Result<void> splice_text_diffed(automerge::Document& document, automerge::ObjId text,
                                           std::string_view new_content);

}  // namespace orvu_ui::doc

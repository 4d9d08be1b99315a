#pragma once

// The standard text-editing trace: a recorded typing session replayed as splices into one
// text object. Files are gzip-compressed JSON:
//   { startContent, endContent, txns: [{ time, patches: [[position, deleted, inserted], ...] }] }
// with positions in Unicode code points.

#include "automerge/document.hpp"

#include <cstddef>
#include <string>
#include <vector>

namespace automerge::bench {

struct TracePatch {
    size_t position = 0;
    size_t deleted = 0;
    std::string inserted;  // UTF-8
};

struct EditingTrace {
    std::string start_content;
    std::string end_content;
    std::vector<std::vector<TracePatch>> txns;
    [[nodiscard]] size_t patch_count() const;
};

// The trace named by ORVU_EDITING_TRACE, or the automerge-paper trace of the shared data
// folder beside the repository. Empty message on success.
EditingTrace load_editing_trace(std::string& error);
EditingTrace load_editing_trace(const std::string& path, std::string& error);

enum class TraceCommits : uint8_t {
    Once,    // every edit in one change, as the official library's own benchmark does
    PerTxn,  // one change per recorded transaction
};

// Puts a text object at root key "text" and replays the trace into it. Returns the text.
ObjId apply_editing_trace(Document& doc, const EditingTrace& trace, TraceCommits commits);

}  // namespace automerge::bench

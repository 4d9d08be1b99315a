#include "bench/automerge/editing_trace.hpp"

#include <zlib.h>
#include <nlohmann/json.hpp>

#include <cstdio>
#include <cstdlib>

namespace automerge::bench {

namespace {

// Reads a whole gzip file; empty on failure.
std::string read_gzip(const std::string& path) {
    std::string out;
    gzFile file = gzopen(path.c_str(), "rb");
    if (!file) return out;
    char buffer[1 << 16];
    int n = 0;
    while ((n = gzread(file, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    if (n < 0) out.clear();
    gzclose(file);
    return out;
}

}  // namespace

size_t EditingTrace::patch_count() const {
    size_t n = 0;
    for (const auto& txn : txns) n += txn.size();
    return n;
}

EditingTrace load_editing_trace(std::string& error) {
    const char* path = std::getenv("ORVU_EDITING_TRACE");
    return load_editing_trace(path && *path ? path : ORVU_DEFAULT_EDITING_TRACE, error);
}

EditingTrace load_editing_trace(const std::string& path, std::string& error) {
    EditingTrace trace;
    std::string text = read_gzip(path);
    if (text.empty()) {
        error = "cannot read editing trace " + path + " (set ORVU_EDITING_TRACE)";
        return trace;
    }
    auto json = nlohmann::json::parse(text, nullptr, false);
    if (json.is_discarded() || !json.contains("txns")) {
        error = "not an editing trace: " + path;
        return trace;
    }
    trace.start_content = json.value("startContent", "");
    trace.end_content = json.value("endContent", "");
    for (const auto& txn : json["txns"]) {
        auto& patches = trace.txns.emplace_back();
        for (const auto& p : txn["patches"])
            patches.push_back(TracePatch{p[0].get<size_t>(), p[1].get<size_t>(), p[2].get<std::string>()});
    }
    error.clear();
    return trace;
}

ObjId apply_editing_trace(Document& doc, const EditingTrace& trace, TraceCommits commits) {
    ObjId text = doc.put_object(ObjId::root(), "text", ObjType::Text).value();
    if (!trace.start_content.empty()) (void)doc.splice_text(text, 0, 0, trace.start_content);
    doc.commit(CommitOptions{"", 0});
    for (const auto& txn : trace.txns) {
        for (const auto& p : txn) {
            auto result = doc.splice_text(text, p.position, p.deleted, p.inserted);
            if (result.is_error()) {
                std::fprintf(stderr, "splice failed: %s\n", result.error().message.c_str());
                std::abort();
            }
        }
        if (commits == TraceCommits::PerTxn) doc.commit(CommitOptions{"", 0});
    }
    doc.commit(CommitOptions{"", 0});
    return text;
}

}  // namespace automerge::bench

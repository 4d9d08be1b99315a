/*
 * Implements the orvu-doc commands over an automerge document file. run dispatches on the first
 * argument. show, heads, log and check each go through load_or_report, which gives status 2 for an
 * unreadable file and 1 for one Document::load refuses, then print from the loaded Document.
 * compact instead reads raw bytes and salvages them chunk by chunk into a fresh Document, whose
 * save goes through a temporary file renamed onto the target. Messages go to err and results to
 * out.
 */
#include "tools/orvu_doc/orvu_doc.hpp"

#include "automerge/document.hpp"
#include "automerge/encoding/byte_reader.hpp"
#include "automerge/storage/chunk.hpp"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <ostream>

namespace orvu_doc {
namespace {

using namespace automerge;
using Json = nlohmann::ordered_json;

constexpr int damaged = 1;
constexpr int usage_error = 2;

const char* const usage_text =
    "usage: orvu-doc show FILE | heads FILE | log FILE | check FILE | compact FILE [OUT]\n";

// Two lowercase hex digits per byte, high nibble first: {0xde, 0xad} becomes "dead".
std::string hex(std::span<const uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

std::optional<Bytes> read_file(const std::string& path, std::ostream& err) {
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        err << "orvu-doc: cannot open " << path << "\n";
        return std::nullopt;
    }
    // Reaching end of file leaves bad() false, so only a stream failure during the read is
    // reported below.
    Bytes bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    if (in.bad()) {
        err << "orvu-doc: cannot read " << path << "\n";
        return std::nullopt;
    }
    return bytes;
}

// Maps each scalar alternative to the JSON form the header lists. The final else hands the
// remaining alternatives (strings, integers, booleans) to nlohmann directly. NaN and infinities
// become null because JSON has no spelling for them.
Json scalar_json(const ScalarValue& value) {
    return std::visit(
        [](const auto& v) -> Json {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, std::monostate>)
                return nullptr;
            else if constexpr (std::is_same_v<T, double>)
                return std::isfinite(v) ? Json(v) : Json(nullptr);
            else if constexpr (std::is_same_v<T, Bytes>)
                return Json{{"bytes", hex(v)}};
            else if constexpr (std::is_same_v<T, Counter>)
                return Json{{"counter", v.value}};
            else if constexpr (std::is_same_v<T, Timestamp>)
                return Json{{"timestamp", v.millis}};
            else if constexpr (std::is_same_v<T, UnknownValue>)
                return Json{{"unknown", v.type_code}, {"bytes", hex(v.bytes)}};
            else
                return Json(v);
        },
        value);
}

// Objects nested deeper than this are not shown: the walk and the JSON writer recurse, and a file with
// nesting enough to exhaust the stack must get an error, not a crash.
constexpr size_t max_show_depth = 100;

// Thrown from inside the recursion and caught in show, which unwinds every level at once.
struct TooDeep {};

// depth counts object levels below the root, and the throw comes only past 100. A chain of 100
// nested maps puts its deepest map at depth 100 and still shows. A chain of 101 or more throws, as
// the tests check with 100 and 102.
Json object_json(const Document& doc, ObjId obj, size_t depth = 0) {
    if (depth > max_show_depth) throw TooDeep{};
    auto value_json = [&](const Value& v) {
        return v.is_object() ? object_json(doc, v.object, depth + 1) : scalar_json(v.scalar);
    };
    switch (*doc.object_type(obj)) {
        case ObjType::Map:
        case ObjType::Table: {
            Json out = Json::object();
            doc.for_each_entry(
                obj, [&](std::string_view key, const Value& v) { out[std::string(key)] = value_json(v); });
            return out;
        }
        case ObjType::List: {
            Json out = Json::array();
            doc.for_each_element(obj, [&](size_t, const Value& v) { out.push_back(value_json(v)); });
            return out;
        }
        case ObjType::Text:
            return doc.text(obj);
    }
    return nullptr;
}

// indent -1 gives one line and 2 pretty-prints. error_handler_t::replace puts U+FFFD in place of
// invalid UTF-8 rather than throwing, so a string with bad bytes still prints.
std::string dump(const Json& json, int indent = -1) {
    return json.dump(indent, ' ', false, Json::error_handler_t::replace);
}

// status is written only on failure, so callers start it at 0 and return it whenever no document
// comes back.
std::optional<Document> load_or_report(const std::string& path, std::ostream& err, int& status) {
    auto bytes = read_file(path, err);
    if (!bytes) {
        status = usage_error;
        return std::nullopt;
    }
    auto doc = Document::load(*bytes);
    if (doc.is_error()) {
        err << "orvu-doc: " << path << " is damaged: " << doc.error().message << "\n";
        status = damaged;
        return std::nullopt;
    }
    return doc.release_value();
}

int show(const std::string& path, std::ostream& out, std::ostream& err) {
    int status = 0;
    auto doc = load_or_report(path, err, status);
    if (!doc) return status;
    try {
        // An empty file loads as an empty document and prints {}, as the tests expect.
        out << dump(object_json(*doc, ObjId::root()), 2) << "\n";
    } catch (const TooDeep&) {
        err << "orvu-doc: " << path << " nests objects deeper than " << max_show_depth
            << " levels; not shown\n";
        return damaged;
    }
    return 0;
}

int heads(const std::string& path, std::ostream& out, std::ostream& err) {
    int status = 0;
    auto doc = load_or_report(path, err, status);
    if (!doc) return status;
    // One hex hash per line, in the order heads() returns them.
    for (const auto& h : doc->heads()) out << h.to_hex() << "\n";
    return 0;
}

int log(const std::string& path, std::ostream& out, std::ostream& err) {
    int status = 0;
    auto doc = load_or_report(path, err, status);
    if (!doc) return status;
    const ChangeGraph& graph = doc->change_graph();
    for (uint32_t i = 0; i < graph.size(); ++i) {
        const ChangeRecord& c = graph.change(i);
        // Metadata that fails to parse does not stop the listing: that change prints time 0 and an
        // empty message.
        auto meta = read_change_metadata(c.chunk);
        int64_t time = meta.is_error() ? 0 : meta.value().time;
        std::string message = meta.is_error() ? std::string() : std::string(meta.value().message);
        out << c.hash.to_hex() << ' ' << doc->op_set().actor(c.actor).to_hex() << ' ' << c.seq << ' ' << time
            << ' ' << dump(Json(message)) << ' ' << (c.max_op + 1 - c.start_op) << "\n";
    }
    return 0;
}

int check(const std::string& path, std::ostream& out, std::ostream& err) {
    int status = 0;
    auto doc = load_or_report(path, err, status);
    if (!doc) return status;
    // A file we accept must also be one we can write back unchanged in meaning.
    auto again = Document::load(doc->save());
    // Heads are compared, not bytes: the saved layout may differ, but equal heads mean the same
    // history.
    if (again.is_error() || again.value().heads() != doc->heads()) {
        err << "orvu-doc: " << path << " loads but does not save back to the same history\n";
        return damaged;
    }
    // Only reached after the round trip succeeds. A file whose changes wait for missing
    // dependencies loads, but is reported as incomplete, with each missing hash listed.
    if (doc->waiting_changes() > 0) {
        err << "orvu-doc: " << path << " is incomplete: " << doc->waiting_changes()
            << " change(s) wait for missing dependencies:";
        for (const auto& h : doc->missing_deps()) err << ' ' << h.to_hex();
        err << "\n";
        return damaged;
    }
    out << path << ": ok, " << doc->change_graph().size() << " changes, " << doc->heads().size()
        << " head(s)\n";
    return 0;
}

// The chunks of `bytes` that parse, found by their magic number so that damage in one
// chunk does not hide the ones after it.
struct Salvage {
    // kept_chunks counts applied chunks. skipped_chunks also counts changes dropped later, and
    // each of those takes one back from kept_chunks.
    Document doc;
    size_t kept_chunks = 0;
    size_t skipped_chunks = 0;
    size_t damaged_bytes = 0;  // bytes outside any readable chunk
};

// pos scans forward for the next magic number. A magic that does not begin a readable chunk moves
// pos on by one byte, so the search resumes just after it. unread_from marks the end of the last
// readable chunk, and every gap before the next one adds to damaged_bytes. With five stray bytes
// between two good chunks, damaged_bytes is 5.
Salvage salvage(std::span<const uint8_t> bytes, std::ostream& err) {
    Salvage s;
    size_t pos = 0;
    size_t unread_from = 0;
    auto note_gap = [&](size_t end) {
        if (end > unread_from) s.damaged_bytes += end - unread_from;
    };
    while (pos < bytes.size()) {
        auto found = std::search(bytes.begin() + static_cast<ptrdiff_t>(pos), bytes.end(),
                                 chunk_magic.begin(), chunk_magic.end());
        if (found == bytes.end()) break;
        pos = static_cast<size_t>(found - bytes.begin());
        ByteReader reader(bytes.subspan(pos));
        auto chunk = read_chunk(reader);
        if (chunk.is_error()) {
            ++pos;
            continue;
        }
        note_gap(pos);
        std::span<const uint8_t> whole = chunk.value().whole;
        // Only Bundle chunks keep this default error. Document chunks are loaded and merged, and
        // every other type goes to apply_changes.
        Result<void> applied = Error{ErrorKind::BadChange, "unsupported chunk type"};
        if (chunk.value().type == ChunkType::Document) {
            auto part = Document::load(whole);
            if (part.has_value())
                applied = s.doc.merge(part.value());
            else
                applied = part.error();
        } else if (chunk.value().type != ChunkType::Bundle) {
            applied = s.doc.apply_changes(whole);
        }
        if (applied.has_value()) {
            ++s.kept_chunks;
        } else {
            ++s.skipped_chunks;
            err << "orvu-doc: skipped the chunk at byte " << pos << ": " << applied.error().message << "\n";
        }
        // A change kept earlier while it waited for a dependency, refused once this chunk
        // brought it: counted as skipped after all.
        for (const auto& [hash, failure] : s.doc.take_dropped_changes()) {
            // The refused change's chunk was counted as kept when it arrived; the guard stops the
            // count from wrapping below zero.
            if (s.kept_chunks > 0) --s.kept_chunks;
            ++s.skipped_chunks;
            err << "orvu-doc: skipped the change " << hash.to_hex()
                << " (it waited for a dependency): " << failure.message << "\n";
        }
        // The whole parsed chunk is stepped over even when applying it failed, since read_chunk
        // already found its bounds.
        pos += whole.size();
        unread_from = pos;
    }
    // Bytes after the last readable chunk also count as unreadable.
    note_gap(bytes.size());
    return s;
}

int compact(const std::string& path, const std::string& out_path, std::ostream& out, std::ostream& err) {
    auto bytes = read_file(path, err);
    if (!bytes) return usage_error;
    Salvage s = salvage(*bytes, err);
    // An empty input is no error and compacts to an empty document. A nonempty input with no chunk
    // kept leaves the target untouched and returns 1.
    if (s.kept_chunks == 0 && !bytes->empty()) {
        err << "orvu-doc: nothing in " << path << " could be read; nothing written\n";
        return damaged;
    }
    Bytes saved = s.doc.save();
    // Written beside the target and renamed, so a failure never leaves a half-written file.
    std::filesystem::path target(out_path);
    std::filesystem::path temp = target;
    // The temporary name is built from the target, so it sits in the same directory as the target.
    temp += ".orvu-doc-tmp";
    {
        std::ofstream file(temp, std::ios::binary | std::ios::trunc);
        file.write(reinterpret_cast<const char*>(saved.data()), static_cast<std::streamsize>(saved.size()));
        file.close();
        // close flushes the buffer, so a failed write shows up here as well. On failure the
        // partial temporary file is removed.
        if (!file) {
            std::error_code ignored;
            std::filesystem::remove(temp, ignored);
            err << "orvu-doc: cannot write " << out_path << "\n";
            return usage_error;
        }
    }
    std::error_code ec;
    // rename replaces an existing target, which is how compact FILE FILE rewrites the file in
    // place.
    std::filesystem::rename(temp, target, ec);
    if (ec) {
        std::filesystem::remove(temp, ec);
        err << "orvu-doc: cannot write " << out_path << "\n";
        return usage_error;
    }
    out << out_path << ": " << s.doc.change_graph().size() << " changes, " << bytes->size() << " -> "
        << saved.size() << " bytes\n";
    // Skipped chunks and stray bytes are reported on out, but do not change the status from 0.
    if (s.skipped_chunks > 0 || s.damaged_bytes > 0)
        out << "left out " << s.skipped_chunks << " damaged chunk(s) and " << s.damaged_bytes
            << " unreadable byte(s)\n";
    if (s.doc.waiting_changes() > 0)
        out << s.doc.waiting_changes() << " change(s) kept that wait for missing dependencies\n";
    return 0;
}

}  // namespace

// show, heads, log and check take exactly one path, and compact takes one or two. Any other shape
// prints usage and returns 2.
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        err << usage_text;
        return usage_error;
    }
    const std::string& command = args[0];
    bool one_file = args.size() == 2;
    if (command == "show" && one_file) return show(args[1], out, err);
    if (command == "heads" && one_file) return heads(args[1], out, err);
    if (command == "log" && one_file) return log(args[1], out, err);
    if (command == "check" && one_file) return check(args[1], out, err);
    if (command == "compact" && (args.size() == 2 || args.size() == 3))
        return compact(args[1], args.size() == 3 ? args[2] : args[1] + ".compacted", out, err);
    err << usage_text;
    return usage_error;
}

}  // namespace orvu_doc

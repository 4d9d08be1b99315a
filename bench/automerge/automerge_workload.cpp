// One workload as a whole process, for side-by-side runs against official.mjs:
//   automerge_workload generate <file> <messages>   write the change chunks of a message log
//   automerge_workload local <edits>                 make <edits> local edits
//   automerge_workload remote <file>                 apply the changes in <file>
//   automerge_workload read <file>                   apply <file>, then read every value
//   automerge_workload save <changes> <out>          apply <changes>, save the document to <out>
//   automerge_workload load <document>               load a saved document (and print the
//                                                    resident memory with it held)
//   automerge_workload trace-apply [per-txn]         replay the editing trace into a text
//   automerge_workload trace-save <out> [per-txn]    replay it, then save the document to <out>
//   automerge_workload density <file>...             rows each chunk claims per byte
// The editing trace is ORVU_EDITING_TRACE or the automerge-paper trace beside the
// repository; its edits go into one change, or one change per transaction with per-txn.
// Prints the timed section's duration and throughput.

#include "bench/automerge/chat_workload.hpp"
#include "bench/automerge/editing_trace.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

#include <unistd.h>

using namespace automerge;
using Clock = std::chrono::steady_clock;

namespace {

Bytes read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void write_file(const char* path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

void report(const char* name, Clock::time_point start, size_t items) {
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%s: %zu items in %.1f ms, %.0f items/s\n", name, items, seconds * 1000, items / seconds);
}

// The process's resident memory now (the document still held), and per op.
void print_resident(size_t ops) {
    long pages = 0, resident = 0;
    if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
        if (std::fscanf(statm, "%ld %ld", &pages, &resident) != 2) resident = 0;
        std::fclose(statm);
    }
    double bytes = static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE));
    std::printf("resident after load: %.1f MiB, %.0f bytes per op\n", bytes / (1 << 20),
                ops ? bytes / static_cast<double>(ops) : 0.0);
}

// Rows claimed per byte of each chunk of each file (what the row budget bounds); prints
// the densest document chunk and the densest change chunk.
int run_density(int argc, char** argv) {
    double densest_document = 0, densest_change = 0;
    for (int f = 2; f < argc; ++f) {
        Bytes bytes = read_file(argv[f]);
        ByteReader reader(bytes);
        while (!reader.at_end()) {
            auto chunk = read_chunk(reader);
            if (chunk.is_error()) break;
            const Chunk& c = chunk.value();
            const double size = static_cast<double>(c.contents.size());
            if (c.type == ChunkType::Document) {
                auto document = decode_document(c.contents);
                if (document.is_error()) continue;
                const auto& d = document.value();
                double rows = static_cast<double>(d.ops.size() + d.succ.size() + d.changes.size() +
                                                  d.change_deps.size());
                std::printf("%s: document chunk, %.0f rows in %.0f bytes: %.2f per byte\n", argv[f], rows,
                            size, rows / size);
                densest_document = std::max(densest_document, rows / size);
            } else {
                auto change = decode_change_chunk(c);
                if (change.is_error()) continue;
                size_t rows = change.value().change.ops.size();
                for (const auto& op : change.value().change.ops) rows += op.pred.size();
                densest_change = std::max(densest_change, static_cast<double>(rows) / size);
            }
        }
    }
    std::printf("densest document chunk %.2f rows per byte, change chunk %.2f\n", densest_document,
                densest_change);
    return 0;
}

int run_trace(int argc, char** argv) {
    bool save = !std::strcmp(argv[1], "trace-save");
    if (save && argc < 3) {
        std::fprintf(stderr, "usage: automerge_workload trace-save OUT [per-txn]\n");
        return 2;
    }
    int commits_arg = save ? 3 : 2;
    auto commits = argc > commits_arg && !std::strcmp(argv[commits_arg], "per-txn")
                       ? bench::TraceCommits::PerTxn
                       : bench::TraceCommits::Once;
    std::string error;
    bench::EditingTrace trace = bench::load_editing_trace(error);
    if (!error.empty()) {
        std::fprintf(stderr, "%s\n", error.c_str());
        return 1;
    }
    auto start = Clock::now();
    Document doc(ActorId::random());
    ObjId text = bench::apply_editing_trace(doc, trace, commits);
    report("apply trace", start, trace.patch_count());
    if (doc.text(text) != trace.end_content) {
        std::fprintf(stderr, "replayed text differs from the trace's end\n");
        return 1;
    }
    if (!save) return 0;
    auto save_start = Clock::now();
    Bytes saved = doc.save();
    report("save", save_start, doc.op_set().op_count());
    std::printf("saved %zu bytes\n", saved.size());
    write_file(argv[2], saved);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && !std::strncmp(argv[1], "trace-", 6)) return run_trace(argc, argv);
    if (argc >= 3 && !std::strcmp(argv[1], "density")) return run_density(argc, argv);
    if (argc < 3) {
        std::fprintf(
            stderr,
            "usage: automerge_workload generate|local|remote|read|save|load|trace-apply|trace-save ARG...\n");
        return 2;
    }
    const char* mode = argv[1];
    if (!std::strcmp(mode, "generate") && argc == 4) {
        write_file(argv[2], bench::message_changes(std::stoul(argv[3])));
        return 0;
    }
    if (!std::strcmp(mode, "local")) {
        size_t edits = std::stoul(argv[2]);
        auto start = Clock::now();
        Document doc(ActorId::random());
        bench::append_messages(doc, 0, edits / bench::edits_per_message);
        report("local edits", start, edits);
        return doc.heads().empty();
    }
    if (!std::strcmp(mode, "load")) {
        Bytes saved = read_file(argv[2]);
        auto start = Clock::now();
        auto loaded = Document::load(saved);
        if (loaded.is_error()) {
            std::fprintf(stderr, "%s\n", loaded.error().message.c_str());
            return 1;
        }
        report("load", start, loaded.value().op_set().op_count());
        print_resident(loaded.value().op_set().op_count());
        return 0;
    }
    Bytes changes = read_file(argv[2]);
    auto start = Clock::now();
    Document doc(ActorId::random());
    if (auto result = doc.apply_changes(changes); result.is_error()) {
        std::fprintf(stderr, "%s\n", result.error().message.c_str());
        return 1;
    }
    size_t ops = doc.op_set().op_count();
    if (!std::strcmp(mode, "save") && argc == 4) {
        auto save_start = Clock::now();
        Bytes saved = doc.save();
        report("save", save_start, ops);
        std::printf("saved %zu bytes\n", saved.size());
        write_file(argv[3], saved);
        return 0;
    }
    if (!std::strcmp(mode, "remote")) {
        report("remote ops", start, ops);
        return 0;
    }
    auto read_start = Clock::now();
    auto totals = bench::read_all_messages(doc);
    report("read all", read_start, totals.values);
    return totals.values == 0;
}

// One workload as a whole process, for side-by-side runs against official.mjs:
//   automerge_workload generate <file> <messages>   write the change chunks of a message log
//   automerge_workload local <edits>                 make <edits> local edits
//   automerge_workload remote <file>                 apply the changes in <file>
//   automerge_workload read <file>                   apply <file>, then read every value
//   automerge_workload save <changes> <out>          apply <changes>, save the document to <out>
//   automerge_workload load <document>               load a saved document
// Prints the timed section's duration and throughput.

#include "bench/automerge/chat_workload.hpp"

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>

using namespace automerge;
using Clock = std::chrono::steady_clock;

namespace {

Bytes read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

void report(const char* name, Clock::time_point start, size_t items) {
    double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    std::printf("%s: %zu items in %.1f ms, %.0f items/s\n", name, items, seconds * 1000, items / seconds);
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: automerge_workload generate|local|remote|read ARG...\n");
        return 2;
    }
    const char* mode = argv[1];
    if (!std::strcmp(mode, "generate") && argc == 4) {
        Bytes changes = bench::message_changes(std::stoul(argv[3]));
        std::ofstream(argv[2], std::ios::binary)
            .write(reinterpret_cast<const char*>(changes.data()),
                   static_cast<std::streamsize>(changes.size()));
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
        Bytes saved = doc.save();
        std::ofstream(argv[3], std::ios::binary)
            .write(reinterpret_cast<const char*>(saved.data()), static_cast<std::streamsize>(saved.size()));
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

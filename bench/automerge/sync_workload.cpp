// The sync protocol as a whole process, for side-by-side runs against official_sync.mjs
// (same modes, same arguments; both print the timed section):
//   automerge_sync_workload to-empty <document>       a peer holding <document> syncs it to an
//                                                      empty peer until neither sends
//   automerge_sync_workload divergent <document> <k>  two peers holding <document> each add k
//                                                      chat messages, then sync (restarting from
//                                                      the shared heads, as a persisted state would)
//   automerge_sync_workload live <document> <n>       two synced peers; n times, one adds a
//                                                      message and they sync until quiet; prints
//                                                      the median time of one such exchange
// Each side's messages go straight to the other in this process: no transport.

#include "automerge/sync/sync_protocol.hpp"
#include "bench/automerge/chat_workload.hpp"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <iterator>
#include <string>

using namespace automerge;
using Clock = std::chrono::steady_clock;

namespace {

Bytes read_file(const char* path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Processor time of the whole process (every thread), in ms: on a busy machine the wall
// time of a section also counts the waits for a core.
double cpu_ms() {
    timespec t{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
    return static_cast<double>(t.tv_sec) * 1000 + static_cast<double>(t.tv_nsec) / 1e6;
}

struct Traffic {
    size_t messages = 0;
    size_t bytes = 0;
    int rounds = 0;
};

// Runs the protocol until neither side sends, a generate on each side per round.
Traffic converge(Document& a, SyncState& sa, Document& b, SyncState& sb) {
    Traffic traffic;
    for (;;) {
        ++traffic.rounds;
        bool sent = false;
        if (auto m = generate_sync_bytes(a, sa)) {
            sent = true;
            ++traffic.messages;
            traffic.bytes += m->size();
            if (receive_sync_bytes(b, sb, *m).is_error()) std::abort();
        }
        if (auto m = generate_sync_bytes(b, sb)) {
            sent = true;
            ++traffic.messages;
            traffic.bytes += m->size();
            if (receive_sync_bytes(a, sa, *m).is_error()) std::abort();
        }
        if (!sent) return traffic;
    }
}

Document load_or_exit(const char* path, const char* actor) {
    auto loaded = Document::load(read_file(path), ActorId::from_hex(actor).value());
    if (loaded.is_error()) {
        std::fprintf(stderr, "%s: %s\n", path, loaded.error().message.c_str());
        std::exit(1);
    }
    return loaded.release_value();
}

void print(const char* name, double ms, double cpu, const Traffic& t, const Document& a, const Document& b) {
    std::printf("%s: %zu changes in %.1f ms (cpu %.1f ms), %d rounds, %zu messages, %zu bytes, heads %s\n",
                name, a.change_graph().size(), ms, cpu, t.rounds, t.messages, t.bytes,
                a.heads() == b.heads() ? "equal" : "DIFFER");
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: automerge_sync_workload to-empty|divergent|live DOCUMENT [N]\n");
        return 2;
    }
    const std::string mode = argv[1];
    Document a = load_or_exit(argv[2], "aaaa");
    if (mode == "to-empty") {
        Document b(ActorId::from_hex("bbbb").value());
        SyncState sa, sb;
        auto start = Clock::now();
        double cpu = cpu_ms();
        Traffic t = converge(a, sa, b, sb);
        print("sync to an empty peer", ms_since(start), cpu_ms() - cpu, t, a, b);
        return 0;
    }
    const size_t n = argc > 3 ? std::strtoul(argv[3], nullptr, 10) : 100;
    Document b = load_or_exit(argv[2], "bbbb");
    // Both restart from the shared heads, as a persisted state would.
    SyncState persisted;
    persisted.shared_heads = a.heads();
    SyncState sa = decode_sync_state(encode_sync_state(persisted)).value(), sb = sa;
    auto list = a.get(ObjId::root(), "messages");
    if (!list || !list->is_object()) {
        std::fprintf(stderr, "%s holds no chat messages\n", argv[2]);
        return 1;
    }
    const size_t messages = a.length(list->object);
    if (mode == "divergent") {
        bench::append_messages(a, messages, n);
        bench::append_messages(b, messages, n);
        auto start = Clock::now();
        double cpu = cpu_ms();
        Traffic t = converge(a, sa, b, sb);
        print("sync after divergent edits", ms_since(start), cpu_ms() - cpu, t, a, b);
        return 0;
    }
    if (mode == "live" && n > 0) {
        (void)converge(a, sa, b, sb);
        std::vector<double> times;
        for (size_t i = 0; i < n; ++i) {
            bench::append_messages(a, messages + i, 1);
            auto start = Clock::now();
            (void)converge(a, sa, b, sb);
            times.push_back(ms_since(start));
        }
        std::sort(times.begin(), times.end());
        std::printf("one new message to a synced peer: median %.3f ms over %zu, heads %s\n",
                    times[times.size() / 2], times.size(), a.heads() == b.heads() ? "equal" : "DIFFER");
        return 0;
    }
    std::fprintf(stderr, "unknown mode %s\n", mode.c_str());
    return 2;
}

// A workspace document of C channels with M messages each, spread over four workspaces:
// the snapshot the per-sync refresh reads, a send with its id-uniqueness scan, building the
// search catalog and querying it. Arguments: channels, messages per channel.

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <string>

#include "apps/chat/doc/apply_action.hpp"
#include "apps/chat/doc/queries.hpp"
#include "apps/chat/doc/record_readers.hpp"
#include "apps/chat/doc/record_writers.hpp"
#include "apps/chat/doc/search_catalog_build.hpp"
#include "apps/chat/doc/seeds.hpp"

namespace {

using namespace orvu::chat;

// Channel c belongs to workspace "ws_" + (c % 4), so channel 6 goes to ws_2. build_workspace
// creates exactly ws_0 to ws_3, so every channel's workspace exists.
constexpr int workspace_count = 4;
// Sixteen words, always indexed modulo 16. Channel topics and message texts therefore repeat,
// which gives the two-word search query many matches.
const char* const words[] = {"deploy", "review", "general", "design", "latency", "merge", "release", "sketch",
                             "screen", "tile",   "roster",  "agent",  "kernel",  "build", "notes",   "ship"};

// build_workspace, read_snapshot and new_message all format channel ids here, so they name the
// same channels.
std::string channel_id(int c) {
    return "c_" + std::to_string(c);
}

// read_snapshot passes workspace_id(0), which is "ws_0", for the voice rosters and participants.
std::string workspace_id(int c) {
    return "ws_" + std::to_string(c % workspace_count);
}

// Channels are filled on forks of one base document, then merged: each fork's sends scan
// only its own channel, which keeps setup linear.
std::unique_ptr<Document> build_workspace(int channels, int messages) {
    // The base holds only the home seed, workspaces, people and channels, with no messages.
    // Forking it stays cheap however large the result becomes.
    auto doc = std::make_unique<Document>();
    // The local person "u_me" is the same user that read_snapshot counts unread messages for and
    // rebuilds as `local`.
    MUST(seed_home(*doc, Person{"u_me", "Me", "ME", 0, PersonStatus::Online, false}));
    for (int w = 0; w < workspace_count; ++w)
        MUST(put_workspace(*doc, "ws_" + std::to_string(w), "Workspace " + std::to_string(w), "W", 0,
                           static_cast<std::uint32_t>(w)));
    // There are twenty people, u_0 to u_19. Authors are chosen as m % 20 and reactors as (m + 1) %
    // 20, so every author and reactor exists.
    for (int p = 0; p < 20; ++p)
        MUST(put_person(*doc, "u_" + std::to_string(p), "Person " + std::to_string(p), "P", 0,
                        PersonStatus::Online));
    for (int c = 0; c < channels; ++c)
        MUST(put_channel(*doc, channel_id(c), workspace_id(c), "", "channel-" + std::to_string(c),
                         "topic " + std::string(words[c % 16]), ChannelKind::Text,
                         static_cast<std::uint32_t>(c)));
    // The base is committed before any fork, so every fork and the result start from the same
    // committed state.
    doc->commit();
    // Forks are taken from the small base, so each costs little; the result collects them.
    auto result = std::make_unique<Document>(doc->fork());
    for (int c = 0; c < channels; ++c) {
        // Each channel gets a fresh fork of the base rather than of the growing result. Its sends
        // therefore only see the earlier messages of the same channel.
        Document fork = doc->fork();
        for (int m = 0; m < messages; ++m) {
            // For example, c = 0 and m = 1 gives words[1], words[7] and words[4]: "review the
            // sketch before latency #1".
            std::string text = std::string(words[(c + m) % 16]) + " the " + words[(m * 7) % 16] + " before " +
                               words[(m * 3 + 1) % 16] + " #" + std::to_string(m);
            std::optional<std::string> parent;
            // Every tenth message (m = 9, 19, …) replies to the one just before it in the same
            // channel. For c = 3 and m = 9, the parent is "m_3_8", which was already sent on this
            // fork.
            if (m % 10 == 9) parent = "m_" + std::to_string(c) + "_" + std::to_string(m - 1);
            MUST(apply_chat_action(
                fork, ChatAction{ChatAction::SendMessage{channel_id(c),
                                                         "m_" + std::to_string(c) + "_" + std::to_string(m),
                                                         "u_" + std::to_string(m % 20),
                                                         1782470000 + m,
                                                         text,
                                                         parent,
                                                         {},
                                                         {},
                                                         {}}}));
            // Every fifth message gets one thumbs-up from the next person, so a channel of 100
            // messages carries 20 reactions.
            if (m % 5 == 0)
                MUST(apply_chat_action(
                    fork, ChatAction{ChatAction::AddReaction{
                              channel_id(c), "m_" + std::to_string(c) + "_" + std::to_string(m), "\U0001F44D",
                              "u_" + std::to_string((m + 1) % 20)}}));
        }
        // The forks share the base, so merging adds only this channel's messages and reactions to
        // the result.
        MUST(result->merge(fork));
    }
    // A read marker is set on channel 0 only, with messages / 2 (50 when M is 100). Unread
    // counting then meets one channel with a recorded position and all the others without one.
    MUST(apply_chat_action(*result, ChatAction{ChatAction::MarkRead{channel_id(0), "u_me", messages / 2}}));
    result->commit();
    return result;
}

// Each (channels, messages) size is built once per process and shared by every benchmark. The send
// benchmarks add messages to this same document, so later benchmarks of that size read a slightly
// larger workspace.
Document& workspace(int channels, int messages) {
    static std::map<std::pair<int, int>, std::unique_ptr<Document>> cache;
    auto& slot = cache[{channels, messages}];
    // The build runs on first use, before the timed loop of the calling benchmark, so setup is
    // never measured.
    if (!slot) slot = build_workspace(channels, messages);
    return *slot;
}

// What the refresh step reads each sync.
struct Snapshot {
    std::vector<Workspace> workspaces;
    std::vector<Channel> channels;
    std::vector<Category> categories;
    std::vector<Message> messages;
    MessageLists inbox;
    std::vector<Person> people;
    std::vector<Person> participants;
};

// The order matters: s.channels must be read before unread counts, inbox, rosters and
// participants, which all take it. The full message list is read for channel 0 only.
Snapshot read_snapshot(ChannelCache& cache, const Document& doc) {
    Snapshot s;
    s.workspaces = read_workspaces(doc);
    s.channels = read_channels(doc);
    // Unread counts are written into s.channels in place, for "u_me".
    fill_unread_counts(cache, doc, s.channels, "u_me");
    s.categories = read_categories(doc);
    // The list is read through the cache, so with a warm cache and no change in channel 0 it need
    // not be read again.
    s.messages = cache.messages(doc, channel_id(0))->messages;
    s.inbox = inbox_messages(cache, doc, s.channels);
    s.people = read_people(doc);
    auto rosters = voice_rosters(doc, s.channels, workspace_id(0));
    // This mirrors the seeded local person, so participants sees the same user the document holds.
    Person local{"u_me", "Me", "ME", 0, PersonStatus::Online, false};
    s.participants = participants(cache, doc, s.channels, workspace_id(0), local, {}, rosters);
    return s;
}

// Sends rotate over channels by n % channels. For example, n = 1,000,005 with 10 channels goes to
// c_5. Each benchmark's static counter starts far from the others (0, 1,000,000, 2,000,000), which
// keeps the "m_bench_" ids distinct on the shared document.
ChatAction new_message(int channels, std::int64_t n) {
    return ChatAction{ChatAction::SendMessage{channel_id(static_cast<int>(n % channels)),
                                              "m_bench_" + std::to_string(n),
                                              "u_me",
                                              1,
                                              "a new message for the team",
                                              {},
                                              {},
                                              {},
                                              {}}};
}

// The first refresh of a session: nothing read yet, every channel's list is read in full.
void BM_snapshot_read_cold(benchmark::State& state) {
    const Document& doc = workspace(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    for (auto _ : state) {
        // A new cache is made every iteration, so each read starts with nothing cached.
        ChannelCache cache;
        Snapshot s = read_snapshot(cache, doc);
        benchmark::DoNotOptimize(s);
    }
}

// The refresh after a message arrived in one channel (a different channel each time, the
// selected one included): that channel's list is read again, the others' readings stay.
void BM_snapshot_read_after_send(benchmark::State& state) {
    int channels = static_cast<int>(state.range(0));
    Document& doc = workspace(channels, static_cast<int>(state.range(1)));
    ChannelCache cache;
    // The send uses a separate cache, so only read_snapshot refreshes `cache`, as happens between
    // two refreshes in the application.
    ChannelCache sender;
    (void)read_snapshot(cache, doc);
    // This is static so ids keep rising across both sizes and any repetitions, and never reuse an
    // id already in the shared document.
    static std::int64_t n = 1'000'000;
    for (auto _ : state) {
        // The send and commit are untimed; only the refresh that follows is measured.
        state.PauseTiming();
        MUST(apply_chat_action(doc, new_message(channels, n++), sender));
        doc.commit();
        state.ResumeTiming();
        Snapshot s = read_snapshot(cache, doc);
        benchmark::DoNotOptimize(s);
    }
}

// The cache is warmed once and the document never changes, so every timed read finds all readings
// current.
void BM_snapshot_read_unchanged(benchmark::State& state) {
    const Document& doc = workspace(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    ChannelCache cache;
    (void)read_snapshot(cache, doc);
    for (auto _ : state) {
        Snapshot s = read_snapshot(cache, doc);
        benchmark::DoNotOptimize(s);
    }
}

// A send as the application applies it: the registry keeps one cache across actions, so the
// id check re-reads only the lists changed since the last send.
void BM_send_message(benchmark::State& state) {
    int channels = static_cast<int>(state.range(0));
    Document& doc = workspace(channels, static_cast<int>(state.range(1)));
    ChannelCache cache;
    static std::int64_t n = 0;
    // One untimed send first fills the cache, so the timed loop measures only the incremental id
    // check.
    MUST(apply_chat_action(doc, new_message(channels, n++), cache));
    for (auto _ : state) {
        MUST(apply_chat_action(doc, new_message(channels, n++), cache));
        // Here the commit is inside the timing, unlike BM_snapshot_read_after_send.
        doc.commit();
    }
}

// The same without a cache: the id check reads every message's id.
void BM_send_message_uncached(benchmark::State& state) {
    int channels = static_cast<int>(state.range(0));
    Document& doc = workspace(channels, static_cast<int>(state.range(1)));
    static std::int64_t n = 2'000'000;
    for (auto _ : state) {
        MUST(apply_chat_action(doc, new_message(channels, n++)));
        doc.commit();
    }
}

// The snapshot is read once, outside the loop; only catalog building is timed. SearchSnapshot
// takes five of the seven parts, leaving out channel 0's messages and the participants.
void BM_search_build(benchmark::State& state) {
    const Document& doc = workspace(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    ChannelCache cache;
    Snapshot s = read_snapshot(cache, doc);
    SearchSnapshot snapshot{s.workspaces, s.channels, s.categories, s.inbox, s.people};
    for (auto _ : state) {
        auto catalog = build_search_catalog(snapshot);
        benchmark::DoNotOptimize(catalog);
    }
}

void BM_search_query(benchmark::State& state) {
    const Document& doc = workspace(static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
    ChannelCache cache;
    Snapshot s = read_snapshot(cache, doc);
    ChatSearchProvider provider(SearchSnapshot{s.workspaces, s.channels, s.categories, s.inbox, s.people},
                                nullptr);
    // The queries are a misspelling, a prefix of "release", two words from the list and a channel
    // name. "channel-42" exists only in the 100-channel size.
    const char* queries[] = {"genral", "relea", "deploy review", "channel-42"};
    size_t i = 0;
    // The queries rotate in turn, with 50 passed as the result limit.
    for (auto _ : state) benchmark::DoNotOptimize(provider.search(queries[i++ % 4], 50));
}

// The two sizes are 10 channels × 100 messages (1,000 messages) and 100 × 1,000 (100,000
// messages).
#define SIZES ->Args({10, 100})->Args({100, 1000})->Unit(benchmark::kMillisecond)
BENCHMARK(BM_snapshot_read_cold) SIZES;
BENCHMARK(BM_snapshot_read_after_send) SIZES;
BENCHMARK(BM_snapshot_read_unchanged) SIZES;
BENCHMARK(BM_send_message) SIZES;
BENCHMARK(BM_send_message_uncached) SIZES;
BENCHMARK(BM_search_build) SIZES;
BENCHMARK(BM_search_query) SIZES;

}  // namespace

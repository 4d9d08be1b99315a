// A whole frame of ChatApp: sync with the document, layout, draw into a 1280×800 canvas
// (1280×800 logical pixels: 2560×1600 device pixels at scale 2).
// "changed" frames follow a document change (a reaction toggled), so the snapshot is read
// again; "unchanged" frames find the document as it was.

#include <benchmark/benchmark.h>

#include <orvu_ui/action_host.hpp>

#include "apps/chat/app/chat_app.hpp"
#include "apps/chat/app/shot_renderer.hpp"
#include "apps/chat/doc/apply_action.hpp"
#include "apps/chat/doc/doc_access.hpp"
#include "apps/chat/doc/record_writers.hpp"
#include "apps/chat/doc/seeds.hpp"

namespace {

namespace oc = orvu::chat;

// One scenario's document, action registry, host and app, kept together so that frames and changes
// act on the same state; channel and message name the reaction target, and reacted says whether
// the next change adds or removes it.
struct Bench {
    explicit Bench(double scale = 1)
        : frame(orvu_ui::ShotFrame::create(1280, 800, orvu_ui::Theme::dark(), scale).release_value()) {}
    automerge::Document doc;
    orvu_actions::ActionRegistry registry;
    std::unique_ptr<orvu_ui::ActionHost> host;
    std::unique_ptr<chat::ChatApp> app;
    orvu_ui::ShotFrame frame;
    std::string channel;
    std::string message;
    bool reacted = false;

    // The reaction target is read only after two frames have synced the app; messages.back() needs
    // the snapshot to hold at least one message.
    void start() {
        (void)chat::register_chat_actions(registry);
        host = std::make_unique<orvu_ui::ActionHost>(registry, doc,
                                                     orvu_actions::ActionContext{"b", "b", "", "", ""});
        app = chat::stage_scenario("compact");
        frame_once();
        frame_once();
        channel = app->view().selected_channel;
        message = app->snapshot().messages.back().id;
    }

    void frame_once() {
        // Each frame syncs the app against doc through host, then lays out and draws; the results
        // of layout and draw are thrown away, since only the time counts.
        orvu_ui::SyncContext sync{orvu_ui::Clock::now(), &doc, nullptr, host.get()};
        app->sync(sync);
        (void)frame.layout(*app);
        (void)frame.draw(*app);
    }

    void change() {
        // The same emoji by the same user on the same message is added, then removed, so two
        // changes in a row leave the reactions as they were and repeated iterations never pile
        // reactions onto the message.
        oc::ChatAction action =
            reacted ? oc::ChatAction{oc::ChatAction::RemoveReaction{channel, message, "👍", "u_x"}}
                    : oc::ChatAction{oc::ChatAction::AddReaction{channel, message, "👍", "u_x"}};
        reacted = !reacted;
        (void)host->dispatch(oc::encode_chat_action(action));
    }
};

// 100 channels of 1,000 messages each, in one workspace. Each channel is written in a fork
// of the base and merged in, since inserting checks the id against every message so far.
void fill_large(automerge::Document& doc) {
    (void)oc::ensure_root_containers(doc);
    oc::put_bool(doc, automerge::ObjId::root(), oc::root_key::seeded, true);
    (void)oc::put_workspace(doc, "ws_big", "Big Team", "BT", 2, 0);
    (void)oc::put_category(doc, "cat_big", "ws_big", "Channels", 0);
    for (int p = 0; p < 20; ++p)
        (void)oc::put_person(doc, "u_" + std::to_string(p), "Person " + std::to_string(p),
                             "P" + std::to_string(p % 10), p % 8, oc::PersonStatus::Online);
    // Committed before forking, so every fork shares these changes and merging a part brings in
    // only its own channel and messages.
    doc.commit();
    automerge::Document base = doc.fork();
    for (int c = 0; c < 100; ++c) {
        // Forked from base, not from doc, so each part starts without the channels merged so far
        // and its inserts see only its own channel's messages.
        automerge::Document part = base.fork();
        std::string id = "c_" + std::to_string(c);
        (void)oc::put_channel(part, id, "ws_big", "cat_big", "channel-" + std::to_string(c),
                              "Topic of the channel", oc::ChannelKind::Text, static_cast<uint32_t>(c));
        for (int m = 0; m < 1000; ++m) {
            oc::Message message{};
            message.id = "m_" + std::to_string(c) + "_" + std::to_string(m);
            message.channel = id;
            // Authors rotate over the 20 people: channel 3, message 2 gives (2·7+3) % 20 = 17, so
            // "u_17".
            message.author = "u_" + std::to_string((m * 7 + c) % 20);
            // Messages are 120 apart, so message 999 lies 119,880 after message 0 in the same
            // channel.
            message.ts = 1782400000 + m * 120;
            message.text =
                "Message " + std::to_string(m) +
                " about the release plan, with enough words to wrap onto a second line in a narrow column.";
            (void)oc::insert_message(part, id, message);
        }
        // The part's inserts must be committed before the merge, or they would not be part of what
        // doc takes in.
        part.commit();
        (void)doc.merge(part);
    }
}

// The Bench lives on the heap for the rest of the process, so every benchmark that asks for the
// same accessor shares one document and one reacted flag.
Bench* make_demo(double scale) {
    auto* b = new Bench(scale);
    (void)oc::seed_demo(b->doc);
    b->doc.commit();
    b->start();
    return b;
}

Bench* make_large(double scale) {
    auto* b = new Bench(scale);
    fill_large(b->doc);
    b->start();
    return b;
}

// A function-local static is built on the first call, so the costly seeding and the two warm-up
// frames run before any timing loop; the four accessors build four separate Benches, at scale 1 or
// 2.
Bench& demo() {
    static Bench* bench = make_demo(1);
    return *bench;
}
Bench& large() {
    static Bench* bench = make_large(1);
    return *bench;
}
Bench& demo_2x() {
    static Bench* bench = make_demo(2);
    return *bench;
}
Bench& large_2x() {
    static Bench* bench = make_large(2);
    return *bench;
}

// No change happens between frames, so sync finds the document as the previous frame left it.
void BM_frame_demo_unchanged(benchmark::State& state) {
    Bench& b = demo();
    for (auto _ : state) b.frame_once();
}
// Each iteration times the dispatch of the toggled reaction as well as the frame that follows it.
void BM_frame_demo_after_change(benchmark::State& state) {
    Bench& b = demo();
    for (auto _ : state) {
        b.change();
        b.frame_once();
    }
}
void BM_frame_large_unchanged(benchmark::State& state) {
    Bench& b = large();
    for (auto _ : state) b.frame_once();
}
void BM_frame_large_after_change(benchmark::State& state) {
    Bench& b = large();
    for (auto _ : state) {
        b.change();
        b.frame_once();
    }
}

// The same frames on a 2× screen: four times the pixels, the same layout.
void BM_frame_demo_unchanged_scale2(benchmark::State& state) {
    Bench& b = demo_2x();
    for (auto _ : state) b.frame_once();
}
void BM_frame_demo_after_change_scale2(benchmark::State& state) {
    Bench& b = demo_2x();
    for (auto _ : state) {
        b.change();
        b.frame_once();
    }
}
void BM_frame_large_after_change_scale2(benchmark::State& state) {
    Bench& b = large_2x();
    for (auto _ : state) {
        b.change();
        b.frame_once();
    }
}

BENCHMARK(BM_frame_demo_unchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_frame_demo_after_change)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_frame_large_unchanged)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_frame_large_after_change)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_frame_demo_unchanged_scale2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_frame_demo_after_change_scale2)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_frame_large_after_change_scale2)->Unit(benchmark::kMillisecond);

}  // namespace

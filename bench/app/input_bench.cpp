// Input latency measured in-process: an event injected into ChatApp, then the next whole
// frame (sync, layout, draw into a 1280×800 canvas). Key presses type into the composer
// (alternately a character and Backspace, so the draft keeps its length); Enter sends a
// message and the frame shows it at the bottom of the list.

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

struct Bench {
    automerge::Document doc;
    orvu_actions::ActionRegistry registry;
    std::unique_ptr<orvu_ui::ActionHost> host;
    std::unique_ptr<chat::ChatApp> app;
    orvu_ui::ShotFrame frame = orvu_ui::ShotFrame::create(1280, 800, orvu_ui::Theme::dark()).release_value();
    bool typed = false;

    void start() {
        (void)chat::register_chat_actions(registry);
        host = std::make_unique<orvu_ui::ActionHost>(registry, doc,
                                                     orvu_actions::ActionContext{"b", "b", "", "", ""});
        app = chat::stage_scenario("compact");
        frame_once();
        frame_once();
    }
    void frame_once() {
        orvu_ui::SyncContext sync{orvu_ui::Clock::now(), &doc, nullptr, host.get()};
        app->sync(sync);
        (void)frame.layout(*app);
        (void)frame.draw(*app);
    }
    bool event(const orvu_ui::Event& e) {
        return app->handle_event(e, orvu_ui::EventContext{1, orvu_ui::Clock::now(), host.get()});
    }
    // One key press and the frame that shows it.
    void key_and_frame() {
        if (typed)
            event(orvu_ui::KeyEvent{orvu_ui::Key::Backspace, true, false, {}, {}});
        else
            event(orvu_ui::TextInputEvent{"a"});
        typed = !typed;
        frame_once();
    }
    // A short message typed (not timed by the caller), then Enter and the frame.
    void type_message() {
        for (char c : std::string("Ship it today")) event(orvu_ui::TextInputEvent{std::string(1, c)});
    }
    void enter_and_frame() {
        event(orvu_ui::KeyEvent{orvu_ui::Key::Enter, true, false, {}, {}});
        frame_once();
    }
    // The palette open with a misspelt query every message nearly matches; then each key
    // alternately adds a letter and removes it, and the palette ranks its list again.
    void open_palette(std::string_view query) {
        event(orvu_ui::KeyEvent{orvu_ui::Key::Character, true, false, {false, true, false, false}, "k"});
        for (char c : query) event(orvu_ui::TextInputEvent{std::string(1, c)});
        frame_once();
    }
    void palette_key() {
        if (typed)
            event(orvu_ui::KeyEvent{orvu_ui::Key::Backspace, true, false, {}, {}});
        else
            event(orvu_ui::TextInputEvent{"n"});
        typed = !typed;
    }
    void set_draft(size_t chars) {
        std::string text;
        while (text.size() < chars) text += "words in a long draft ";
        text.resize(chars);
        app->flush_drafts();  // typing that still waits would win over the draft set here
        (void)oc::set_draft(doc, app->view().selected_channel, text);
        doc.commit();
        frame_once();
        app->view().composer.set_caret(text.size());
    }
};

void fill_large(automerge::Document& doc) {
    (void)oc::ensure_root_containers(doc);
    oc::put_bool(doc, automerge::ObjId::root(), oc::root_key::seeded, true);
    (void)oc::put_workspace(doc, "ws_big", "Big Team", "BT", 2, 0);
    (void)oc::put_category(doc, "cat_big", "ws_big", "Channels", 0);
    for (int p = 0; p < 20; ++p)
        (void)oc::put_person(doc, "u_" + std::to_string(p), "Person " + std::to_string(p),
                             "P" + std::to_string(p % 10), p % 8, oc::PersonStatus::Online);
    doc.commit();
    automerge::Document base = doc.fork();
    for (int c = 0; c < 100; ++c) {
        automerge::Document part = base.fork();
        std::string id = "c_" + std::to_string(c);
        (void)oc::put_channel(part, id, "ws_big", "cat_big", "channel-" + std::to_string(c),
                              "Topic of the channel", oc::ChannelKind::Text, static_cast<uint32_t>(c));
        for (int m = 0; m < 1000; ++m) {
            oc::Message message{};
            message.id = "m_" + std::to_string(c) + "_" + std::to_string(m);
            message.channel = id;
            message.author = "u_" + std::to_string((m * 7 + c) % 20);
            message.ts = 1782400000 + m * 120;
            message.text =
                "Message " + std::to_string(m) +
                " about the release plan, with enough words to wrap onto a second line in a narrow column.";
            (void)oc::insert_message(part, id, message);
        }
        part.commit();
        (void)doc.merge(part);
    }
}

Bench& demo() {
    static Bench* bench = [] {
        auto* b = new Bench();
        (void)oc::seed_demo(b->doc);
        b->doc.commit();
        b->start();
        return b;
    }();
    return *bench;
}

Bench& large() {
    static Bench* bench = [] {
        auto* b = new Bench();
        fill_large(b->doc);
        b->start();
        return b;
    }();
    return *bench;
}

void BM_key_to_frame_demo(benchmark::State& state) {
    Bench& b = demo();
    for (auto _ : state) b.key_and_frame();
}
void BM_key_to_frame_large(benchmark::State& state) {
    Bench& b = large();
    for (auto _ : state) b.key_and_frame();
}
void BM_enter_to_frame_demo(benchmark::State& state) {
    Bench& b = demo();
    for (auto _ : state) {
        state.PauseTiming();
        b.type_message();
        state.ResumeTiming();
        b.enter_and_frame();
    }
}
void BM_enter_to_frame_large(benchmark::State& state) {
    Bench& b = large();
    for (auto _ : state) {
        state.PauseTiming();
        b.type_message();
        state.ResumeTiming();
        b.enter_and_frame();
    }
}
void BM_key_to_frame_long_draft(benchmark::State& state) {
    Bench& b = demo();
    b.set_draft(static_cast<size_t>(state.range(0)));
    for (auto _ : state) b.key_and_frame();
    // What the frames showed: the draft's length, and the caret's line inside the composer.
    state.counters["draft_bytes"] = static_cast<double>(b.app->view().composer.text().size());
    state.counters["composer_scrolled_px"] = b.app->view().composer_scroll;
    b.set_draft(0);
}

Bench& palette_demo() {
    static Bench* bench = [] {
        auto* b = new Bench();
        (void)oc::seed_demo(b->doc);
        b->doc.commit();
        b->start();
        b->open_palette("desgn cri");
        return b;
    }();
    return *bench;
}

Bench& palette_large() {
    static Bench* bench = [] {
        auto* b = new Bench();
        fill_large(b->doc);
        b->start();
        b->open_palette("relese pla");
        return b;
    }();
    return *bench;
}

// A query that names one conversation among the hundred.
Bench& palette_large_named() {
    static Bench* bench = [] {
        auto* b = new Bench();
        fill_large(b->doc);
        b->start();
        b->open_palette("chanel-4");
        return b;
    }();
    return *bench;
}

// The palette's work for one key: the field, then ranking the actions and the results.
void BM_palette_key_demo(benchmark::State& state) {
    Bench& b = palette_demo();
    for (auto _ : state) b.palette_key();
}
void BM_palette_key_large(benchmark::State& state) {
    Bench& b = palette_large();
    for (auto _ : state) b.palette_key();
}
void BM_palette_key_large_named(benchmark::State& state) {
    Bench& b = palette_large_named();
    for (auto _ : state) b.palette_key();
}
// The same and the whole frame that shows the new list.
void BM_palette_key_to_frame_large(benchmark::State& state) {
    Bench& b = palette_large();
    for (auto _ : state) {
        b.palette_key();
        b.frame_once();
    }
}

BENCHMARK(BM_key_to_frame_demo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_palette_key_demo)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_palette_key_large)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_palette_key_large_named)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_palette_key_to_frame_large)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_enter_to_frame_demo)->Unit(benchmark::kMillisecond)->Iterations(200);
BENCHMARK(BM_key_to_frame_long_draft)->Unit(benchmark::kMillisecond)->Arg(2500)->Arg(5000)->Arg(10000);
BENCHMARK(BM_key_to_frame_large)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_enter_to_frame_large)->Unit(benchmark::kMillisecond)->Iterations(200);

}  // namespace

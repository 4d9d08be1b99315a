// Frames with the call surfaces at 1280×800: the expanded overlay of a four-person call
// (grid), the attached floating card, and the detached card following the pointer (each
// iteration moves it and draws the window and the card; "max_ms" is the slowest frame).

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>

#include <orvu_ui/action_host.hpp>

#include "apps/chat/app/chat_app.hpp"
#include "apps/chat/app/shot_renderer.hpp"
#include "apps/chat/doc/seeds.hpp"

namespace {

struct CallFrame {
    explicit CallFrame(const std::string& scenario)
        : frame(orvu_ui::ShotFrame::create(1280, 800, orvu_ui::Theme::dark(), 1).release_value()) {
        (void)chat::register_chat_actions(registry);
        host = std::make_unique<orvu_ui::ActionHost>(registry, doc,
                                                     orvu_actions::ActionContext{"b", "b", "", "", ""});
        app = chat::stage_scenario(scenario);
        once();
        if (scenario.starts_with("floating-call")) app->stage_floating_scenario(scenario);
        once();
    }
    void once() {
        orvu_ui::SyncContext sync{orvu_ui::Clock::now(), &doc, nullptr, host.get()};
        app->sync(sync);
        (void)frame.layout(*app);
        (void)frame.draw(*app);
        (void)frame.draw_floating_surfaces(*app);
    }
    automerge::Document doc;
    orvu_actions::ActionRegistry registry;
    std::unique_ptr<orvu_ui::ActionHost> host;
    std::unique_ptr<chat::ChatApp> app;
    orvu_ui::ShotFrame frame;
};

void run_frames(benchmark::State& state, const std::string& scenario) {
    CallFrame f(scenario);
    if (!f.app->view().call.in_call) state.SkipWithError("not in a call");
    for (auto _ : state) f.once();
}

void BM_OverlayFourPersonGrid(benchmark::State& state) {
    run_frames(state, "call");
}
BENCHMARK(BM_OverlayFourPersonGrid)->Unit(benchmark::kMillisecond);

void BM_AttachedFloatingCard(benchmark::State& state) {
    run_frames(state, "floating-call-attached");
}
BENCHMARK(BM_AttachedFloatingCard)->Unit(benchmark::kMillisecond);

void BM_DetachedCardFollowsThePointer(benchmark::State& state) {
    CallFrame f("floating-call");
    auto& placement = f.app->view().call.placement;
    orvu_ui::Rect video = f.app->call_video_rect();
    orvu_ui::Point grip{video.center().x, video.y0 - 20};
    placement.begin_drag(grip, f.app->view().bounds, f.app->view().bounds);
    if (placement.update_drag({1300, grip.y}, f.app->view().bounds, f.app->view().bounds) ||
        !placement.is_detached())
        state.SkipWithError("the card is not detached");
    double slowest = 0;
    int step = 0;
    for (auto _ : state) {
        auto start = std::chrono::steady_clock::now();
        // Along the desktop just past the window's right edge, as a hand drags it (over the
        // window it would be handed back).
        double dx = double(step++ % 200) * 3;
        placement.update_drag({1300 + dx, grip.y + dx / 4}, f.app->view().bounds, f.app->view().bounds);
        f.once();
        slowest = std::max(
            slowest,
            std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    state.counters["max_ms"] = slowest;
}
BENCHMARK(BM_DetachedCardFollowsThePointer)->Unit(benchmark::kMillisecond);

}  // namespace

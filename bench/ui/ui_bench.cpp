// Text and painting costs of the toolkit on one core.
//   BM_measure_line_100/cached     a 100-character line measured again (layout cache hit)
//   BM_measure_line_100/uncached   a different 100-character line every time (shaping)
//   BM_paint_frame/<scale>         a 1280×800 chat frame: background, 50 rounded cards,
//                                  200 text runs, 20 avatars, at paint scale 1 and 2

#include <benchmark/benchmark.h>

#include <string>

#include <orvu_ui.hpp>

namespace {

using namespace orvu_ui;

std::string line_100(uint64_t n) {
    std::string s = "Shipping the composer on the shared TextInput: real caret, selection and paste now #";
    s += std::to_string(n);
    while (s.size() < 100) s += 'x';
    s.resize(100);
    return s;
}

void BM_measure_line_100_cached(benchmark::State& state) {
    TextRenderer text;
    std::string line = line_100(0);
    (void)text.measure(line, 15);
    for (auto _ : state) benchmark::DoNotOptimize(text.measure(line, 15));
}
BENCHMARK(BM_measure_line_100_cached)->Name("BM_measure_line_100/cached");

void BM_measure_line_100_uncached(benchmark::State& state) {
    TextRenderer text;
    std::vector<std::string> lines;
    for (uint64_t i = 0; i < 100000; ++i) lines.push_back(line_100(i));
    size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(text.measure(lines[next], 15));
        if (++next == lines.size()) {
            next = 0;
            text.clear_cache();
        }
    }
}
BENCHMARK(BM_measure_line_100_uncached)->Name("BM_measure_line_100/uncached");

// The frame a busy channel view paints: rail, sidebar, message cards with names, times and
// bodies, avatars with presence.
void paint_frame(Painter& p, const Theme& theme, const std::vector<std::string>& bodies) {
    const auto& c = theme.colors;
    TextRenderer& text = p.text();
    p.clear(c.surface);
    p.fill_rect({0, 0, 68, 800}, c.rail);
    p.fill_rect({68, 0, 316, 800}, c.sidebar);
    surface::edge_on(p, theme, {68, 0, 316, 800}, Edge::Right);
    for (int i = 0; i < 50; ++i) {
        double x = 332 + (i % 2) * 470, y = 10 + (i / 2) * 31;
        surface::card(p, theme, Rect::from_size(x, y, 450, 27), 8, 0.35);
    }
    for (int i = 0; i < 200; ++i) {
        double x = 80 + (i % 4) * 300, y = 8 + (i / 4) * 15.8;
        text.draw_text(p, bodies[static_cast<size_t>(i) % bodies.size()], {x, y}, i % 3 == 0 ? 14.5 : 13,
                       c.text);
    }
    for (int i = 0; i < 20; ++i)
        Avatar::draw_at(p, theme, {34, 30 + i * 38.0}, 16, "AL", presence::user_color(theme, uint32_t(i)),
                        PresenceState::Online, c.rail);
}

void BM_paint_frame(benchmark::State& state) {
    double scale = static_cast<double>(state.range(0));
    Theme theme = Theme::dark();
    auto canvas = Canvas::create(static_cast<uint32_t>(1280 * scale), static_cast<uint32_t>(800 * scale));
    std::vector<std::string> bodies;
    for (int i = 0; i < 200; ++i) bodies.push_back("Message " + std::to_string(i) + " about the grid 👍");
    TextRenderer& text = TextRenderer::shared();
    {
        Painter warm(canvas.value(), scale, text);  // shape every run once: a steady frame hits the cache
        paint_frame(warm, theme, bodies);
    }
    for (auto _ : state) {
        Painter p(canvas.value(), scale, text);
        paint_frame(p, theme, bodies);
    }
    canvas.value().flush();
    benchmark::DoNotOptimize(canvas.value().pixels());
}
BENCHMARK(BM_paint_frame)->Arg(1)->Arg(2)->Unit(benchmark::kMillisecond);

}  // namespace

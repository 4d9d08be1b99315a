// Every scenario drawn at 1× and again at a higher paint scale lays out the same window: the
// hit regions are equal in logical pixels, and the sharper picture reduced to 1× matches the
// 1× picture but for antialiasing and glyph rasterising.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

#include "apps/chat/app/chat_launch.hpp"
#include "apps/chat/app/shot_renderer.hpp"

namespace {

namespace fs = std::filesystem;

struct TempDir {
    fs::path path = fs::temp_directory_path() / ("chat-scale-" + std::to_string(::getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

struct Drawn {
    std::unique_ptr<chat::ChatApp> app;
    std::shared_ptr<const orvu_ui::Image> picture;
};

Drawn draw(const std::string& scenario, const fs::path& out, double scale, uint32_t w = 1280,
           uint32_t h = 800) {
    orvu_ui::ShotRequest request;
    request.scenario = scenario;
    request.output = out;
    request.width = w;
    request.height = h;
    request.scale = scale;
    auto app = chat::render_scenario(request);
    EXPECT_FALSE(app.is_error()) << app.error().message;
    if (app.is_error()) return {};
    std::ifstream in(out, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto decoded = orvu_ui::decode_image(bytes);
    EXPECT_FALSE(decoded.is_error());
    return {app.release_value(), decoded.is_error() ? nullptr : decoded.release_value()};
}

uint32_t channel(uint32_t pixel, int shift) {
    return (pixel >> shift) & 0xff;
}

// How far a picture drawn at scale k, reduced to 1× by averaging the device pixels each
// logical pixel covers (weighted by the covered area), is from the 1× picture.
struct Difference {
    double mean = 0;       // mean of the largest channel difference, 0..255
    double far_share = 0;  // share of pixels whose largest channel differs by more than 96
};

Difference compare_reduced(const orvu_ui::Image& one, const orvu_ui::Image& big, double k) {
    Difference d;
    // Each logical column or row as the device pixels it overlaps, with their weights.
    auto spans = [k](uint32_t count, uint32_t limit) {
        std::vector<std::vector<std::pair<uint32_t, double>>> out(count);
        for (uint32_t i = 0; i < count; ++i) {
            double a = i * k, b = (i + 1) * k;
            for (auto p = static_cast<uint32_t>(std::floor(a)); p < limit && p < b; ++p) {
                double w = std::min(b, p + 1.0) - std::max(a, double(p));
                if (w > 1e-9) out[i].push_back({p, w});
            }
        }
        return out;
    };
    auto cols = spans(one.width(), big.width());
    auto rows = spans(one.height(), big.height());
    uint64_t far = 0;
    double sum = 0;
    for (uint32_t y = 0; y < one.height(); ++y)
        for (uint32_t x = 0; x < one.width(); ++x) {
            double worst = 0;
            for (int shift : {0, 8, 16}) {
                double total = 0, weight = 0;
                for (auto [py, wy] : rows[y])
                    for (auto [px, wx] : cols[x]) {
                        total += wy * wx * channel(big.pixels()[py * big.width() + px], shift);
                        weight += wy * wx;
                    }
                double base = channel(one.pixels()[y * one.width() + x], shift);
                worst = std::max(worst, std::abs(total / weight - base));
            }
            sum += worst;
            if (worst > 96) ++far;
        }
    double n = double(one.width()) * one.height();
    d.mean = sum / n;
    d.far_share = double(far) / n;
    return d;
}

// Same regions, same targets, same order: what a click reaches does not depend on the scale.
// Each app builds its own demo, and messages a scenario sends get fresh ids, so ids are
// compared as a one-to-one correspondence rather than as text.
void expect_same_regions(const chat::ChatApp& one, const chat::ChatApp& other) {
    const auto& a = one.hit_regions();
    const auto& b = other.hit_regions();
    ASSERT_EQ(a.size(), b.size());
    std::map<std::string, std::string> a_to_b, b_to_a;
    for (size_t i = 0; i < a.size(); ++i) {
        SCOPED_TRACE(i);
        auto other_target = b[i].target;
        other_target.id = a[i].target.id;
        EXPECT_EQ(a[i].target, other_target);
        auto [ab, new_a] = a_to_b.emplace(a[i].target.id, b[i].target.id);
        auto [ba, new_b] = b_to_a.emplace(b[i].target.id, a[i].target.id);
        EXPECT_EQ(ab->second, b[i].target.id) << "one id reaches two targets";
        EXPECT_EQ(ba->second, a[i].target.id) << "two ids reach one target";
        EXPECT_EQ(a[i].opaque, b[i].opaque);
        EXPECT_NEAR(a[i].rect.x0, b[i].rect.x0, 1e-9);
        EXPECT_NEAR(a[i].rect.y0, b[i].rect.y0, 1e-9);
        EXPECT_NEAR(a[i].rect.x1, b[i].rect.x1, 1e-9);
        EXPECT_NEAR(a[i].rect.y1, b[i].rect.y1, 1e-9);
    }
}

// Glyphs rasterised at another size and edges antialiased differently leave a small mean
// and a few far pixels; a layout that moves (a taller header, another mode) leaves whole
// rows of text and panels in other places.
constexpr double max_mean = 4.0;
constexpr double max_far_share = 0.01;

TEST(ScaleParity, EveryScenarioAtTwiceTheScaleReducesToTheSameWindow) {
    TempDir dir;
    for (const auto& name : chat::shot_scenario_names()) {
        SCOPED_TRACE(name);
        auto one = draw(name, dir.path / "one.png", 1);
        auto two = draw(name, dir.path / "two.png", 2);
        ASSERT_TRUE(one.picture && two.picture);
        EXPECT_EQ(two.picture->width(), 2560u);
        EXPECT_EQ(two.picture->height(), 1600u);
        EXPECT_EQ(one.app->view().narrow, two.app->view().narrow);
        EXPECT_EQ(one.app->view().medium, two.app->view().medium);
        expect_same_regions(*one.app, *two.app);
        auto d = compare_reduced(*one.picture, *two.picture, 2);
        EXPECT_LT(d.mean, max_mean);
        EXPECT_LT(d.far_share, max_far_share);
        std::printf("%-26s 2x: mean %.2f, far %.3f%%\n", name.c_str(), d.mean, 100 * d.far_share);
    }
}

TEST(ScaleParity, FractionalScalesLayOutTheSameWindow) {
    TempDir dir;
    for (const char* name : {"compact", "thread-narrow", "people", "context"}) {
        SCOPED_TRACE(name);
        auto one = draw(name, dir.path / "one.png", 1);
        ASSERT_TRUE(one.picture);
        for (double scale : {1.25, 1.5, 1.75}) {
            SCOPED_TRACE(scale);
            auto other = draw(name, dir.path / "other.png", scale);
            ASSERT_TRUE(other.picture);
            EXPECT_EQ(other.picture->width(), static_cast<uint32_t>(std::ceil(1280 * scale)));
            expect_same_regions(*one.app, *other.app);
            auto d = compare_reduced(*one.picture, *other.picture, scale);
            EXPECT_LT(d.mean, max_mean);
            EXPECT_LT(d.far_share, max_far_share);
            std::printf("%-26s %.2fx: mean %.2f, far %.3f%%\n", name, scale, d.mean, 100 * d.far_share);
        }
    }
}

TEST(ScaleParity, TheWideWindowAtTwiceTheScaleKeepsItsLogicalLengths) {
    TempDir dir;
    auto two = draw("collaboration", dir.path / "two.png", 2);
    ASSERT_TRUE(two.app);
    const auto& v = two.app->view();
    EXPECT_FALSE(v.medium);  // 1280 logical pixels are wide at any scale
    EXPECT_EQ(v.ui_scale, 2);
    const chat::HitRegion* composer = nullptr;
    const chat::HitRegion* members = nullptr;
    for (const auto& r : two.app->hit_regions()) {
        if (r.target.tag == chat::HitTag::FocusMain) composer = &r;
        if (r.target.tag == chat::HitTag::ToggleRightFlap && !members) members = &r;
    }
    ASSERT_TRUE(composer && members);
    // One line of draft: the composer is 76 logical pixels high and ends 12 above the bottom.
    EXPECT_NEAR(composer->rect.height(), 76, 0.5);
    EXPECT_NEAR(composer->rect.y1, 800 - 12, 0.5);
    // The header's buttons sit inside its 60 logical pixels.
    EXPECT_LT(members->rect.y1, 60);
}

}  // namespace

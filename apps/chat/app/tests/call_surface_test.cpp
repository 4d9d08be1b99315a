// The call surfaces: the expanded overlay and the floating card, from their layout rules to
// the screenshot scenarios' regions and pixels and the card's drag and hand-off.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "apps/chat/app/call_layout.hpp"
#include "apps/chat/app/shot_renderer.hpp"
#include "apps/chat/app/tests/input_harness.hpp"

namespace {

namespace fs = std::filesystem;
using chat::HitTag;
using orvu_ui::Color;
using orvu_ui::Point;
using orvu_ui::Rect;

// The directory name carries the process id, so concurrent test processes do not share it; it is
// removed with everything inside when the object goes out of scope.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("chat-call-shots-" + std::to_string(::getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

struct Shot {
    std::unique_ptr<chat::ChatApp> app;
    std::shared_ptr<const orvu_ui::Image> picture;
    double scale = 1;
    // The picture's colour at a logical point.
    [[nodiscard]] Color at(Point p) const {
        // Logical coordinates are multiplied by the render scale, so at scale 2 the point (10, 5)
        // reads pixel (20, 10); pixels are packed ARGB and unpacked here into red, green, blue and
        // alpha.
        auto x = uint32_t(p.x * scale), y = uint32_t(p.y * scale);
        uint32_t argb = picture->pixels()[size_t(y) * picture->width() + x];
        return {uint8_t(argb >> 16), uint8_t(argb >> 8), uint8_t(argb), uint8_t(argb >> 24)};
    }
};

// Renders a scenario at 1280 by 800 logical pixels to a PNG in dir, then reads that file back and
// decodes it, so the checks see what was written to disk.
Shot shoot(const std::string& scenario, const TempDir& dir, double scale = 1) {
    orvu_ui::ShotRequest request;
    request.scenario = scenario;
    request.output = dir.path / (scenario + ".png");
    request.width = 1280;
    request.height = 800;
    request.scale = scale;
    auto app = chat::render_scenario(request);
    EXPECT_FALSE(app.is_error()) << app.error().message;
    // On a render error the Shot comes back empty; callers assert on app and picture before using
    // it.
    if (app.is_error()) return {};
    std::ifstream in(request.output, std::ios::binary);
    std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), {}};
    auto decoded = orvu_ui::decode_image(bytes);
    EXPECT_FALSE(decoded.is_error());
    // A failed decode leaves picture null while keeping the app, so region checks could still run
    // but pixel checks cannot.
    return {app.release_value(), decoded.is_error() ? nullptr : decoded.release_value(), scale};
}

// The call controls with clickable regions, left to right then top to bottom.
std::vector<HitTag> call_controls(const chat::ChatApp& app) {
    // Only non-opaque regions whose tag lies between CallMute and CallLeave in HitTag's order are
    // taken as call controls.
    std::vector<const chat::HitRegion*> found;
    for (const auto& r : app.hit_regions())
        if (!r.opaque && r.target.tag >= HitTag::CallMute && r.target.tag <= HitTag::CallLeave)
            found.push_back(&r);
    // Sorts by top edge, then left edge; stable_sort keeps regions with the same top-left corner
    // in the order hit_regions gave them.
    std::stable_sort(found.begin(), found.end(), [](auto* a, auto* b) {
        return a->rect.y0 != b->rect.y0 ? a->rect.y0 < b->rect.y0 : a->rect.x0 < b->rect.x0;
    });
    std::vector<HitTag> tags;
    for (auto* r : found) tags.push_back(r->target.tag);
    return tags;
}

// Returns the first non-opaque region with the tag, or null if none is drawn.
const chat::HitRegion* region(const chat::ChatApp& app, HitTag tag) {
    for (const auto& r : app.hit_regions())
        if (!r.opaque && r.target.tag == tag) return &r;
    return nullptr;
}

// Alpha is ignored; each of red, green and blue may differ by at most the tolerance.
bool near(Color a, Color b, int tolerance = 24) {
    return std::abs(a.r - b.r) <= tolerance && std::abs(a.g - b.g) <= tolerance &&
           std::abs(a.b - b.b) <= tolerance;
}

// The stage is 1000 by 600 at offset (100, 50). The cases show a gap of 16: two tiles are 492 wide
// (2 × 492 + 16 = 1000) and the second starts at 508; three tiles make two rows of 292 (2 × 292 +
// 16 = 600), and the lone last tile is centred at (1000 − 492) / 2 = 254; five tiles make rows of
// three, each (1000 − 32) / 3 = 322.667 wide.
TEST(CallLayout, GridAndFeaturedStagesOfA1000By600Stage) {
    Rect stage{100, 50, 1100, 650};
    struct Case {
        size_t n;
        bool featured;
        size_t tiles;
        double w, h;
        double first_x_of_last;  // where the last tile starts, from the stage's left edge
    };
    // Featured: three tiles of 216 with a step of 228 span 672, so the first starts at (1000 −
    // 672) / 2 = 164 and the last at 164 + 2 × 228.
    const Case cases[] = {
        {1, false, 1, 1000, 600, 0},           {2, false, 2, 492, 600, 508}, {3, false, 3, 492, 292, 254},
        {5, false, 5, 322.667, 292, 508},  // the last row of two is centred: it starts at 169.33
        {3, true, 3, 216, 144, 164 + 2 * 228},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.n << (c.featured ? " featured" : " grid"));
        auto layout = chat::stage_layout(stage, c.n, c.featured);
        ASSERT_EQ(layout.tiles.size(), c.tiles);
        EXPECT_NEAR(layout.tiles[0].width(), c.w, 0.01);
        EXPECT_NEAR(layout.tiles[0].height(), c.h, 0.01);
        EXPECT_NEAR(layout.tiles.back().x0 - stage.x0, c.first_x_of_last, 0.01);
        if (c.featured) {
            EXPECT_NEAR(layout.featured_rect.height(), 442, 0.01);
            EXPECT_NEAR(layout.tiles[0].x0 - stage.x0, 164, 0.01);
        }
    }
    // Degenerate stages give no tiles rather than inverted ones.
    EXPECT_TRUE(chat::stage_layout({0, 0, 1, 600}, 3, false).tiles.empty());
    // A stage one unit wide, or 0.5 high, cannot hold a tile, and the layout must then return none
    // rather than tiles with negative size.
    EXPECT_TRUE(chat::stage_layout({0, 0, 600, 0.5}, 3, true).tiles.empty());
}

// Five buttons of 90 with a spacing of 8; the window must be 32 wider than the row, as 514 against
// 482 shows.
TEST(CallLayout, ControlBarWrapsIntoCentredRowsNeverNarrowerThan120) {
    orvu_ui::Spacing space;
    auto buttons = [] {
        std::vector<chat::BarButton> b(5);
        for (auto& x : b) x.width = 90;
        return b;
    };
    struct Case {
        double window_width;
        size_t rows;
    };
    // 5 × 90 + 4 × 8 = 482 fits a row of 482 (a window of 514); 90 + 8 + 90 = 188 does not fit 120.
    for (Case c : {Case{1280, 1}, Case{514, 1}, Case{513, 2}, Case{200, 5}, Case{20, 5}}) {
        SCOPED_TRACE(c.window_width);
        Rect window{0, 0, c.window_width, 600};
        auto bar = chat::layout_control_bar(buttons(), window, 32, space);
        EXPECT_EQ(bar.rows, c.rows);
        EXPECT_EQ(bar.rect.y1, 600 - 18);
        // Height is 12 of padding above and below, 32 per row and 8 between rows: for two rows 24
        // + 64 + 8 = 96.
        EXPECT_NEAR(bar.rect.height(), 2 * 12 + double(c.rows) * 32 + double(c.rows - 1) * 8, 1e-9);
        // Every row is centred on the window.
        for (const auto& b : bar.buttons) EXPECT_GE(b.rect.y0, bar.rect.y0);
        double first_row_left = bar.buttons.front().rect.x0;
        double first_row_right = 0;
        for (const auto& b : bar.buttons)
            if (b.rect.y0 == bar.buttons.front().rect.y0) first_row_right = b.rect.x1;
        // Centring is checked on the first row only, from its first button's left edge to the
        // right edge of the last button on the same y.
        EXPECT_NEAR((first_row_left + first_row_right) / 2, c.window_width / 2, 1e-9);
    }
}

// The card is 400 high with a spacing of 8; buttons sit 34 above its bottom edge and end 12 short
// of its right edge.
TEST(CallLayout, CardButtonsByWidth) {
    chat::LocalCallState call;
    call.muted = true;
    struct Case {
        double card_width;
        std::vector<std::string> labels;
    };
    const Case cases[] = {
        {344, {"Unmute", "Deafen", "Expand", "Leave"}},
        {299, {"Unmute", "Deafen", "Leave"}},  // no Expand on a narrow card
        {160, {"🔇", "🎧", "✕"}},                // icons when a button is narrower than 58
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.card_width);
        // A narrower card first drops Expand, then switches to icons once a button would be
        // narrower than 58; Leave stays last and is drawn as danger.
        auto b = chat::card_buttons(call, {0, 0, c.card_width, 400}, 8);
        std::vector<std::string> labels;
        for (const auto& x : b) labels.push_back(x.label);
        EXPECT_EQ(labels, c.labels);
        EXPECT_TRUE(b.front().active);  // muted
        EXPECT_TRUE(b.back().danger);
        EXPECT_EQ(b.front().rect.y0, 400 - 34);
        EXPECT_NEAR(b.back().rect.x1, c.card_width - 12, 1e-9);
    }
}

TEST(CallLayout, RosterLineNamesThePeerToPeerPathAndTheArrow) {
    // Media always flows between the participants directly, however many there are.
    EXPECT_EQ(chat::card_roster_line(true, 1), "▾ 1 in call · peer-to-peer");
    EXPECT_EQ(chat::card_roster_line(false, 1), "▸ 1 in call · peer-to-peer");
    EXPECT_EQ(chat::card_roster_line(true, 6), "▾ 6 in call · peer-to-peer");
    EXPECT_EQ(chat::card_roster_line(true, 13), "▸ 13 in call · peer-to-peer");  // too many to open
}

// The local user is listed first from the local call state, and the document's own entry for that
// user is skipped so it does not appear twice.
TEST(CallLayout, RosterPutsTheLocalUserFirstAndFindsThePresenter) {
    chat::LocalCallState call;
    call.muted = true;
    std::vector<orvu::chat::VoiceParticipant> doc{
        {"u_a", {}, true, true, false, false, false},    // talking but muted: not live
        {"u_me", {}, true, false, false, false, false},  // the local entry is not repeated
        {"u_b", {}, true, false, false, true, true},
    };
    auto rows = chat::call_roster(call, "u_me", doc);
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[0].user, "u_me");
    // The local user is muted, so it is not live; u_a is talking but muted, so it is not live
    // either.
    EXPECT_FALSE(rows[0].live);
    EXPECT_FALSE(rows[1].live);
    EXPECT_TRUE(rows[2].live && rows[2].audio_only && rows[2].sharing);
    // Presenter choice: the local user while the local state is sharing, otherwise a participant
    // whose entry is sharing, and nullopt when nobody is.
    EXPECT_EQ(chat::call_presenter(call, "u_me", doc), "u_b");
    call.sharing = true;
    EXPECT_EQ(chat::call_presenter(call, "u_me", doc), "u_me");
    call.sharing = false;
    doc[2].sharing = false;
    EXPECT_EQ(chat::call_presenter(call, "u_me", doc), std::nullopt);
}

// Whatever colour comes back must reach a contrast ratio of at least 4.5 against the background,
// including grey on a nearly equal grey.
TEST(CallLayout, ChipTextReachesReadableContrast) {
    using orvu_ui::color::contrast_ratio;
    const Color text = Color::rgb(0xe6e8ee);
    struct Case {
        Color colour, background;
    };
    for (Case c :
         {Case{Color::rgb(0xd04040), Color::rgb(0x202020)}, Case{Color::rgb(0xff6060), Color::rgb(0xe0e0e0)},
          Case{Color::rgb(0x808080), Color::rgb(0x777777)}}) {
        Color out = chat::readable_chip_text(c.colour, c.background, text);
        EXPECT_GE(contrast_ratio(out, c.background), 4.5);
    }
    // A colour that already reads is left alone.
    EXPECT_EQ(chat::readable_chip_text(Color::white(), Color::black(), text), Color::white());
}

// The suffix after the last dash is read as a count from 0 to 65535; a leading plus is allowed,
// while an empty suffix, trailing letters, a minus sign, 65536 and a name with no suffix give
// nullopt.
TEST(CallLayout, CollapseScenarioNames) {
    struct Case {
        const char* name;
        std::optional<unsigned> amount;
    };
    for (Case c :
         {Case{"floating-call-collapse-250", 250u}, Case{"floating-call-collapse-+7", 7u},
          Case{"floating-call-collapse-65535", 65535u}, Case{"floating-call-collapse-65536", std::nullopt},
          Case{"floating-call-collapse-", std::nullopt}, Case{"floating-call-collapse-1x", std::nullopt},
          Case{"floating-call-collapse--1", std::nullopt}, Case{"floating-call", std::nullopt}}) {
        EXPECT_EQ(chat::collapse_amount(c.name), c.amount) << c.name;
    }
}

// What each call scenario shows, read back from its regions and its picture.
TEST(CallScenarios, FactsOfEachCallScenario) {
    TempDir dir;
    const std::vector<HitTag> overlay_buttons{HitTag::CallMute, HitTag::CallDeafen, HitTag::CallAudioOnly,
                                              HitTag::CallExpand, HitTag::CallLeave};
    const std::vector<HitTag> card_buttons{HitTag::CallMute, HitTag::CallDeafen, HitTag::CallExpand,
                                           HitTag::CallLeave};
    struct Case {
        const char* name;
        bool overlay;
        bool detached;         // drawn as a desktop surface
        bool handoff_pending;  // on its way back to the window
    };
    const Case cases[] = {
        {"call", true, false, false},
        {"share", true, false, false},
        {"collaboration", false, false, false},
        {"floating-call-attached", false, false, false},
        {"floating-call", false, true, false},
        {"floating-call-hover", false, true, false},
        {"floating-call-returning", false, false, true},
        {"floating-call-returned", false, false, false},
    };
    // Every scenario is drawn at scale 1 and at scale 2, so pixel reads must map logical points
    // through the scale.
    for (double scale : {1.0, 2.0}) {
        for (const auto& c : cases) {
            SCOPED_TRACE(testing::Message() << c.name << " @" << scale);
            Shot shot = shoot(c.name, dir, scale);
            ASSERT_TRUE(shot.app && shot.picture);
            const auto& v = shot.app->view();
            const orvu_ui::Theme theme = orvu_ui::Theme::dark();
            ASSERT_TRUE(v.call.in_call);
            EXPECT_EQ(v.call.channel, "c_huddle");
            EXPECT_EQ(call_controls(*shot.app), c.overlay ? overlay_buttons : card_buttons);
            EXPECT_EQ(region(*shot.app, HitTag::CallDragHandle) != nullptr, !c.overlay);
            EXPECT_EQ(region(*shot.app, HitTag::CallParticipantsToggle) != nullptr, !c.overlay);
            if (c.overlay) {
                // The overlay covers the window: nothing under it takes a click.
                EXPECT_EQ(chat::hit_test(shot.app->hit_regions(), {300, 300}), nullptr);
                const auto* header_button = region(*shot.app, HitTag::StartCall);
                ASSERT_TRUE(header_button);
                EXPECT_EQ(chat::hit_test(shot.app->hit_regions(), header_button->rect.center()), nullptr);
                // The leave button is painted in the danger colour.
                Color leave = shot.at(region(*shot.app, HitTag::CallLeave)->rect.center());
                EXPECT_NE(leave, shot.at(region(*shot.app, HitTag::CallExpand)->rect.center()));
                continue;
            }
            // From here on only card scenarios are checked: where the card is placed, its size,
            // the host surface list and the pixels.
            const auto& pl = v.call.placement;
            EXPECT_EQ(pl.is_detached(), c.detached);
            EXPECT_EQ(pl.handoff_pending(), c.handoff_pending);
            Rect video = shot.app->call_video_rect();
            Rect card = shot.app->call_card_rect();
            EXPECT_TRUE(card.x0 >= 0 && card.y0 >= 0 && card.x1 <= 1280 && card.y1 <= 800);
            if (c.detached) {
                // Detached scenarios place the video at a fixed point, (760, 300).
                EXPECT_EQ(video.x0, 760);
                EXPECT_EQ(video.y0, 300);
            }
            EXPECT_NEAR(video.width(), 320, 1e-9);
            EXPECT_NEAR(video.height(), 184, 1e-9);
            // The participants list starts open: the card is tall enough for the roster grid.
            EXPECT_NEAR(card.height(), 40 + 184 + 156, 1e-9);
            // A surface is listed while the card is detached or on its way back to the window, and
            // none once it is attached.
            EXPECT_EQ(shot.app->floating_surfaces().size(), c.detached || c.handoff_pending ? 1u : 0u);
            EXPECT_EQ(v.hovered_control == HitTag::CallLeave, std::string(c.name) == "floating-call-hover");
            // The self view's ring is live (not muted) at its left edge, mid height.
            bool at_rest = !c.handoff_pending && std::string(c.name) != "floating-call-returned";
            if (at_rest) {
                EXPECT_TRUE(near(shot.at({video.x0 + 1, video.center().y}), theme.colors.live))
                    << "the live ring around the self view";
            }
            // The roster grid shows the three others: the first slot is Tova's avatar.
            Point slot = chat::roster_grid_slot(card, video, 0, chat::roster_grid_columns(card.width()));
            if (at_rest) {
                EXPECT_FALSE(near(shot.at(slot), theme.colors.panel, 8))
                    << "an avatar in the roster grid's first slot";
            }
        }
    }
}

TEST(CallScenarios, HoveredLeaveIsPaintedDifferently) {
    TempDir dir;
    Shot plain = shoot("floating-call", dir);
    Shot hover = shoot("floating-call-hover", dir);
    ASSERT_TRUE(plain.picture && hover.picture);
    const auto* leave = region(*hover.app, HitTag::CallLeave);
    ASSERT_TRUE(leave);
    // Sampled four units inside Leave's left edge, on its vertical centre line, at the same point
    // in both pictures.
    Point p{leave->rect.x0 + 4, leave->rect.center().y};
    EXPECT_NE(plain.at(p), hover.at(p));
}

// A demo harness in the call in c_huddle, with the overlay expanded or collapsed into the card,
// painted twice before it is returned.
chat::testing::InputHarness in_call(bool expanded) {
    auto h = chat::testing::InputHarness::demo();
    h.app->join_call("c_huddle");
    h.v().call.expanded = expanded;
    h.paint();
    h.paint();
    return h;
}

TEST(CallSurfaces, TheMediaNoticeShowsInEveryPresentation) {
    for (bool expanded : {true, false}) {
        SCOPED_TRACE(expanded ? "overlay" : "card");
        auto h = in_call(expanded);
        ASSERT_TRUE(h.v().call.in_call);
        auto& canvas = h.frame.frame.canvas();
        auto pixels = [&] {
            canvas.flush();
            auto* first = reinterpret_cast<const uint32_t*>(canvas.pixels());
            // Copies the whole buffer, with each row's full stride, so the before and after images
            // are compared pixel for pixel.
            return std::vector<uint32_t>(first, first + canvas.stride_bytes() / 4 * canvas.height_px());
        };
        auto before = pixels();
        h.v().call.media_notice = "Microphone unavailable: device busy";
        h.paint();
        auto after = pixels();
        // Only the notice changed the picture, and it is painted in the danger colour somewhere.
        size_t changed = 0, danger = 0;
        const Color d = orvu_ui::Theme::dark().colors.danger;
        for (size_t i = 0; i < after.size(); ++i) {
            if (before[i] == after[i]) continue;
            ++changed;
            // Pixels are ARGB; alpha is set to 255 because near ignores it anyway.
            Color c{uint8_t(after[i] >> 16), uint8_t(after[i] >> 8), uint8_t(after[i]), 255};
            if (near(c, d, 40)) ++danger;
        }
        // At least 50 pixels must change and more than five must lie within 40 of the danger
        // colour.
        EXPECT_GT(changed, 50u);
        EXPECT_GT(danger, 5u);
    }
}

TEST(CallSurfaces, CommandsFromTheOverlayAndTheCard) {
    auto h = in_call(true);
    h.click(HitTag::CallMute);
    EXPECT_TRUE(h.v().call.muted);
    h.click(HitTag::CallMute);
    EXPECT_FALSE(h.v().call.muted);
    h.click(HitTag::CallExpand);  // collapse into the card
    EXPECT_FALSE(h.v().call.expanded);
    ASSERT_TRUE(h.region(HitTag::CallDragHandle));
    // The roster line folds the participants list and the card shrinks with it.
    double tall = h.app->call_card_rect().height();
    h.click(HitTag::CallParticipantsToggle);
    EXPECT_FALSE(h.v().call.participants_open);
    // The card's height is animated, so time is moved on two seconds and painted before the 40
    // units it lost are measured.
    h.advance(std::chrono::seconds(2));
    h.paint();
    EXPECT_NEAR(tall - h.app->call_card_rect().height(), 40, 1e-6);
    h.click(HitTag::CallExpand);
    EXPECT_TRUE(h.v().call.expanded);
    h.click(HitTag::CallLeave);
    EXPECT_FALSE(h.v().call.in_call);
    EXPECT_EQ(h.region(HitTag::CallMute), nullptr);
}

// The call is drawn again with a read-only permission context; only collapsing and leaving may
// stay clickable.
TEST(CallSurfaces, RefusedMediaLeavesOnlyCollapseAndLeaveClickable) {
    auto h = in_call(true);
    auto permission = orvu_ui::PermissionContext::read_only();
    orvu_ui::PresenceCtx presence;
    auto& frame = h.frame.frame;
    orvu_ui::Painter painter(frame.canvas(), 1);
    const orvu_ui::Theme theme = orvu_ui::Theme::dark();
    orvu_ui::PaintContext ctx{painter, orvu_ui::TextRenderer::shared(), theme, 1, h.now};
    h.app->draw_with_contexts(ctx, permission, presence);
    EXPECT_EQ(call_controls(*h.app), (std::vector<HitTag>{HitTag::CallExpand, HitTag::CallLeave}));
}

// A fresh LocalCallState starts with the list open; the harness then folds it to show that a
// staged scenario starts from that same open state.
TEST(CallSurfaces, ACallResetOpensTheParticipantsListAgain) {
    chat::LocalCallState fresh;
    EXPECT_TRUE(fresh.participants_open);
    auto h = in_call(false);
    h.click(HitTag::CallParticipantsToggle);
    ASSERT_FALSE(h.v().call.participants_open);
    // The screenshot staging's reset and a fresh state agree: the list is open.
    auto staged = chat::stage_scenario("compact");
    EXPECT_TRUE(staged->view().call.participants_open);
    EXPECT_FALSE(staged->view().call.in_call);
}

// Pressing on the drag handle starts a drag and asks for animation frames; moving by (−300, −100)
// and releasing must move the video by exactly that much.
TEST(CallSurfaces, DraggingTheCardInsideTheWindowMovesItAndKeepsItInside) {
    auto h = in_call(false);
    Rect before = h.app->call_video_rect();
    Point grip = h.center_of(HitTag::CallDragHandle);
    h.pointer(orvu_ui::PointerEvent::Kind::Press, grip);
    EXPECT_TRUE(h.v().call.placement.drag_active());
    EXPECT_TRUE(h.app->needs_animation_frame());
    h.pointer(orvu_ui::PointerEvent::Kind::Move, {grip.x - 300, grip.y - 100});
    h.pointer(orvu_ui::PointerEvent::Kind::Release, {grip.x - 300, grip.y - 100});
    EXPECT_FALSE(h.v().call.placement.drag_active());
    Rect after = h.app->call_video_rect();
    EXPECT_NEAR(after.x0, before.x0 - 300, 1e-6);
    EXPECT_NEAR(after.y0, before.y0 - 100, 1e-6);
    EXPECT_FALSE(h.app->take_surface_request()) << "a drag inside the window wants no desktop surface";
    // Thrown against the top-left corner (but not past the window), it stays inside.
    grip = h.center_of(HitTag::CallDragHandle);
    h.pointer(orvu_ui::PointerEvent::Kind::Press, grip);
    // Dragged 2000 units up and left, the card stops at the window's top-left corner.
    h.pointer(orvu_ui::PointerEvent::Kind::Move, {grip.x - 2000, grip.y - 2000});
    h.pointer(orvu_ui::PointerEvent::Kind::Release, {grip.x - 2000, grip.y - 2000});
    Rect card = h.app->call_card_rect();
    EXPECT_GE(card.x0, 0);
    EXPECT_GE(card.y0, 0);
}

TEST(CallSurfaces, DraggedOutTheCardAsksForADesktopSurfaceAndTheHostDrivesItBack) {
    auto h = in_call(false);
    Point grip = h.center_of(HitTag::CallDragHandle);
    h.pointer(orvu_ui::PointerEvent::Kind::Press, grip);
    // Moving 600 units to the right takes the card out of the window, which produces one surface
    // request; the id and key name the channel, and a second take returns nothing.
    h.pointer(orvu_ui::PointerEvent::Kind::Move, {grip.x + 600, grip.y});
    auto request = h.app->take_surface_request();
    ASSERT_TRUE(request);
    EXPECT_EQ(request->id, "chat-call:c_huddle");
    EXPECT_EQ(request->key, "active-call:c_huddle");
    EXPECT_EQ(request->title, "Active call");
    EXPECT_EQ(request->app_id, "so.orvu.chat");
    EXPECT_FALSE(h.app->take_surface_request()) << "taken once";
    h.pointer(orvu_ui::PointerEvent::Kind::Release, {grip.x + 600, grip.y});

    using Kind = orvu_ui::FloatingHostEvent::Kind;
    const double nan = std::nan("");
    // Events for another surface and rectangles the protocol refuses change nothing.
    h.app->floating_host_event({Kind::Placed, "chat-call:c_other", request->rect, true});
    h.app->floating_host_event({Kind::Placed, "chat-call:c_huddle", {nan, 0, 10, 10}, true});
    h.app->floating_host_event({Kind::Placed, "chat-call:c_huddle", {50, 50, 10, 10}, true});
    EXPECT_FALSE(h.v().call.placement.is_detached());
    EXPECT_TRUE(h.app->floating_surfaces().empty());

    // A Placed event then a Mapped event for this surface make the card detached and mapped; it is
    // then no longer drawn inline and is the one surface listed, with the requested rectangle.
    h.app->floating_host_event({Kind::Placed, "chat-call:c_huddle", request->rect, true});
    h.app->floating_host_event({Kind::Mapped, "chat-call:c_huddle", request->rect, false});
    EXPECT_TRUE(h.v().call.placement.is_detached());
    EXPECT_TRUE(h.v().call.placement.is_mapped());
    h.paint();
    // Presented by the host: not drawn inline, and listed as the one floating surface.
    EXPECT_EQ(h.region(HitTag::CallDragHandle), nullptr);
    auto surfaces = h.app->floating_surfaces();
    ASSERT_EQ(surfaces.size(), 1u);
    EXPECT_EQ(surfaces[0].id, "chat-call:c_huddle");
    EXPECT_EQ(surfaces[0].rect, request->rect);

    // Return leaves the card attached but with a hand-off pending; only Adopted finishes it, after
    // which the card is drawn inline again within the 1280 by 800 window.
    h.app->floating_host_event({Kind::Return, "chat-call:c_huddle", {}, false});
    EXPECT_FALSE(h.v().call.placement.is_detached());
    EXPECT_TRUE(h.v().call.placement.handoff_pending());
    h.app->floating_host_event({Kind::Adopted, "chat-call:c_huddle", {}, false});
    EXPECT_FALSE(h.v().call.placement.handoff_pending());
    h.paint();
    ASSERT_TRUE(h.region(HitTag::CallDragHandle)) << "drawn inline again";
    Rect card = h.app->call_card_rect();
    EXPECT_TRUE(card.x0 >= 0 && card.y0 >= 0 && card.x1 <= 1280 && card.y1 <= 800);
    // Leaving forgets the placement: the next call starts attached at the default place.
    h.click(HitTag::CallLeave);
    EXPECT_FALSE(h.app->current_surface_id());
}

}  // namespace

// Every screenshot scenario rendered to a real PNG, with facts checked on the recorded hit
// regions and on the picture.

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "apps/chat/app/chat_launch.hpp"
#include "apps/chat/app/emoji_table.hpp"
#include "apps/chat/app/shot_renderer.hpp"

namespace {

namespace fs = std::filesystem;
using chat::HitTag;
using orvu_ui::Rect;

// Every TempDir in one process gets the same folder, since only the process id varies in its name.
// The folder is created on construction and removed with everything in it on destruction, so each
// test starts from an empty folder.
struct TempDir {
    fs::path path = fs::temp_directory_path() / ("chat-shots-" + std::to_string(::getpid()));
    TempDir() { fs::create_directories(path); }
    ~TempDir() { fs::remove_all(path); }
};

// Reads the whole file as raw bytes; a missing or unreadable file gives an empty vector rather
// than an error.
std::vector<uint8_t> read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Holds the app that drew a scenario, kept for its hit regions and view state, and the picture
// decoded back from the written PNG. Both are empty when rendering failed; the picture alone is
// null when decoding failed.
struct Rendered {
    std::unique_ptr<chat::ChatApp> app;
    std::shared_ptr<const orvu_ui::Image> picture;
};

// Width and height are the logical window size. render_scenario writes the PNG to `out` and
// returns the app. The file is then read back and decoded, so the checks see what was actually
// written. Failures are recorded as non-fatal expectations and come back as empty members, which
// lets the caller's ASSERT_TRUE stop the test.
Rendered render(const std::string& scenario, const fs::path& out, uint32_t w = 1280, uint32_t h = 800,
                double scale = 1) {
    orvu_ui::ShotRequest request;
    request.scenario = scenario;
    request.output = out;
    request.width = w;
    request.height = h;
    request.scale = scale;
    auto app = chat::render_scenario(request);
    EXPECT_FALSE(app.is_error()) << app.error().message;
    // Returning here keeps release_value from being called on an error result.
    if (app.is_error()) return {};
    auto decoded = orvu_ui::decode_image(read_bytes(out));
    EXPECT_FALSE(decoded.is_error());
    return {app.release_value(), decoded.is_error() ? nullptr : decoded.release_value()};
}

// Counts the regions carrying `tag` that are not marked opaque. A region marked opaque never
// counts, whatever its tag.
size_t count(const chat::ChatApp& app, HitTag tag) {
    return static_cast<size_t>(
        std::count_if(app.hit_regions().begin(), app.hit_regions().end(),
                      [&](const auto& r) { return !r.opaque && r.target.tag == tag; }));
}

// Returns the first non-opaque region with the tag, in the order the regions were recorded, or
// null when there is none.
const chat::HitRegion* find(const chat::ChatApp& app, HitTag tag) {
    for (const auto& r : app.hit_regions())
        if (!r.opaque && r.target.tag == tag) return &r;
    return nullptr;
}

// The tag that a click at the region's centre reaches.
std::optional<HitTag> topmost_at_centre(const chat::ChatApp& app, const chat::HitRegion& region) {
    // hit_test searches every region, opaque ones included. Another region at the same point can
    // therefore answer instead of the one asked about; null means nothing is hit there.
    const auto* hit = chat::hit_test(app.hit_regions(), region.rect.center());
    return hit ? std::optional(hit->target.tag) : std::nullopt;
}

// Each scenario is drawn at the default 1280×800 and 1× scale, into a file of its own name.
TEST(Scenarios, EveryScenarioRendersAPictureOfItsSize) {
    TempDir dir;
    for (const auto& name : chat::shot_scenario_names()) {
        SCOPED_TRACE(name);
        auto r = render(name, dir.path / (name + ".png"));
        ASSERT_TRUE(r.picture);
        EXPECT_EQ(r.picture->width(), 1280u);
        EXPECT_EQ(r.picture->height(), 800u);
        // Distinct pixel values are counted; a picture with 50 colours or fewer is treated as
        // blank.
        std::set<uint32_t> colours(r.picture->pixels().begin(), r.picture->pixels().end());
        EXPECT_GT(colours.size(), 50u) << "the picture looks blank";
        // Every region lies inside the window and none is empty.
        for (const auto& region : r.app->hit_regions()) {
            EXPECT_FALSE(region.rect.is_empty());
            // Only the horizontal bounds are checked here.
            EXPECT_GE(region.rect.x0, 0);
            EXPECT_LE(region.rect.x1, 1280);
        }
        // The rail is there unless the scenario closes the navigation pane.
        if (name != "narrow") {
            // Every scenario except "narrow" must record at least one non-opaque Inbox region.
            EXPECT_GT(count(*r.app, HitTag::Inbox), 0u);
        }
    }
}

// Several scenarios are rendered at 1280×800, each into its own file, and specific facts of each
// are checked.
TEST(Scenarios, FactsOfEachScenario) {
    TempDir dir;
    auto out = [&](const std::string& n) { return dir.path / (n + ".png"); };

    auto context = render("context", out("context"));
    ASSERT_TRUE(context.app && context.app->view().context_menu);
    const auto& open = *context.app->view().context_menu;
    // The channel menu lists these command numbers in this order, and its labels are checked below
    // in the same order.
    EXPECT_EQ(open.commands, (std::vector<int>{1, 8, 0, 2, 3}));
    std::vector<std::string> labels;
    for (const auto& item : open.menu.items()) labels.push_back(item.label);
    EXPECT_EQ(labels,
              (std::vector<std::string>{"Delete", "Archive / unarchive", "Rename", "Move up", "Move down"}));
    EXPECT_EQ(open.id, "c_frontend");
    EXPECT_EQ(open.subject, chat::OpenMenu::Subject::Channel);
    EXPECT_TRUE(open.menu.is_open());
    // At 1280×800 the menu's top-left corner lands at (240, 230).
    EXPECT_EQ(open.menu.rect().x0, 240);
    EXPECT_EQ(open.menu.rect().y0, 230);
    // The channel row under the menu does not take a press on the menu.
    EXPECT_EQ(chat::hit_test(context.app->hit_regions(), open.menu.rect().center()), nullptr);
    // Staged before the frame had a size, the menu still ends up inside a small window.
    auto small = render("context", out("context-small"), 400, 300);
    ASSERT_TRUE(small.app && small.app->view().context_menu);
    Rect menu = small.app->view().context_menu->menu.rect();
    EXPECT_TRUE(menu.x0 >= 0 && menu.y0 >= 0 && menu.x1 <= 400 && menu.y1 <= 300);

    auto msgmenu = render("msgmenu", out("msgmenu"));
    ASSERT_TRUE(msgmenu.app && msgmenu.app->view().context_menu);
    // The message menu has its own command list, in this order.
    EXPECT_EQ(msgmenu.app->view().context_menu->commands, (std::vector<int>{9, 10, 12, 14, 15, 11}));

    auto attach = render("attach", out("attach"));
    std::set<std::string> picks;
    // Regions are collected by id into a set, so several regions for one pick count once.
    for (const auto& r : attach.app->hit_regions())
        if (r.target.tag == HitTag::AttachPick) picks.insert(r.target.id);
    EXPECT_EQ(picks, (std::set<std::string>{"orvu-demo://call-grid", "orvu-demo://shared-shot"}));

    auto edit = render("edit", out("edit"));
    EXPECT_EQ(count(*edit.app, HitTag::EditSave), 1u);
    EXPECT_EQ(count(*edit.app, HitTag::EditCancel), 1u);
    EXPECT_EQ(count(*edit.app, HitTag::FocusEdit), 1u);
    // Editing gives focus to the edit input and takes it from the main composer.
    EXPECT_TRUE(edit.app->view().edit_input.is_focused());
    EXPECT_FALSE(edit.app->view().composer.is_focused());

    auto starter = render("starter", out("starter"));
    ASSERT_EQ(starter.app->snapshot().workspaces.size(), 1u);
    EXPECT_EQ(starter.app->snapshot().workspaces[0].id, "ws_home");

    // A name with no scenario still yields an app, one with no thread open and no CloseThread
    // region.
    auto unknown = render("no-such-scenario", out("unknown"));
    EXPECT_EQ(count(*unknown.app, HitTag::CloseThread), 0u);
    EXPECT_FALSE(unknown.app->view().open_thread.has_value());

    auto people = render("people", out("people"));
    const auto* close = find(*people.app, HitTag::ToggleRightFlap);
    ASSERT_TRUE(close);
    // A single non-opaque ToggleRightFlap region is enough for `find`, but two are expected.
    EXPECT_EQ(count(*people.app, HitTag::ToggleRightFlap), 2u);  // header button and the pane's ✕
}

// The "history" scenario has a scrolled message list, shown by its single JumpToLatest region.
TEST(Scenarios, ScrolledRowsNeverTakeTheHeadersClicks) {
    TempDir dir;
    auto history = render("history", dir.path / "history.png");
    ASSERT_TRUE(history.app);
    EXPECT_EQ(count(*history.app, HitTag::JumpToLatest), 1u);
    // The header is taken as 60 logical pixels high.
    double header_bottom = 60;
    for (const auto& r : history.app->hit_regions()) {
        // These tags belong to rows and controls inside the message list.
        bool list_target = r.target.tag == HitTag::MessageMenu || r.target.tag == HitTag::Reaction ||
                           r.target.tag == HitTag::AddReaction || r.target.tag == HitTag::OpenThread ||
                           r.target.tag == HitTag::EditHistory;
        if (list_target) {
            // No list region starts above the header's bottom, so rows scrolled under the header
            // leave no regions that could take its clicks.
            EXPECT_GE(r.rect.y0, header_bottom);
        }
    }
    for (HitTag tag : {HitTag::StartCall, HitTag::ToggleRightFlap}) {
        const auto* button = find(*history.app, tag);
        ASSERT_TRUE(button);
        // Each header button must be the topmost target at its own centre.
        EXPECT_EQ(topmost_at_centre(*history.app, *button), tag);
    }
}

TEST(Scenarios, NarrowWindows) {
    TempDir dir;
    // At 700 logical pixels wide the app is in narrow mode.
    auto narrow = render("narrow", dir.path / "narrow.png", 700, 800);
    ASSERT_TRUE(narrow.app);
    EXPECT_TRUE(narrow.app->view().narrow);
    // The navigation pane is closed outright (progress 0), not caught partway through an
    // animation.
    EXPECT_EQ(narrow.app->view().nav_pane.progress, 0);  // snapped closed, no animation
    EXPECT_EQ(count(*narrow.app, HitTag::Channel), 0u);
    EXPECT_EQ(count(*narrow.app, HitTag::Dismiss), 0u);
    EXPECT_EQ(count(*narrow.app, HitTag::ToggleLeftFlap), 1u);

    // A thread in medium and narrow mode covers the window; its back button is on top.
    for (uint32_t width : {700u, 900u}) {
        SCOPED_TRACE(width);
        auto thread = render("thread-narrow", dir.path / "thread.png", width, 800);
        const auto* back = find(*thread.app, HitTag::CloseThread);
        ASSERT_TRUE(back);
        EXPECT_EQ(topmost_at_centre(*thread.app, *back), HitTag::CloseThread);
        const auto* reply = find(*thread.app, HitTag::FocusThread);
        ASSERT_TRUE(reply);
        EXPECT_EQ(topmost_at_centre(*thread.app, *reply), HitTag::FocusThread);
        // The thread composer's buttons act on the thread composer.
        for (const auto& r : thread.app->hit_regions()) {
            if (r.target.tag != HitTag::Send) continue;
            const auto* hit = chat::hit_test(thread.app->hit_regions(), r.rect.center());
            // Only Send regions that are topmost at their own centre are checked. A main
            // composer's Send that the thread pane covers is not reached and so is skipped.
            if (hit && hit->target.tag == HitTag::Send) {
                EXPECT_EQ(hit->target.side, chat::ComposerSide::Thread);
            }
        }
    }
}

TEST(Scenarios, TheThreadPaneAtALargeScale) {
    TempDir dir;
    // Medium mode at each scale (the window is 900 logical pixels wide), so the pane covers
    // the window and its button reads "← Back".
    for (double scale : {1.0, 1.5, 2.0}) {
        SCOPED_TRACE(scale);
        // The window is 900×700 logical pixels at each paint scale.
        auto thread = render("thread-narrow", dir.path / "thread.png", 900, 700, scale);
        ASSERT_TRUE(thread.app);
        ASSERT_TRUE(thread.app->view().medium);
        // "← Back" fits its button at every scale.
        const auto* back = find(*thread.app, HitTag::CloseThread);
        ASSERT_TRUE(back);
        // The label is measured at size 13. The button must be at least 16 wider than that text.
        double label = orvu_ui::TextRenderer::shared().measure("← Back", 13).width;
        EXPECT_GE(back->rect.width(), label + 16);
        // The reply composer's buttons sit on the line of its text, inside its box.
        const auto* box = find(*thread.app, HitTag::FocusThread);
        const chat::HitRegion* send = nullptr;
        for (const auto& r : thread.app->hit_regions())
            if (r.target.tag == HitTag::Send && r.target.side == chat::ComposerSide::Thread) send = &r;
        ASSERT_TRUE(box && send);
        Rect text = thread.app->view().thread_composer.rect();
        EXPECT_GE(text.y0, box->rect.y0);
        EXPECT_LE(text.y1, box->rect.y1);
        // The Send button's centre must lie within 3 pixels of the vertical middle of the thread
        // composer's text.
        EXPECT_NEAR(send->rect.center().y, (text.y0 + text.y1) / 2, 3);
    }
}

TEST(Scenarios, TinyAndRefusedSizes) {
    TempDir dir;
    for (auto [w, h] : std::vector<std::pair<uint32_t, uint32_t>>{
             {1, 1}, {2, 300}, {300, 2}, {40, 40}, {120, 90}, {400, 60}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        for (const char* name : {"compact", "thread-narrow", "context", "edit", "attach", "people"}) {
            auto r = render(name, dir.path / "tiny.png", w, h);
            ASSERT_TRUE(r.app);
            // Even when the window is smaller than most of the layout, no recorded region is
            // empty.
            for (const auto& region : r.app->hit_regions()) EXPECT_FALSE(region.rect.is_empty());
        }
    }
    orvu_ui::ShotRequest request;
    request.scenario = "compact";
    request.output = dir.path / "huge.png";
    // 16385 is one more than the 16384 limit that the error message names.
    request.width = 16385;
    auto refused = chat::render_scenario(request);
    ASSERT_TRUE(refused.is_error());
    EXPECT_NE(refused.error().message.find("1..16384"), std::string::npos);
    // A refused size writes no file at all.
    EXPECT_FALSE(fs::exists(request.output));
    // A width of 0 is refused too.
    request.width = 0;
    EXPECT_TRUE(chat::render_scenario(request).is_error());

    // A default request has no output path and is refused with this exact message.
    orvu_ui::ShotRequest no_output;
    auto missing = chat::render_scenario(no_output);
    ASSERT_TRUE(missing.is_error());
    EXPECT_EQ(missing.error().message, "missing screenshot output");

    orvu_ui::ShotRequest unwritable;
    // The parent folders do not exist, so render_shot must report an error.
    unwritable.output = "/nonexistent-dir/x/shot.png";
    EXPECT_TRUE(chat::render_shot(unwritable).is_error());
}

}  // namespace

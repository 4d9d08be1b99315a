// Popups, panes and the context menu: where Dismiss may be clicked, what dismissing
// closes, and the toolkit context menu the view opens.

#include <gtest/gtest.h>

#include <chrono>
#include <functional>

#include "apps/chat/app/emoji_table.hpp"
#include "apps/chat/app/shot_renderer.hpp"
#include "apps/chat/app/tests/test_frame.hpp"

namespace {

using chat::HitTag;
using orvu_ui::Point;
using orvu_ui::Rect;
using namespace std::chrono_literals;

using chat::testing::Frame;

// Looks up the region chat::hit_test picks at p among the last painted frame's regions and answers
// its tag, or nullopt when no region covers the point, so callers can compare against
// std::optional(HitTag::Dismiss) and treat a miss and any other tag alike.
std::optional<HitTag> tag_at(const chat::ChatApp& app, Point p) {
    const auto* hit = chat::hit_test(app.hit_regions(), p);
    return hit ? std::optional(hit->target.tag) : std::nullopt;
}

// Answers the id of the first snapshot message whose edit history is non-empty, so the picker and
// history-popup stagings point at an edited message; with no such message the result is an empty
// string.
std::string edited_message(const chat::ChatApp& app) {
    for (const auto& m : app.snapshot().messages)
        if (!m.history.empty()) return m.id;
    return {};
}

// The topmost panel that Dismiss regions surround, and those regions: the last run of
// Dismiss regions and the panel body (opaque region) recorded right after it.
struct Dismissable {
    // Rects of the consecutive non-opaque Dismiss regions recorded just before the panel.
    std::vector<Rect> dismiss;
    // Rect of the first opaque region recorded after that run, taken as the panel's body.
    Rect panel;
};
// Walks the regions in recording order and collects non-opaque Dismiss rects into a run. An opaque
// region ends the run and, if the run is non-empty, becomes the new candidate, so the last pairing
// wins. Other non-opaque tags neither extend nor reset a run. For example, Dismiss, Dismiss,
// opaque A, opaque B, Dismiss, opaque C gives {[third Dismiss], C}, because B follows an empty run
// and changes nothing.
std::optional<Dismissable> topmost_dismissable(const chat::ChatApp& app) {
    std::optional<Dismissable> last;
    std::vector<Rect> run;
    for (const auto& r : app.hit_regions()) {
        if (!r.opaque && r.target.tag == HitTag::Dismiss) {
            run.push_back(r.rect);
        } else if (r.opaque) {
            if (!run.empty()) last = Dismissable{run, r.rect};
            run.clear();
        }
    }
    return last;
}

// One way to put a surface on screen: the scenario to stage, a window width that picks the layout
// mode, and a callback that opens the surface.
struct Staging {
    const char* name;
    uint32_t width;
    const char* scenario;
    std::function<void(chat::ChatApp&)> open;  // after a first frame, so ids are known
};

// Entries whose callback does nothing rely on the staged scenario alone to leave a panel with
// Dismiss regions around it, since the test asserts one is found.
const Staging stagings[] = {
    {"emoji_picker", 1280, "compact",
     [](chat::ChatApp& app) {
         auto& v = app.view();
         v.emoji_picker_open = true;
         // The picker reacts to an edited message found in the first frame's snapshot.
         v.emoji_picker_target = edited_message(app);
         v.emoji_picker_anchor = {600, 420};
     }},
    {"edit_history", 1280, "compact",
     [](chat::ChatApp& app) {
         // The history popup has no separate open flag: setting a target is what opens it, as the
         // Want checks below also read it through has_value().
         app.view().history_popup_target = edited_message(app);
         app.view().history_popup_anchor = {500, 300};
     }},
    {"attachment_tray", 1280, "attach", [](chat::ChatApp&) {}},
    {"narrow_drawer", 700, "narrow", [](chat::ChatApp& app) { app.view().nav_pane.force(true); }},
    {"medium_people_pane", 900, "people", [](chat::ChatApp&) {}},
    {"emoji_picker_over_medium_pane", 900, "people",
     [](chat::ChatApp& app) {
         // No target is set here, and the anchor sits near the top-left corner, so at 900 wide the
         // picker is staged over the people pane.
         app.view().emoji_picker_open = true;
         app.view().emoji_picker_anchor = {40, 80};
     }},
};

// For each staging, the test renders a frame, opens the surface and renders again. It then checks
// three things: no Dismiss rect overlaps the topmost panel, no sampled point inside the panel
// resolves to Dismiss, and a point just outside does.
TEST(Dismiss, IsRecordedOnlyOutsideThePanelItCloses) {
    for (const auto& s : stagings) {
        SCOPED_TRACE(s.name);
        auto app = chat::stage_scenario(s.scenario);
        Frame frame(s.width, 800);
        // The first frame fills the snapshot, so the open callbacks can read message ids through
        // edited_message.
        frame.run(*app);
        s.open(*app);
        // The second frame is pinned at 2 s, one second past run's default, so the clock has moved
        // between the two frames.
        frame.run(*app, orvu_ui::Instant{} + 2s);
        auto found = topmost_dismissable(*app);
        ASSERT_TRUE(found);
        const Rect* panel = &found->panel;
        // Each Dismiss rect must share no area with the panel; touching edges give an empty
        // intersection and pass.
        for (const Rect& r : found->dismiss) EXPECT_TRUE(r.intersected(*panel).is_empty());
        // No press inside the panel dismisses it, on a control or between controls
        // (member rows, gaps between emoji cells, the tray's padding).
        for (double x = panel->x0 + 0.5; x < panel->x1; x += 5)
            for (double y = panel->y0 + 0.5; y < panel->y1; y += 5) {
                // Points start half a pixel inside the panel's top-left corner and step by 5,
                // which keeps them off exact edges. For example, a panel from x0 = 600 is probed
                // at 600.5, 605.5 and so on while below x1. ASSERT stops at the first bad point
                // and prints it.
                auto tag = tag_at(*app, {x, y});
                ASSERT_NE(tag, std::optional(HitTag::Dismiss)) << x << "," << y;
            }
        // Just outside it, the press dismisses.
        Point outside = panel->x0 > 20 ? Point{panel->x0 - 10, (panel->y0 + panel->y1) / 2}
                                       : Point{panel->x1 + 10, (panel->y0 + panel->y1) / 2};
        // The outside probe is 10 pixels left of the panel when the panel starts more than 20
        // pixels from the left edge, and otherwise 10 pixels right of its right edge, both at the
        // panel's vertical middle. For example, a panel with x0 = 12 is probed at x1 + 10.
        EXPECT_EQ(tag_at(*app, outside), std::optional(HitTag::Dismiss));
    }
}

// With the thread-narrow scenario at both 700 and 900 wide, no non-opaque region of the first
// frame carries Dismiss; opaque regions are not checked.
TEST(Dismiss, AThreadCoveringTheWindowLeavesNothingToDismiss) {
    for (uint32_t width : {700u, 900u}) {
        SCOPED_TRACE(width);
        auto app = chat::stage_scenario("thread-narrow");
        Frame frame(width, 800);
        frame.run(*app);
        for (const auto& r : app->hit_regions()) {
            if (!r.opaque) {
                EXPECT_NE(r.target.tag, HitTag::Dismiss);
            }
        }
    }
}

// Each case opens several surfaces at once and calls dismiss once, then checks which surfaces
// remain open. The rows fix an order: tray before picker, picker before history popup, and at 1280
// wide an open thread and details pane are left as they are.
TEST(Dismiss, ClosesTheFirstOpenSurfaceOnly) {
    struct Want {
        // The expected state after one dismiss, in the order of the checks below.
        bool tray, picker, history, nav_open, details_open, thread;
    };
    const struct {
        const char* name;
        uint32_t width;
        const char* scenario;
        // Receives the ViewState itself and runs after the first frame has filled the snapshot.
        std::function<void(chat::ViewState&)> open;
        Want want;
    } cases[] = {
        {"tray_before_picker",
         1280,
         "attach",
         [](chat::ViewState& v) {
             v.emoji_picker_open = true;
             v.emoji_picker_target = "m_me2";
         },
         {false, true, false, true, false, false}},
        {"picker_before_history",
         1280,
         "compact",
         [](chat::ViewState& v) {
             v.emoji_picker_open = true;
             v.history_popup_target = "m_me2";
         },
         {false, false, true, true, false, false}},
        {"history",
         1280,
         "compact",
         [](chat::ViewState& v) { v.history_popup_target = "m_me2"; },
         {false, false, false, true, false, false}},
        {"narrow_drawer",
         700,
         "narrow",
         [](chat::ViewState& v) { v.nav_pane.force(true); },
         {false, false, false, false, false, false}},
        {"medium_people_pane",
         900,
         "people",
         [](chat::ViewState&) {},
         {false, false, false, true, false, false}},
        {"medium_thread_pane",
         900,
         "thread-narrow",
         [](chat::ViewState& v) {
             // Thread focus plus a forced details pane at 900 wide. The expected row has the
             // details pane and the thread both closed, with navigation still open.
             v.thread_focus = true;
             v.details_pane.force(true);
         },
         {false, false, false, true, false, false}},
        {"wide_thread_pane_stays",
         1280,
         "thread-narrow",
         [](chat::ViewState& v) { v.thread_focus = true; },
         {false, false, false, true, true, true}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = chat::stage_scenario(c.scenario);
        Frame frame(c.width, 800);
        frame.run(*app);
        c.open(app->view());
        // The focus rule is applied to the staged view before dismiss is called.
        app->apply_focus_rule();
        app->dismiss();
        const auto& v = app->view();
        EXPECT_EQ(v.attachment_tray_open, c.want.tray);
        EXPECT_EQ(v.emoji_picker_open, c.want.picker);
        // A picker that ends closed must also have no target, including in cases that never opened
        // it.
        if (!v.emoji_picker_open) {
            EXPECT_FALSE(v.emoji_picker_target.has_value());
        }
        EXPECT_EQ(v.history_popup_target.has_value(), c.want.history);
        EXPECT_EQ(v.nav_pane.effectively_open(), c.want.nav_open);
        EXPECT_EQ(v.details_pane.effectively_open(), c.want.details_open);
        EXPECT_EQ(v.open_thread.has_value(), c.want.thread);
        // Focus follows: a closed thread hands the text focus back to the main composer.
        EXPECT_EQ(v.thread_composer.is_focused(), c.want.thread);
        // Exactly one composer holds focus: the thread composer when the thread stays open, and
        // the main composer otherwise.
        EXPECT_EQ(v.composer.is_focused(), !c.want.thread);
    }
}

TEST(Dismiss, APressOnTheScrimOfAThreadPaneClosesTheThread) {
    // Regions are those of the last paint: a thread opened since (by keyboard or an assistive
    // client) is in the pane when the press on its scrim arrives, and closes with it.
    auto app = chat::stage_scenario("people");
    Frame frame(900, 800);
    frame.run(*app);
    // At 900 wide with the people scenario, the point (100, 400) must be a Dismiss region of the
    // painted frame, or the test stops here.
    const auto* hit = chat::hit_test(app->hit_regions(), {100, 400});
    ASSERT_TRUE(hit);
    ASSERT_EQ(hit->target.tag, HitTag::Dismiss);
    // The thread is opened in the view after that paint and with no new frame, so the painted
    // regions do not yet include it.
    app->view().open_thread = "m_concept";
    app->view().thread_focus = true;
    app->dismiss();
    frame.run(*app, orvu_ui::Instant{} + 2s);
    EXPECT_FALSE(app->view().open_thread.has_value());
    EXPECT_FALSE(app->view().thread_focus);
    // After the frame that follows dismiss, no FocusThread region remains, so the thread composer
    // is no longer painted.
    for (const auto& r : app->hit_regions()) EXPECT_NE(r.target.tag, HitTag::FocusThread);
}

// For each subject, the test opens the menu at (1270, 790) in a 1280 × 800 window. It compares the
// item labels and destructive flags, in order, with the expected lists, and checks that the menu
// lies within the window and that no region answers at its items' centres.
TEST(ContextMenu, TheViewOpensTheToolkitMenuWithItsCommandsInOrder) {
    const struct {
        const char* name;
        chat::OpenMenu::Subject subject;
        std::vector<std::string> labels;
        std::vector<bool> destructive;
    } cases[] = {
        {"channel",
         chat::OpenMenu::Subject::Channel,
         {"Delete", "Archive / unarchive", "Rename", "Move up", "Move down"},
         {true, false, false, false, false}},
        {"category",
         chat::OpenMenu::Subject::Category,
         {"New text channel", "New voice channel", "Rename", "Collapse / expand", "Delete"},
         {false, false, false, false, true}},
        {"message",
         chat::OpenMenu::Subject::Message,
         {"Edit message", "Pin / unpin", "Copy text", "Reply in thread", "Add reaction", "Delete message"},
         {false, false, false, false, false, true}},
        {"workspace", chat::OpenMenu::Subject::Workspace, {"New category"}, {false}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto app = chat::stage_scenario("compact");
        Frame frame(1280, 800);
        frame.run(*app);
        // Opened near the corner, it flips to stay inside the window.
        app->open_context_menu(c.subject, "x", {1270, 790});
        frame.run(*app, orvu_ui::Instant{} + 2s);
        ASSERT_TRUE(app->view().context_menu);
        const auto& menu = app->view().context_menu->menu;
        ASSERT_TRUE(menu.is_open());
        std::vector<std::string> labels;
        std::vector<bool> destructive;
        // Labels and destructive flags are collected in item order, so comparing the whole vectors
        // checks both content and order.
        for (const auto& item : menu.items()) {
            labels.push_back(item.label);
            destructive.push_back(item.destructive);
        }
        EXPECT_EQ(labels, c.labels);
        EXPECT_EQ(destructive, c.destructive);
        Rect r = menu.rect();
        // A menu that grew right or down from (1270, 790) would end past 1280 or 800 and fail this
        // bound.
        EXPECT_TRUE(r.x0 >= 0 && r.y0 >= 0 && r.x1 <= 1280 && r.y1 <= 800);
        // The menu lies on top: nothing under it takes a press on it.
        for (const auto& node : menu.accessibility_nodes())
            EXPECT_EQ(tag_at(*app, node.rect.center()), std::nullopt);
        // The menu's rect must equal the last hit region recorded in the frame.
        EXPECT_EQ(app->hit_regions().back().rect, r);
    }
}

// The context scenario starts with a menu already open.
TEST(ContextMenu, AMenuThatClosedItselfIsDropped) {
    auto app = chat::stage_scenario("context");
    Frame frame(1280, 800);
    frame.run(*app);
    ASSERT_TRUE(app->view().context_menu);
    auto& menu = app->view().context_menu->menu;
    orvu_ui::KeyEvent escape;
    escape.key = orvu_ui::Key::Escape;
    // Escape goes to the toolkit menu directly, with an empty EventContext, so the app's own event
    // handling is not involved; the app must drop its context_menu by the next frame.
    EXPECT_TRUE(menu.handle_event(escape, {}).consumed);
    frame.run(*app, orvu_ui::Instant{} + 2s);
    EXPECT_FALSE(app->view().context_menu.has_value());
}

// The test sums the emoji over all sections, then tries three window sizes. For each, it anchors
// the picker 80 pixels left of and 60 pixels above the bottom-right corner, and expects every
// EmojiChoice cell to lie inside the window at 26 × 26 or larger.
TEST(EmojiPicker, EveryEmojiIsReachableInAShortWindow) {
    size_t total = 0;
    for (const auto& section : chat::emoji_sections()) total += section.emoji.size();
    for (auto [w, h] : std::vector<std::pair<uint32_t, uint32_t>>{{1280, 800}, {500, 400}, {400, 700}}) {
        SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
        auto app = chat::stage_scenario("compact");
        Frame frame(w, h);
        frame.run(*app);
        app->view().emoji_picker_open = true;
        // For a 500 × 400 window, the anchor is (420, 340).
        app->view().emoji_picker_anchor = {w - 80.0, h - 60.0};
        frame.run(*app, orvu_ui::Instant{} + 2s);
        size_t whole = 0;
        for (const auto& r : app->hit_regions()) {
            if (r.target.tag != HitTag::EmojiChoice) continue;
            EXPECT_TRUE(r.rect.x0 >= 0 && r.rect.y0 >= 0 && r.rect.x1 <= w && r.rect.y1 <= h);
            // A bool adds 1 for each whole cell. A cell narrower or shorter than 26 pixels is not
            // counted, so whole then falls short of total.
            whole += r.rect.width() >= 26 && r.rect.height() >= 26;
        }
        EXPECT_EQ(whole, total) << "every cell is whole, none cut off by the window";
    }
}

}  // namespace

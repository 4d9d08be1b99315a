// ChatApp's sync, refresh and paint against its own document, drawn headless.

#include "apps/chat/app/chat_app.hpp"

#include <gtest/gtest.h>

#include "apps/chat/app/shot_renderer.hpp"
#include "apps/chat/app/tests/test_frame.hpp"
#include "apps/chat/attachments/attachment_display.hpp"
#include "apps/chat/doc/doc_access.hpp"
#include "apps/chat/doc/queries.hpp"

namespace {

using chat::HitTag;
using namespace std::chrono_literals;

using chat::testing::Frame;

std::unique_ptr<chat::ChatApp> demo_app() {
    return chat::stage_scenario("compact");
}

TEST(ChatApp, SyncSeedsSelectsAndMarksRead) {
    auto app = demo_app();
    Frame f(1280, 800);
    f.run(*app);
    EXPECT_FALSE(app->snapshot().workspaces.empty());
    EXPECT_EQ(app->view().selected_channel, "c_crit");
    ASSERT_NE(app->document(), nullptr);
    // The selected channel has been read to its end, and its unread count is 0.
    auto* doc = app->document();
    EXPECT_EQ(orvu::chat::read_position(*doc, "c_crit", "u_me"), orvu::chat::top_level_count(*doc, "c_crit"));
    EXPECT_EQ(app->find_channel("c_crit")->unread, 0u);
    // Thread replies are never rows: the people in the list come from top-level messages.
    EXPECT_EQ(app->view().composer.placeholder(), "Message #design-crit");
}

TEST(ChatApp, AMissingWorkspaceSelectsTheFirst) {
    auto app = chat::ChatApp::create_base();
    app->view().selected_workspace = "ws_gone";
    Frame f(1280, 800);
    f.run(*app);
    EXPECT_EQ(app->view().selected_workspace, app->snapshot().workspaces.front().id);
    EXPECT_EQ(app->view().return_workspace, app->view().selected_workspace);
    EXPECT_FALSE(app->view().selected_channel.empty());
}

TEST(ChatApp, ModeChangeDropsThePaneOverride) {
    auto app = demo_app();
    Frame wide(1280, 800);
    wide.run(*app);
    app->view().nav_pane.user_override = false;
    Frame narrow(700, 800);
    narrow.run(*app, orvu_ui::Instant{} + 2s);
    EXPECT_TRUE(app->view().narrow);
    EXPECT_FALSE(app->view().nav_pane.user_override.has_value());
    // A user-opened drawer closes (animated) when the window grows to wide and back.
    app->view().nav_pane.user_override = true;
    Frame medium(900, 800);
    medium.run(*app, orvu_ui::Instant{} + 3s);
    EXPECT_FALSE(app->view().nav_pane.user_override.has_value());
}

TEST(ChatApp, RefreshKeepsTheCaretWhileTheDraftIsUnchanged) {
    auto app = demo_app();
    Frame f(1280, 800);
    f.run(*app);
    auto& doc = *app->document();
    ASSERT_FALSE(orvu::chat::set_draft(doc, "c_crit", "hello there").is_error());
    app->refresh();
    auto& composer = app->view().composer;
    EXPECT_EQ(composer.text(), "hello there");
    composer.set_caret(5);
    app->refresh();
    f.run(*app);
    EXPECT_EQ(composer.caret(), 5u);  // a frame does not reset the caret
    EXPECT_EQ(app->view().composer_draft, "hello there");
    // A change from elsewhere replaces the text and keeps the caret clamped.
    ASSERT_FALSE(orvu::chat::set_draft(doc, "c_crit", "hey").is_error());
    app->refresh();
    EXPECT_EQ(composer.text(), "hey");
    EXPECT_EQ(composer.caret(), 3u);
}

TEST(ChatApp, PresenceAdoptsOnlyRealValues) {
    auto app = demo_app();
    Frame f(1280, 800);
    f.run(*app);
    orvu_ui::PresenceCtx blank;
    blank.actor_id = "  ";
    blank.display_name = "";
    orvu_ui::TextRenderer& text = orvu_ui::TextRenderer::shared();
    orvu_ui::Painter painter(f.frame.canvas(), 1, text);
    orvu_ui::Theme theme = orvu_ui::Theme::dark();
    orvu_ui::PaintContext ctx{painter, text, theme, 1, orvu_ui::Instant{} + 4s};
    app->draw_with_contexts(ctx, orvu_ui::PermissionContext::permissive(), blank);
    EXPECT_EQ(app->identity().id, "u_me");
    EXPECT_EQ(app->identity().name, "You");

    orvu_ui::PresenceCtx real;
    real.actor_id = "u_device2";
    real.display_name = "Ada Lovelace";
    app->draw_with_contexts(ctx, orvu_ui::PermissionContext::permissive(), real);
    EXPECT_EQ(app->identity().id, "u_device2");
    EXPECT_EQ(app->identity().initials, "AL");
    EXPECT_EQ(app->identity_aliases(), (std::vector<std::string>{"u_me"}));
    EXPECT_EQ(
        chat::display_name("u_me", app->snapshot().all_people, app->identity().id, app->identity_aliases()),
        "You");
}

TEST(ChatApp, ViewOnlyShowsTheCardAndNoComposerTargets) {
    auto app = demo_app();
    app->set_permission(orvu_ui::PermissionContext::read_only());
    Frame f(1280, 800);
    f.run(*app);
    for (const auto& r : app->hit_regions()) {
        EXPECT_NE(r.target.tag, HitTag::FocusMain);
        EXPECT_NE(r.target.tag, HitTag::Send);
    }
    EXPECT_FALSE(app->view().composer.is_focused());
}

TEST(ChatApp, LabelsOfTargets) {
    auto app = demo_app();
    Frame f(1280, 800);
    f.run(*app);
    auto label = [&](chat::HitTarget t) { return app->accessible_label(t).value_or("<none>"); };
    uint64_t unread = app->total_unread();
    EXPECT_EQ(label(chat::HitTarget::of(HitTag::Inbox)),
              unread ? "Inbox, " + std::to_string(unread) + " unread" : std::string("Inbox"));
    EXPECT_EQ(label(chat::HitTarget::with_id(HitTag::Channel, "c_crit")), "# design-crit");
    EXPECT_EQ(label(chat::HitTarget::with_id(HitTag::AttachPick, "/a/b/c.png")), "Attach c.png");
    EXPECT_EQ(label(chat::HitTarget::with_id(HitTag::AttachPick, "noslash")), "Attach noslash");
    EXPECT_EQ(label(chat::HitTarget::of(HitTag::Dismiss)), "<none>");
    EXPECT_EQ(label(chat::HitTarget::with_id(HitTag::CategoryToggle, "cat_missing")), "Collapse category");
}

}  // namespace

namespace {

// Notices about the workspace file are the window's banner (wrapped in full, with its path
// and buttons); the application never repeats one in its one-line status, where it was cut.
TEST(ChatApp, StorageNoticesAreTheWindowsBannerNotTheStatusLine) {
    auto app = chat::ChatApp::create_base();
    automerge::Document doc;
    orvu_actions::ActionRegistry registry;
    orvu_ui::ActionHost host(registry, doc, {});
    const std::string notice = "The workspace file was damaged (bad chunk). It was moved to /x.damaged-1.";
    orvu_ui::SyncContext context{orvu_ui::Instant{}, &doc, &notice, &host};
    app->sync(context);
    EXPECT_FALSE(app->view().status_notice.has_value());
}

TEST(ChatApp, ALockedPictureKeepsNoRoomForACaption) {
    // The demo's call-grid picture shows while reading is allowed; refused, it becomes the
    // compact locked strip with no caption line, and the measured rows follow the permission
    // at once.
    auto app = demo_app();
    Frame f(1280, 800);
    f.run(*app);
    f.run(*app, orvu_ui::Instant{} + 2s);  // an unchanged frame: measured rows are reused
    double open_height = app->view().scroll.last_content_height;
    double shrink = 0;
    for (const auto& m : app->snapshot().messages)
        if (!m.parent && m.attachment && chat::attachment_viewable(app->permission(), m.attachment->blob()))
            shrink += chat::attachment_row_height(*m.attachment, 1e6, true) -
                      chat::attachment_row_height(*m.attachment, 1e6, false);
    ASSERT_GT(shrink, 0) << "the demo list shows a picture";
    app->set_permission(orvu_ui::PermissionContext::denied());
    f.run(*app, orvu_ui::Instant{} + 3s);
    EXPECT_DOUBLE_EQ(app->view().scroll.last_content_height, open_height - shrink);
}

}  // namespace

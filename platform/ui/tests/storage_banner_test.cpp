// The banner about the workspace file: its whole text fits inside it at any width (so the
// path is never cut), its buttons copy the path and dismiss it, and a later notice shows
// again.

#include <gtest/gtest.h>

#include <fstream>

#include "base/random_uuid.hpp"
#include "orvu_ui/clipboard.hpp"
#include "orvu_ui/painter.hpp"
#include "window/storage_banner.hpp"

namespace {

namespace fs = std::filesystem;
using namespace orvu_ui;

// Fixture giving each test its own folder under the temp directory, named with a random id,
// holding a workspace file whose content is not a workspace, so opening it raises a notice that
// names a path.
class StorageBannerTest : public testing::Test {
  protected:
    void SetUp() override {
        // A long folder name, as real data directories have.
        m_dir = fs::temp_directory_path() / ("orvu-banner-" + orvu::random_uuid_hex()) /
                "a-rather-long-folder-name-for-the-data-directory" / "orvu-chat";
        // One call creates the random-id folder and both long folder names below it.
        fs::create_directories(m_dir);
        std::ofstream(m_dir / "workspace.automerge") << "not a workspace";
    }
    // Removes the folder two levels above m_dir, the random-id one, so the long folders go with it
    // instead of being left empty in the temp directory.
    void TearDown() override { fs::remove_all(m_dir.parent_path().parent_path()); }
    fs::path m_dir;
};

TEST_F(StorageBannerTest, ShowsTheWholeNoticeWithItsPathAtEveryWidth) {
    // Opening writes the notice to stderr. Capturing it keeps the test output quiet and lets the
    // text be compared with the notice.
    testing::internal::CaptureStderr();
    persist::Store store = persist::open_migrating({"test", false}, m_dir / "workspace.automerge");
    std::string err = testing::internal::GetCapturedStderr();
    ASSERT_TRUE(store.notice().has_value());
    ASSERT_TRUE(store.notice_path().has_value());
    EXPECT_NE(err.find(*store.notice()), std::string::npos) << "the notice is also on stderr";

    StorageBanner banner;
    banner.update(store);
    ASSERT_TRUE(banner.visible());
    EXPECT_NE(banner.text().find(store.notice_path()->string()), std::string::npos);
    TextRenderer& text = TextRenderer::shared();
    // From a wide window down to a narrow one. At the narrow widths the long path itself has to be
    // wrapped over several lines.
    for (double width : {1280.0, 700.0, 420.0, 320.0}) {
        SCOPED_TRACE(width);
        auto parts = banner.layout(text, width);
        // Measures the banner text wrapped at the width the layout gave its text rectangle. The
        // half pixel of slack absorbs rounding.
        Size needed = text.measure_wrapped(banner.text(), StorageBanner::text_px, FontWeight::Regular,
                                           parts.text.width());
        EXPECT_LE(needed.width, parts.text.width() + 0.5) << "wrapped, never cut";
        EXPECT_GE(parts.text.height(), needed.height - 0.5) << "every line has room";
        EXPECT_GT(needed.height, StorageBanner::text_px) << "long enough to wrap";
        // Text and both buttons must lie within the box's sides and above its bottom edge.
        for (Rect inside : {parts.text, parts.copy_button, parts.dismiss_button}) {
            EXPECT_GE(inside.x0, parts.box.x0);
            EXPECT_LE(inside.x1, parts.box.x1);
            EXPECT_LE(inside.y1, parts.box.y1);
        }
        EXPECT_LE(parts.box.x1, width) << "inside the window";
        // The strip it takes from the application holds the whole box.
        EXPECT_GE(banner.strip_height(text, width), parts.box.y1);
        EXPECT_LE(parts.copy_button.x1, parts.dismiss_button.x0);

        // It paints without breaking the painter.
        auto canvas = Canvas::create(static_cast<uint32_t>(width), 400);
        ASSERT_TRUE(canvas.has_value());
        // Scale 1, so canvas pixels match the logical widths being tested.
        Painter painter(canvas.value(), 1, text);
        banner.draw(painter, text, Theme::dark(), width);
        EXPECT_TRUE(painter.status().has_value());
    }
}

TEST_F(StorageBannerTest, CopyPathAndDismissAndANewNoticeShowsAgain) {
    testing::internal::CaptureStderr();
    persist::Store store = persist::open_migrating({"test", false}, m_dir / "workspace.automerge");
    (void)testing::internal::GetCapturedStderr();
    StorageBanner banner;
    banner.update(store);
    TextRenderer& text = TextRenderer::shared();
    auto parts = banner.layout(text, 700);

    // Emptying the clipboard first shows that a press on the text copies nothing, and that the
    // later match comes from the copy button.
    clipboard::set_text("");
    EXPECT_TRUE(banner.on_press(parts.text.center(), text, 700, store)) << "a press on the banner is its own";
    EXPECT_EQ(clipboard::text(), "");
    // Five pixels below the box is still inside the window but not on the banner, so the press is
    // left for the application.
    EXPECT_FALSE(banner.on_press({parts.box.x0 + 1, parts.box.y1 + 5}, text, 700, store))
        << "below it is not";
    EXPECT_TRUE(banner.on_press(parts.copy_button.center(), text, 700, store));
    EXPECT_EQ(clipboard::text(), store.notice_path()->string()) << "the aside file's full path";
    EXPECT_TRUE(banner.visible()) << "copying keeps it";

    EXPECT_TRUE(banner.on_press(parts.dismiss_button.center(), text, 700, store));
    EXPECT_FALSE(banner.visible());
    EXPECT_EQ(banner.strip_height(text, 700), 0) << "the application gets the whole window back";
    // Dismissing also clears the store's notice, which is why the next update keeps the banner
    // hidden.
    EXPECT_FALSE(store.notice().has_value());
    banner.update(store);
    EXPECT_FALSE(banner.visible()) << "stays dismissed";

    // A save that fails later raises a new notice, and the banner shows it.
    fs::remove_all(m_dir);
    // A file where the folder was makes the workspace path impossible to write.
    std::ofstream(m_dir) << "a file where the folder was";
    (void)store.document().put(automerge::ObjId::root(), "x", automerge::ScalarValue(int64_t{1}));
    testing::internal::CaptureStderr();
    EXPECT_TRUE(store.save().is_error());
    (void)testing::internal::GetCapturedStderr();
    banner.update(store);
    ASSERT_TRUE(banner.visible());
    EXPECT_NE(banner.text().find("could not be saved"), std::string::npos) << banner.text();
    // Puts the folder back so the next save succeeds and the notice is cleared.
    fs::remove(m_dir);
    fs::create_directories(m_dir);
    testing::internal::CaptureStderr();
    EXPECT_TRUE(store.save().has_value());
    (void)testing::internal::GetCapturedStderr();
    banner.update(store);
    EXPECT_FALSE(banner.visible()) << "gone once saving works again";
}

}  // namespace

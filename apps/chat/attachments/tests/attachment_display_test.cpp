/*
 * Tests the attachment display helpers against fixed numbers. It covers card and row sizes for
 * images, videos and files at given row widths, with and without permission, and which sources are
 * viewable and which image sources load. It also checks pixels of the drawn demo pictures and the
 * detail line on a file card. The builders image, video and file each make one attachment of their
 * kind with a fixed source, so only dimensions or names vary between cases.
 */
#include "apps/chat/attachments/attachment_display.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <span>

namespace {

using chat::Attachment;

Attachment image(uint32_t w, uint32_t h) {
    return Attachment{Attachment::Image{"pic.png", "orvu-demo://call-grid", w, h}};
}
Attachment video(uint32_t w, uint32_t h) {
    return Attachment{Attachment::Video{"clip.webm", "demo:tile", w, h, 1000}};
}
Attachment file(std::string name) {
    return Attachment{Attachment::File{std::move(name), "demo:file", 2048}};
}

TEST(AttachmentSizing, Table) {
    const struct {
        const char* name;
        Attachment attachment;
        double width;
        double want_w;
        double want_h;
    } cases[] = {
        {"image_capped_by_height", image(1600, 1200), 500, 280, 210},
        {"image_narrow_row", image(640, 360), 300, 300, 168.75},
        {"image_zero_dimension", image(0, 0), 500, 210, 210},
        {"video_without_size_narrow", video(0, 100), 300, 300, 168.75},
        {"video_without_size_wide", video(0, 0), 600, 210.0 * 16 / 9, 210},
        {"video_with_size", video(1920, 1080), 600, 210.0 * 1920 / 1080, 210},
        {"file", file("a.txt"), 500, 360, 58},
        {"file_narrow", file("a.txt"), 200, 200, 58},
    };
    // From the table: 1600 by 1200 in a 500 row is capped at 210 high and 280 wide (210 × 4 / 3).
    // 640 by 360 in a 300 row fills the width, 300 × 360 / 640 = 168.75 high. A zero-sized image
    // is a 210 square, a video without size is taken as 16:9, and a file card is 360 by 58,
    // narrowed in a thinner row.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto size = chat::attachment_card_size(c.attachment, c.width);
        EXPECT_DOUBLE_EQ(size.width, c.want_w);
        EXPECT_DOUBLE_EQ(size.height, c.want_h);
        // A locked card is the same strip whatever it hides.
        auto locked = chat::attachment_card_size(c.attachment, c.width, false);
        EXPECT_DOUBLE_EQ(locked.width, std::min(c.width, 360.0));
        EXPECT_DOUBLE_EQ(locked.height, 58);
    }
    EXPECT_DOUBLE_EQ(chat::attachment_row_height(file("a"), 500, true), 58 + 4);
    // The row adds 4 below a file card and 24 below an image card, the extra kept for the caption
    // line.
    EXPECT_DOUBLE_EQ(chat::attachment_row_height(image(640, 360), 300, true), 168.75 + 24);
    // A locked card has no caption line under it, so no room is kept for one.
    EXPECT_DOUBLE_EQ(chat::attachment_row_height(image(640, 360), 300, false), 58 + 4);
    EXPECT_DOUBLE_EQ(chat::attachment_row_height(video(1920, 1080), 600, false), 58 + 4);
}

TEST(AttachmentVisibility, ContentIdsAndDemoPicturesOnly) {
    auto allowed = orvu_ui::PermissionContext::permissive();
    auto refused = orvu_ui::PermissionContext::denied();
    // Ids are 64 hex characters in either case; a single 'g' makes an id invalid, and a refused
    // permission context hides everything, demo pictures included.
    std::string hex(64, 'a');
    std::string upper(64, 'F');
    std::string bad = hex;
    bad[10] = 'g';
    EXPECT_TRUE(chat::attachment_viewable(allowed, hex));
    EXPECT_TRUE(chat::attachment_viewable(allowed, upper));
    EXPECT_FALSE(chat::attachment_viewable(refused, hex));
    EXPECT_FALSE(chat::attachment_viewable(allowed, bad));
    EXPECT_TRUE(chat::attachment_viewable(allowed, "orvu-demo://shared-shot"));
    EXPECT_FALSE(chat::attachment_viewable(refused, "orvu-demo://shared-shot"));
    // Only the named demo pictures count; an unknown orvu-demo name or another scheme such as
    // demo: is refused.
    EXPECT_FALSE(chat::attachment_viewable(allowed, "orvu-demo://other"));
    EXPECT_FALSE(chat::attachment_viewable(allowed, "demo:tile-promotion"));
}

TEST(ImageLoader, AnswersOnlyWellFormedSources) {
    // Path tricks, ids one character short of or past 64, unknown demo names and other schemes all
    // give no bytes.
    EXPECT_FALSE(chat::load_attachment_image("orvu-blob://../../etc/passwd").has_value());
    EXPECT_FALSE(chat::load_attachment_image("orvu-blob://" + std::string(63, 'a')).has_value());
    EXPECT_FALSE(chat::load_attachment_image("orvu-blob://" + std::string(65, 'a')).has_value());
    EXPECT_FALSE(chat::load_attachment_image("orvu-demo://nothing").has_value());
    EXPECT_FALSE(chat::load_attachment_image("file:///etc/passwd").has_value());

    auto png = chat::load_attachment_image("orvu-demo://call-grid");
    ASSERT_TRUE(png.has_value());
    // The loader returns encoded bytes, so decoding them shows the PNG is well formed and 640 by
    // 360.
    auto decoded = orvu_ui::decode_image(*png);
    ASSERT_FALSE(decoded.is_error()) << decoded.error().message;
    EXPECT_EQ(decoded.value()->width(), 640u);
    EXPECT_EQ(decoded.value()->height(), 360u);
}

TEST(DemoPictures, DrawnAsDescribed) {
    auto grid = chat::draw_call_grid_picture();
    auto px = [](const chat::RgbaPicture& p, uint32_t x, uint32_t y) {
        // Reads the RGB of pixel (x, y) from the row-major RGBA buffer, skipping alpha.
        const uint8_t* q = &p.rgba[(size_t(y) * p.width + x) * 4];
        return std::array<int, 3>{q[0], q[1], q[2]};
    };
    // The first and last rows equal the gradient's end colours exactly.
    EXPECT_EQ(px(grid, 5, 0), (std::array<int, 3>{0x26, 0x1C, 0x1A}));
    EXPECT_EQ(px(grid, 5, 359), (std::array<int, 3>{0x1A, 0x12, 0x11}));
    // The first tile's speaking ring, one pixel inside its left edge at mid height.
    EXPECT_EQ(px(grid, 27, 26 + 73), (std::array<int, 3>{0x8C, 0xD6, 0x58}));

    auto shot = chat::draw_shared_shot_picture();
    EXPECT_EQ(shot.width, 620u);
    EXPECT_EQ(px(shot, 300, 40), (std::array<int, 3>{0xE8, 0x7A, 0x5E}));   // title bar
    EXPECT_EQ(px(shot, 50, 51), (std::array<int, 3>{0xFF, 0xFF, 0xFF}));    // first dot
    EXPECT_EQ(px(shot, 60, 108), (std::array<int, 3>{0xF0, 0x96, 0x7E}));   // accent bar
    EXPECT_EQ(px(shot, 300, 108), (std::array<int, 3>{0xE0, 0xD8, 0xD4}));  // long line
    EXPECT_EQ(px(shot, 450, 146), (std::array<int, 3>{0xF8, 0xF5, 0xF4}));  // short line ends before
}

TEST(FileCard, ExtensionLine) {
    // The extension after the last dot is shown upper-cased before the size; a name with no dot,
    // or ending in a dot, shows only the size.
    EXPECT_EQ(chat::file_detail_line("notes.tar.GZ", 2048), "GZ · 2.0 KB");
    EXPECT_EQ(chat::file_detail_line("README", 2048), "2.0 KB");
    EXPECT_EQ(chat::file_detail_line("trailing.", 10), "10 B");
    EXPECT_EQ(chat::file_detail_line("a.pdf", 10), "PDF · 10 B");
}

}  // namespace

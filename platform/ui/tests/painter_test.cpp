/*
 * Tests Painter drawing onto a Canvas at a device scale, where logical units times the scale give
 * device pixels. It covers the clip, opacity and transform stacks, the status that reports a
 * broken drawing state, and image and text drawing. It also tests ShotFrame, which runs a widget
 * through sync, layout, draw and floating surfaces into a canvas and can write that canvas as a
 * PNG. Each Painter lives in an inner block that ends before pixel_at reads the results back as
 * colours or alpha values.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "orvu_ui/image.hpp"
#include "orvu_ui/painter.hpp"
#include "orvu_ui/shot_frame.hpp"
#include "orvu_ui/text.hpp"

namespace {

using orvu_ui::Canvas;
using orvu_ui::Color;
using orvu_ui::Painter;
using orvu_ui::Rect;

const Color red = Color::rgb(0xE02020);
const Color blue = Color::rgb(0x2040E0);

// This helper unwraps the creation result and assumes that creation succeeds.
Canvas canvas(uint32_t w, uint32_t h) {
    return Canvas::create(w, h).release_value();
}

TEST(Painter, RoundedRectanglesAreFilledWithTransparentCorners) {
    Canvas c = canvas(40, 40);
    {
        Painter p(c, 1);
        p.fill_rounded_rect({0, 0, 40, 40}, 12, red);
    }
    EXPECT_EQ(c.pixel_at(20, 20), red);
    EXPECT_EQ(c.pixel_at(0, 20), red) << "straight edges are fully covered";
    EXPECT_EQ(c.pixel_at(0, 0).a, 0) << "the corner is cut";
    // The corner circle is centred at (12,12), and the centre of pixel (3,3) is at (3.5,3.5),
    // about 12.02 away, right on the radius of 12, so the pixel is only partly covered.
    uint8_t edge = c.pixel_at(3, 3).a;  // the arc crosses this pixel
    EXPECT_GT(edge, 0) << "anti-aliased";
    EXPECT_LT(edge, 255);
}

TEST(Painter, StrokesLieInsideAndScaleToDevicePixels) {
    Canvas c = canvas(40, 40);
    {
        Painter p(c, 2);  // 20×20 logical
        // At scale 2 the rectangle spans device pixels 4 to 36, and the 1-unit stroke covers two
        // device pixels inside each edge: 4–5 on the left and 34–35 on the right.
        p.stroke_rect({2, 2, 18, 18}, blue, 1);
    }
    // One logical pixel is two device pixels, from device 4 to 6, inside the rectangle.
    EXPECT_EQ(c.pixel_at(3, 20).a, 0);
    EXPECT_EQ(c.pixel_at(4, 20), blue);
    EXPECT_EQ(c.pixel_at(5, 20), blue);
    EXPECT_EQ(c.pixel_at(6, 20).a, 0);
    EXPECT_EQ(c.pixel_at(35, 20), blue);
    EXPECT_EQ(c.pixel_at(36, 20).a, 0);
}

TEST(Painter, BoxEdgesSnapToDevicePixels) {
    // At a scale of 1.25, logical 2.3 becomes device 2.875, which is not on a pixel boundary, so
    // only snapping keeps every alpha at 0 or 255.
    for (double scale : {1.0, 1.25, 2.0}) {
        SCOPED_TRACE(scale);
        Canvas c = canvas(40, 40);
        {
            Painter p(c, scale);
            p.fill_rect({2.3, 3.7, 17.45, 9.2}, red);
            p.stroke_rounded_rect({4.4, 14.6, 20.3, 25.1}, 4, blue, 1);
        }
        // Along a row through both shapes every pixel is either fully painted or untouched.
        for (uint32_t y : {static_cast<uint32_t>(6 * scale), static_cast<uint32_t>(20 * scale)})
            for (uint32_t x = 0; x < 40; ++x) {
                uint8_t a = c.pixel_at(x, y).a;
                EXPECT_TRUE(a == 0 || a == 255) << "x " << x << " y " << y << " alpha " << int(a);
            }
    }
}

TEST(Painter, ClipsOpacityAndTransformsNest) {
    Canvas c = canvas(30, 10);
    {
        Painter p(c, 1);
        // The clip limits the first red fill to x 0 to 10.
        p.push_clip({0, 0, 10, 10});
        p.fill_rect({0, 0, 30, 10}, red);
        p.pop_clip();
        p.push_opacity(0.5);
        p.fill_rect({10, 0, 20, 10}, blue);
        p.fill_rect({10, 0, 20, 10}, blue);  // twice, still half: the layer is composited once
        p.pop_opacity();
        // The clip below is given in translated coordinates, so it becomes device x 20 to 25, and
        // the red fill over 20 to 30 is cut at 25.
        p.push_transform(orvu_ui::Transform::translate(20, 0));
        p.push_clip({0, 0, 5, 10});  // leaving both pushed: the destructor unwinds them
        p.fill_rect({0, 0, 10, 10}, red);
    }
    EXPECT_EQ(c.pixel_at(5, 5), red);
    // Half opacity over a transparent canvas gives alpha 255 × 0.5 ≈ 128, give or take 1.
    EXPECT_NEAR(c.pixel_at(15, 5).a, 128, 1);
    EXPECT_EQ(c.pixel_at(22, 5), red);
    EXPECT_EQ(c.pixel_at(27, 5).a, 0) << "clipped inside the transform";
}

TEST(Painter, HairlinesCoverExactlyOneDevicePixel) {
    for (double scale : {1.0, 2.0}) {
        SCOPED_TRACE(scale);
        Canvas c = canvas(20, 20);
        {
            Painter p(c, scale);
            // At either scale, the hairline at y 3.3 must light exactly one fully opaque pixel in
            // column 2, and the first and last rows must stay empty.
            p.hairline_h(0, 10, 3.3, red);
        }
        int covered = 0;
        for (uint32_t y = 0; y < 20; ++y) covered += c.pixel_at(2, y).a == 255;
        EXPECT_EQ(covered, 1);
        EXPECT_EQ(c.pixel_at(2, 0).a + c.pixel_at(2, 19).a, 0);
    }
}

TEST(Painter, ImageCoverFillsAndCropsTheCentre) {
    // A 4×2 picture: left half red, right half blue. Covering a 10×10 square scales it to
    // 20×10 and cuts 5 off each side, so the square is half red, half blue.
    std::vector<uint32_t> pixels(8);
    // In each row of four pixels, columns 0–1 are opaque red and columns 2–3 are opaque blue, so
    // premultiplying leaves them unchanged.
    for (size_t i = 0; i < 8; ++i) pixels[i] = (i % 4) < 2 ? 0xFFE02020u : 0xFF2040E0u;
    auto image = orvu_ui::Image::from_premultiplied_argb(4, 2, pixels).release_value();
    Canvas c = canvas(10, 10);
    {
        Painter p(c, 1);
        // The last argument is the corner radius; here it is 0, so there is no rounding.
        orvu_ui::paint_image_cover(p, *image, {0, 0, 10, 10}, 0);
    }
    EXPECT_EQ(c.pixel_at(1, 5), red);
    EXPECT_EQ(c.pixel_at(8, 5), blue);
    EXPECT_EQ(c.pixel_at(0, 0).a, 255) << "covered to the corner";

    Canvas rounded = canvas(10, 10);
    {
        Painter p(rounded, 1);
        orvu_ui::paint_image_cover(p, *image, {0, 0, 10, 10}, 4);
    }
    EXPECT_EQ(rounded.pixel_at(0, 0).a, 0) << "corner radius applies";
}

TEST(Painter, LargeImagesDrawnSmallUseAReducedCopy) {
    // A fine checkerboard averages to grey when reduced; nearest sampling would not.
    const uint32_t n = 256;
    std::vector<uint32_t> pixels(n * n);
    // (x+y)%2 alternates white and black pixels in both directions.
    for (uint32_t y = 0; y < n; ++y)
        for (uint32_t x = 0; x < n; ++x) pixels[y * n + x] = ((x + y) % 2) ? 0xFFFFFFFFu : 0xFF000000u;
    auto image = orvu_ui::Image::from_premultiplied_argb(n, n, pixels).release_value();
    Canvas c = canvas(16, 16);
    {
        Painter p(c, 1);
        p.draw_image(*image, {0, 0, 16, 16});
    }
    Color mid = c.pixel_at(8, 8);
    // The average of black and white is about 128, and the tolerance of 40 still rules out the 0
    // or 255 that nearest sampling would give.
    EXPECT_NEAR(mid.r, 128, 40);
}

TEST(Painter, TextIsDrawnInTheGivenColour) {
    Canvas c = canvas(80, 30);
    {
        Painter p(c, 1);
        p.clear(Color::white());
        // Solid squares give many glyph pixels with full coverage, so they come out exactly blue.
        p.text().draw_text_weighted(p, "■■■", {2, 2}, 20, orvu_ui::FontWeight::Bold, blue);
    }
    int inked = 0;
    for (uint32_t x = 0; x < 80; ++x)
        for (uint32_t y = 0; y < 30; ++y) inked += c.pixel_at(x, y) == blue;
    EXPECT_GT(inked, 30);
}

TEST(Painter, EmojiAreDrawnInColour) {
    // The thumbs-up is yellow whatever the ink: it comes from the colour emoji font, not from
    // an outline filled with the text colour.
    Canvas c = canvas(60, 40);
    {
        Painter p(c, 1);
        p.clear(Color::white());
        p.text().draw_text(p, "👍", {4, 4}, 28, blue);
    }
    int yellow = 0;
    for (uint32_t x = 0; x < 60; ++x)
        for (uint32_t y = 0; y < 40; ++y) {
            Color px = c.pixel_at(x, y);
            // Counts pixels with strong red, fairly strong green and little blue, which blue ink
            // could not produce.
            yellow += px.r > 200 && px.g > 140 && px.b < 100;
        }
    EXPECT_GT(yellow, 40);
}

TEST(Painter, StatusReportsABrokenDrawingState) {
    const struct {
        const char* name;
        // Capture-less lambdas convert to this plain function pointer.
        void (*draw)(Painter&);
        bool ok;
    } cases[] = {
        {"balanced_layers",
         [](Painter& p) {
             p.push_clip({0, 0, 10, 10});
             p.push_opacity(0.5);
             p.fill_rect({0, 0, 10, 10}, red);
             p.pop_opacity();
             p.pop_clip();
         },
         true},
        {"layers_left_open_are_closed_by_the_painter",
         [](Painter& p) {
             p.push_clip({0, 0, 4, 4});
         },
         true},
        {"zoomed_to_nothing",
         [](Painter& p) {
             // A scale of 0 collapses the matrix, which leaves the painter in an error state.
             p.push_transform(orvu_ui::Transform::scale_about({8, 8}, 0));
             p.fill_rect({0, 0, 10, 10}, red);
             p.pop_transform();
         },
         false},
        {"nan_zoom",
         [](Painter& p) {
             // A NaN scale breaks the matrix in the same way.
             p.push_transform(orvu_ui::Transform::scale_about({1, 1}, std::nan("")));
         },
         false},
        {"pop_without_push", [](Painter& p) { p.pop_clip(); }, false},
        {"pop_of_the_wrong_kind",
         [](Painter& p) {
             p.push_opacity(0.5);
             p.pop_clip();
             p.pop_opacity();
         },
         false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Canvas canvas16 = canvas(16, 16);
        // Each case gets a fresh canvas and painter, so no error state carries over from the case
        // before.
        Painter p(canvas16, 1);
        c.draw(p);
        auto status = p.status();
        // has_value() is true exactly when the case should report no error.
        EXPECT_EQ(status.has_value(), c.ok);
        if (status.is_error()) {
            // rfind(prefix, 0) == 0 checks that the message starts with "drawing failed: ".
            EXPECT_EQ(status.error().message.rfind("drawing failed: ", 0), 0u);
        }
    }
}

// This test widget records that sync ran, keeps the rectangle from layout, and has flags that make
// layout fail or drawing break.
struct FramedWidget : orvu_ui::Widget {
    orvu_ui::Rect bounds;
    bool synced = false;
    bool fail_layout = false;
    bool break_drawing = false;
    void sync(orvu_ui::SyncContext&) override { synced = true; }
    orvu::Result<void> build_layout(const orvu_ui::LayoutContext& context) override {
        if (fail_layout) return orvu::Error::from("layout refused");
        // The frame created at 64 logical units wide must offer exactly that width to layout.
        EXPECT_EQ(context.available.width, 64);
        return {};
    }
    void apply_layout(Rect r) override { bounds = r; }
    void draw(orvu_ui::PaintContext& context) override {
        // Fills the left half of the widget with the theme's accent colour.
        context.painter.fill_rect({0, 0, bounds.width() / 2, bounds.height()}, context.theme.colors.accent);
        // A zoom animation at its very start: a scale of 0 cannot be drawn through.
        if (break_drawing) context.painter.push_transform(orvu_ui::Transform::scale_about({4, 4}, 0));
    }
    void draw_floating_surfaces(orvu_ui::PaintContext& context) override {
        // Fills a 4×4 square in the top-right corner, drawn in the floating-surfaces pass.
        context.painter.fill_rect({bounds.x1 - 4, 0, bounds.x1, 4}, red);
    }
};

TEST(ShotFrame, DrivesAWidgetAndWritesAPng) {
    auto theme = orvu_ui::Theme::light();
    // 64×32 logical at scale 2 gives a 128×64 device canvas.
    auto frame = orvu_ui::ShotFrame::create(64, 32, theme, 2).release_value();
    FramedWidget widget;
    frame.sync(widget);
    EXPECT_TRUE(widget.synced);
    ASSERT_FALSE(frame.layout(widget).is_error());
    EXPECT_EQ(widget.bounds, (Rect{0, 0, 64, 32}));
    ASSERT_FALSE(frame.draw(widget).is_error());
    ASSERT_FALSE(frame.draw_floating_surfaces(widget).is_error());
    EXPECT_EQ(frame.canvas().width_px(), 128u);
    // Device (10,10) is logical (5,5), inside the accent half; device (100,10) is logical (50,5),
    // where only the background was drawn.
    EXPECT_EQ(frame.canvas().pixel_at(10, 10), theme.colors.accent);
    EXPECT_EQ(frame.canvas().pixel_at(100, 10), theme.colors.window_background);
    // Device (126,2) is logical (63,1), inside the square from x 60 to 64.
    EXPECT_EQ(frame.canvas().pixel_at(126, 2), red) << "floating surfaces are composited on top";

    auto path = std::filesystem::temp_directory_path() / "orvu_shot_frame_test.png";
    ASSERT_FALSE(frame.write_png(path).is_error());
    EXPECT_GT(std::filesystem::file_size(path), 100u);
    std::filesystem::remove(path);
    // Writing into a folder that does not exist must return an error.
    EXPECT_TRUE(frame.write_png("/nonexistent-folder/x.png").is_error());

    widget.fail_layout = true;
    auto failed = frame.layout(widget);
    ASSERT_TRUE(failed.is_error());
    // The widget's own layout error is passed on word for word.
    EXPECT_EQ(failed.error().message, "layout refused");
}

TEST(ShotFrame, ABrokenDrawIsReportedAndTheNextFrameStartsClean) {
    auto theme = orvu_ui::Theme::dark();
    auto frame = orvu_ui::ShotFrame::create(64, 16, theme).release_value();
    FramedWidget widget;
    ASSERT_FALSE(frame.layout(widget).is_error());
    widget.break_drawing = true;
    auto drawn = frame.draw(widget);
    ASSERT_TRUE(drawn.is_error());
    // The error must name the invalid matrix produced by the scale of 0.
    EXPECT_NE(drawn.error().message.find("invalid matrix"), std::string::npos) << drawn.error().message;
    // The failure belongs to that frame's painter, not to the canvas.
    widget.break_drawing = false;
    EXPECT_FALSE(frame.draw(widget).is_error());
}

TEST(ShotFrame, RefusesEmptyAndHugeFrames) {
    auto theme = orvu_ui::Theme::dark();
    // The cases are a zero width, 1280 at scale 40, which is 51200 device pixels wide, and a width
    // of 100000.
    EXPECT_TRUE(orvu_ui::ShotFrame::create(0, 800, theme).is_error());
    EXPECT_TRUE(orvu_ui::ShotFrame::create(1280, 800, theme, 40).is_error());
    EXPECT_TRUE(orvu_ui::ShotFrame::create(100000, 10, theme).is_error());
}

}  // namespace

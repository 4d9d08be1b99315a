#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <webp/encode.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <thread>
// jpeglib.h needs FILE declared before it.
#include <jpeglib.h>

#include "orvu_ui/image.hpp"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// The test picture: 8×4, left half red, right half blue, opaque.
constexpr uint32_t W = 8, H = 4;
const uint8_t red[3] = {0xD0, 0x30, 0x30};
const uint8_t blue[3] = {0x30, 0x50, 0xD0};
const uint8_t* colour_at(uint32_t x) {
    return x < W / 2 ? red : blue;
}

Bytes rgba_pixels() {
    Bytes rgba(W * H * 4);
    for (uint32_t y = 0; y < H; ++y)
        for (uint32_t x = 0; x < W; ++x) {
            uint8_t* p = &rgba[(y * W + x) * 4];
            std::memcpy(p, colour_at(x), 3);
            p[3] = 255;
        }
    return rgba;
}

Bytes encode_png() {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = W;
    png.height = H;
    png.format = PNG_FORMAT_RGBA;
    Bytes rgba = rgba_pixels();
    png_alloc_size_t size = 0;
    png_image_write_to_memory(&png, nullptr, &size, 0, rgba.data(), 0, nullptr);
    Bytes out(size);
    png_image_write_to_memory(&png, out.data(), &size, 0, rgba.data(), 0, nullptr);
    out.resize(size);
    return out;
}

Bytes encode_jpeg() {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = W;
    info.image_height = H;
    info.input_components = 3;
    info.in_color_space = JCS_RGB;
    jpeg_set_defaults(&info);
    jpeg_set_quality(&info, 100, TRUE);
    jpeg_start_compress(&info, TRUE);
    Bytes row(W * 3);
    for (uint32_t y = 0; y < H; ++y) {
        for (uint32_t x = 0; x < W; ++x) std::memcpy(&row[x * 3], colour_at(x), 3);
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    free(buffer);
    return out;
}

Bytes encode_webp() {
    Bytes rgba = rgba_pixels();
    uint8_t* output = nullptr;
    size_t size = WebPEncodeLosslessRGBA(rgba.data(), W, H, W * 4, &output);
    Bytes out(output, output + size);
    WebPFree(output);
    return out;
}

int gif_write(GifFileType* gif, const GifByteType* data, int length) {
    auto* out = static_cast<Bytes*>(gif->UserData);
    out->insert(out->end(), data, data + length);
    return length;
}

// Colour 0 red, 1 blue, 2 transparent (through a graphics control block).
Bytes encode_gif(bool transparent_corner) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gif_write, &error);
    GifColorType colours[4] = {{red[0], red[1], red[2]}, {blue[0], blue[1], blue[2]}, {0, 0, 0}, {0, 0, 0}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, W, H, 2, 0, map);
    if (transparent_corner) {
        GraphicsControlBlock gcb{0, false, 0, 2};
        GifByteType ext[4];
        size_t n = EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
    }
    EGifPutImageDesc(gif, 0, 0, W, H, false, nullptr);
    for (uint32_t y = 0; y < H; ++y) {
        GifPixelType line[W];
        for (uint32_t x = 0; x < W; ++x) line[x] = x < W / 2 ? 0 : 1;
        if (transparent_corner && y == 0) line[0] = 2;
        EGifPutLine(gif, line, W);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

void put16(Bytes& b, uint32_t v) {
    b.push_back(uint8_t(v));
    b.push_back(uint8_t(v >> 8));
}
void put32(Bytes& b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

// A 24-bit bottom-up BMP, rows padded to four bytes.
Bytes encode_bmp24(int32_t height_sign = 1) {
    uint32_t stride = (W * 3 + 3) & ~3u;
    Bytes b = {'B', 'M'};
    put32(b, 54 + stride * H);
    put32(b, 0);
    put32(b, 54);
    put32(b, 40);
    put32(b, W);
    put32(b, uint32_t(int32_t(H) * height_sign));
    put16(b, 1);
    put16(b, 24);
    for (int i = 0; i < 6; ++i) put32(b, 0);
    for (uint32_t row = 0; row < H; ++row) {
        for (uint32_t x = 0; x < W; ++x) {
            const uint8_t* c = colour_at(x);
            b.insert(b.end(), {c[2], c[1], c[0]});
        }
        b.resize(b.size() + (stride - W * 3));
    }
    return b;
}

// A 4-bit palette BMP of 3×1 pixels: indices 1, 0, 1 (odd width, padded nibble).
Bytes encode_bmp4() {
    Bytes b = {'B', 'M'};
    put32(b, 0);
    put32(b, 0);
    put32(b, 54 + 16 * 4);
    put32(b, 40);
    put32(b, 3);
    put32(b, 1);
    put16(b, 1);
    put16(b, 4);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    put32(b, 0);
    put32(b, 2);  // two palette entries used
    put32(b, 0);
    b.insert(b.end(), {red[2], red[1], red[0], 0, blue[2], blue[1], blue[0], 0});
    b.resize(54 + 16 * 4);
    b.insert(b.end(), {0x10, 0x10, 0, 0});
    return b;
}

uint32_t argb(const uint8_t* c) {
    return 0xFF000000u | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
}

void expect_near_pixel(uint32_t got, uint32_t want, int tolerance) {
    for (int shift : {24, 16, 8, 0})
        EXPECT_NEAR(int((got >> shift) & 0xFF), int((want >> shift) & 0xFF), tolerance)
            << std::hex << got << " vs " << want;
}

TEST(DecodeImage, ReadsEveryFormat) {
    const struct {
        const char* name;
        Bytes bytes;
        int tolerance;  // JPEG is lossy
    } cases[] = {
        {"png", encode_png(), 0},
        {"jpeg", encode_jpeg(), 12},
        {"gif", encode_gif(false), 0},
        {"webp_lossless", encode_webp(), 0},
        {"bmp_bottom_up", encode_bmp24(1), 0},
        {"bmp_top_down", encode_bmp24(-1), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = orvu_ui::decode_image(c.bytes);
        ASSERT_FALSE(decoded.is_error()) << decoded.error().message;
        const auto& image = *decoded.value();
        ASSERT_EQ(image.width(), W);
        ASSERT_EQ(image.height(), H);
        expect_near_pixel(image.pixels()[0], argb(red), c.tolerance);
        expect_near_pixel(image.pixels()[W - 1], argb(blue), c.tolerance);
        expect_near_pixel(image.pixels()[(H - 1) * W + 1], argb(red), c.tolerance);
    }
}

TEST(DecodeImage, GifTransparencyAndPaletteBmp) {
    auto gif = orvu_ui::decode_image(encode_gif(true));
    ASSERT_FALSE(gif.is_error()) << gif.error().message;
    EXPECT_EQ(gif.value()->pixels()[0], 0u) << "transparent index";
    EXPECT_EQ(gif.value()->pixels()[1], argb(red));

    auto bmp = orvu_ui::decode_image(encode_bmp4());
    ASSERT_FALSE(bmp.is_error()) << bmp.error().message;
    ASSERT_EQ(bmp.value()->width(), 3u);
    EXPECT_EQ(bmp.value()->pixels()[0], argb(blue));
    EXPECT_EQ(bmp.value()->pixels()[1], argb(red));
    EXPECT_EQ(bmp.value()->pixels()[2], argb(blue));
}

TEST(DecodeImage, PngAlphaIsPremultiplied) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    png.width = 1;
    png.height = 1;
    png.format = PNG_FORMAT_RGBA;
    uint8_t pixel[4] = {200, 100, 0, 128};
    Bytes out(256);
    png_alloc_size_t size = out.size();
    ASSERT_TRUE(png_image_write_to_memory(&png, out.data(), &size, 0, pixel, 0, nullptr));
    out.resize(size);
    auto decoded = orvu_ui::decode_image(out);
    ASSERT_FALSE(decoded.is_error());
    expect_near_pixel(decoded.value()->pixels()[0], 0x80643200u, 1);
}

TEST(DecodeImage, CorruptInputFailsCleanly) {
    Bytes png = encode_png();
    Bytes truncated_png(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
    Bytes jpeg = encode_jpeg();
    Bytes garbled_jpeg = jpeg;
    for (size_t i = 20; i < garbled_jpeg.size(); ++i) garbled_jpeg[i] = uint8_t(i * 37);
    Bytes webp = encode_webp();
    Bytes truncated_webp(webp.begin(), webp.begin() + 20);
    Bytes gif = encode_gif(false);
    Bytes truncated_gif(gif.begin(), gif.begin() + 30);
    Bytes huge_bmp = encode_bmp24();
    huge_bmp[18] = 0xFF;  // width 0x...FF: far more rows than there are bytes
    huge_bmp[19] = 0x3F;
    Bytes short_bmp = encode_bmp24();
    short_bmp.resize(70);
    Bytes rle_bmp = encode_bmp24();
    rle_bmp[30] = 1;
    Bytes zero_size_bmp = encode_bmp24();
    std::fill(zero_size_bmp.begin() + 18, zero_size_bmp.begin() + 22, 0);
    // Found by the fuzzer: a frame whose decoding fails with an error code giflib has no text for.
    Bytes gif_unlisted_error = {0x47, 0x49, 0x46, 0x38, 0x39, 0x61, 0x08, 0x00, 0x04, 0x00, 0x91,
                                0x00, 0x00, 0xd0, 0x30, 0x30, 0x30, 0x50, 0xd0, 0x00, 0x00, 0x00,
                                0x2f, 0x00, 0x00, 0x21, 0xf9, 0x04, 0x01, 0x00, 0x00, 0x02, 0x00,
                                0x2c, 0x00, 0x00, 0x00, 0x00, 0x08, 0x8b, 0x05, 0x00, 0x3b};
    const struct {
        const char* name;
        Bytes bytes;
        const char* error_start;
    } cases[] = {
        {"empty", {}, "unrecognised image format"},
        {"gif_with_an_unlisted_error_code", gif_unlisted_error, "GIF: "},
        {"text", {'h', 'e', 'l', 'l', 'o'}, "unrecognised image format"},
        {"truncated_png", truncated_png, "PNG: "},
        {"garbled_jpeg", garbled_jpeg, "JPEG: "},
        {"truncated_webp", truncated_webp, "WebP: "},
        {"truncated_gif", truncated_gif, "GIF: "},
        {"bmp_larger_than_its_data", huge_bmp, "BMP: "},
        {"bmp_cut_short", short_bmp, "BMP: not enough data"},
        {"bmp_rle", rle_bmp, "BMP: compressed (RLE) bitmaps are not supported"},
        {"bmp_zero_width", zero_size_bmp, "BMP: image has no pixels"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = orvu_ui::decode_image(c.bytes);
        ASSERT_TRUE(decoded.is_error());
        EXPECT_EQ(decoded.error().message.rfind(c.error_start, 0), 0u) << decoded.error().message;
    }
}

TEST(DecodeImage, RefusesPicturesBeyondTheLimits) {
    Bytes bmp = encode_bmp24();
    // 20000 × 4: wider than the limit, refused before any allocation.
    bmp[18] = 0x20;
    bmp[19] = 0x4E;
    auto decoded = orvu_ui::decode_image(bmp);
    ASSERT_TRUE(decoded.is_error());
    EXPECT_NE(decoded.error().message.find("too large"), std::string::npos);
}

TEST(ImageStore, DecodesInTheBackgroundAndCachesBySource) {
    orvu_ui::ImageStore store;
    std::atomic<int> loads{0};
    store.register_loader("test://", [&loads](std::string_view source) -> std::optional<Bytes> {
        ++loads;
        if (source == "test://good") return encode_png();
        if (source == "test://corrupt") return Bytes{0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A, 1, 2, 3};
        if (source == "test://throws") throw std::runtime_error("loader failed");
        return std::nullopt;
    });
    EXPECT_FALSE(store.get("test://good").ready()) << "the first ask is pending";
    EXPECT_FALSE(store.get("test://corrupt").ready());
    EXPECT_FALSE(store.get("test://missing").ready());
    EXPECT_FALSE(store.get("test://throws").ready());
    EXPECT_FALSE(store.get("nowhere://x").ready());
    ASSERT_TRUE(store.block_until_idle(5s));
    EXPECT_TRUE(store.is_idle());

    auto good = store.get("test://good");
    ASSERT_TRUE(good.ready());
    EXPECT_EQ(good.image->width(), W);
    for (const char* bad : {"test://corrupt", "test://missing", "test://throws", "nowhere://x"}) {
        SCOPED_TRACE(bad);
        auto lookup = store.get(bad);
        EXPECT_FALSE(lookup.ready());
        EXPECT_TRUE(lookup.failed);
        EXPECT_TRUE(store.failure(bad).has_value());
    }
    EXPECT_EQ(store.failure("test://corrupt").value().rfind("PNG: ", 0), 0u);

    // Failed sources are not retried and good ones are not loaded again.
    (void)store.get("test://good");
    (void)store.get("test://corrupt");
    EXPECT_TRUE(store.is_idle());
    EXPECT_EQ(loads.load(), 4);
}

TEST(ImageStore, LongestPrefixWinsAndFilesLoad) {
    orvu_ui::ImageStore store;
    store.register_loader("demo://", [](std::string_view) -> std::optional<Bytes> { return std::nullopt; });
    store.register_loader("demo://pictures/",
                          [](std::string_view) -> std::optional<Bytes> { return encode_bmp24(); });
    auto path = std::filesystem::temp_directory_path() / "orvu_image_store_test.gif";
    {
        Bytes gif = encode_gif(false);
        std::FILE* f = std::fopen(path.c_str(), "wb");
        ASSERT_NE(f, nullptr);
        std::fwrite(gif.data(), 1, gif.size(), f);
        std::fclose(f);
    }
    std::string file_source = "file://" + path.string();
    (void)store.get("demo://pictures/one");
    (void)store.get(file_source);
    ASSERT_TRUE(store.block_until_idle(5s));
    EXPECT_TRUE(store.get("demo://pictures/one").ready());
    EXPECT_TRUE(store.get(file_source).ready());
    std::filesystem::remove(path);
}

TEST(ImageStore, DropsTheLeastRecentlyAskedPicturesPastItsBudget) {
    orvu_ui::ImageStore store;
    std::atomic<int> loads{0};
    store.register_loader("test://", [&loads](std::string_view) -> std::optional<Bytes> {
        ++loads;
        return encode_png();
    });
    store.set_memory_budget(2 * W * H * 4);  // room for two pictures
    for (const char* source : {"test://a", "test://b"}) (void)store.get(source);
    ASSERT_TRUE(store.block_until_idle(5s));
    EXPECT_TRUE(store.get("test://a").ready());  // a is now the more recently asked
    (void)store.get("test://c");
    ASSERT_TRUE(store.block_until_idle(5s));
    EXPECT_TRUE(store.get("test://c").ready());
    EXPECT_TRUE(store.get("test://a").ready());
    EXPECT_FALSE(store.get("test://b").ready()) << "b was dropped and loads again";
    ASSERT_TRUE(store.block_until_idle(5s));
    EXPECT_TRUE(store.get("test://b").ready());
    EXPECT_EQ(loads.load(), 4);
}

TEST(ImageStore, BlockUntilIdleGivesUpAtTheLimit) {
    orvu_ui::ImageStore store;
    std::atomic<bool> release{false};
    store.register_loader("slow://", [&release](std::string_view) -> std::optional<Bytes> {
        while (!release) std::this_thread::yield();
        return encode_png();
    });
    (void)store.get("slow://a");
    EXPECT_FALSE(store.block_until_idle(20ms));
    EXPECT_FALSE(store.is_idle());
    release = true;
    EXPECT_TRUE(store.block_until_idle(5s));
}

}  // namespace

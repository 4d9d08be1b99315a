/*
 * Tests the picture decoder and the background picture store. Inputs are built with each format's
 * own encoder (libpng, libjpeg, libwebp, giflib), and BMP bytes are written by hand. Each test
 * then checks the decoded size and a few pixels packed as 0xAARRGGBB. Most inputs show one
 * picture, left half red and right half blue, so a sample at a known column shows whether columns
 * came out in place. Header-rewriting helpers turn small valid files into ones that declare huge
 * sizes or repeat work. The store tests register loaders by source prefix, wait with
 * block_until_idle and count loader calls to show caching, remembered failures and eviction.
 */
#include <gif_lib.h>
#include <gtest/gtest.h>
#include <png.h>
#include <webp/encode.h>
#include <webp/mux.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <thread>
// jpeglib.h needs FILE declared before it.
#include <jpeglib.h>

#include "orvu_ui/image.hpp"

namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<uint8_t>;

// The test picture: 8×4, left half red, right half blue, opaque.
constexpr uint32_t W = 8, H = 4;
// RGB triples, used both as encoder input and, through argb, as the expected decoder output.
const uint8_t red[3] = {0xD0, 0x30, 0x30};
const uint8_t blue[3] = {0x30, 0x50, 0xD0};
// Columns 0 to 3 are red and 4 to 7 blue; every row is alike, so a mirrored picture fails the
// column checks while a flipped one would not.
const uint8_t* colour_at(uint32_t x) {
    return x < W / 2 ? red : blue;
}

// Row-major, four bytes a pixel in R, G, B, A order, as PNG_FORMAT_RGBA and the RGBA importers
// read them; pixel (1, 2) starts at byte (2·8 + 1)·4 = 68.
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
    // With a null buffer, libpng's simplified writer only stores the size it needs in `size`; the
    // second call writes into a buffer of that size.
    png_image_write_to_memory(&png, nullptr, &size, 0, rgba.data(), 0, nullptr);
    Bytes out(size);
    png_image_write_to_memory(&png, out.data(), &size, 0, rgba.data(), 0, nullptr);
    out.resize(size);
    return out;
}

// Each flag sends the file down a different libjpeg decoding path; width and height default to the
// test picture's 8×4.
struct JpegOptions {
    uint32_t width = W, height = H;
    bool progressive = false;
    bool arithmetic = false;
    bool cmyk = false;
    bool full_chroma = false;  // 4:4:4 instead of libjpeg's default 4:2:0
};

// The test picture's colours (left half red, right half blue) at any size.
Bytes encode_jpeg(const JpegOptions& o = {}) {
    jpeg_compress_struct info;
    jpeg_error_mgr error;
    info.err = jpeg_std_error(&error);
    jpeg_create_compress(&info);
    unsigned char* buffer = nullptr;
    unsigned long size = 0;
    // jpeg_mem_dest allocates `buffer` as output grows and sets `size`; both are read only after
    // jpeg_finish_compress.
    jpeg_mem_dest(&info, &buffer, &size);
    info.image_width = o.width;
    info.image_height = o.height;
    // The input colour space must be set before jpeg_set_defaults, which chooses the file's colour
    // space and component layout from it.
    info.input_components = o.cmyk ? 4 : 3;
    info.in_color_space = o.cmyk ? JCS_CMYK : JCS_RGB;
    jpeg_set_defaults(&info);
    // Quality 100 keeps loss small, but chroma subsampling still shifts colours near the seam,
    // hence the JPEG tolerances in the tests.
    jpeg_set_quality(&info, 100, TRUE);
    if (o.progressive) jpeg_simple_progression(&info);
    info.arith_code = o.arithmetic ? TRUE : FALSE;
    // libjpeg's defaults sample component 0 at 2×2; setting it to 1×1 puts every component at full
    // resolution.
    if (o.full_chroma) info.comp_info[0].h_samp_factor = info.comp_info[0].v_samp_factor = 1;
    jpeg_start_compress(&info, TRUE);
    Bytes row(size_t(o.width) * info.input_components);
    for (uint32_t y = 0; y < o.height; ++y) {
        for (uint32_t x = 0; x < o.width; ++x) {
            // Split at o.width / 2, so with an odd width the extra column goes to the blue half.
            const uint8_t* c = x < o.width / 2 ? red : blue;
            if (o.cmyk) {
                // Inverted CMYK, as Adobe writes it: K full, the rest the colour.
                uint8_t* p = &row[size_t(x) * 4];
                p[0] = c[0], p[1] = c[1], p[2] = c[2], p[3] = 255;
            } else {
                std::memcpy(&row[size_t(x) * 3], c, 3);
            }
        }
        JSAMPROW rows[] = {row.data()};
        jpeg_write_scanlines(&info, rows, 1);
    }
    jpeg_finish_compress(&info);
    // The bytes are copied out before the compressor is destroyed, and the buffer from
    // jpeg_mem_dest is released with free.
    Bytes out(buffer, buffer + size);
    jpeg_destroy_compress(&info);
    free(buffer);
    return out;
}

// Rewrites the size a JPEG's frame header declares, leaving its data as it was: the
// crafted headers of hostile files.
Bytes with_jpeg_size(Bytes jpeg, uint16_t width, uint16_t height) {
    // Starts after the two-byte start-of-image marker and looks for a start-of-frame marker, FFC0
    // to FFCF except C4, C8 and CC, which share that range but are not frame headers. Segment
    // lengths are not followed, so the first matching byte pair is rewritten; i + 9 < size keeps
    // all four size bytes in range.
    for (size_t i = 2; i + 9 < jpeg.size(); ++i) {
        if (jpeg[i] != 0xFF || jpeg[i + 1] < 0xC0 || jpeg[i + 1] > 0xCF || jpeg[i + 1] == 0xC4 ||
            jpeg[i + 1] == 0xC8 || jpeg[i + 1] == 0xCC)
            continue;
        // The marker is followed by a two-byte length and a one-byte precision, so height is
        // big-endian at i+5 and width at i+7; 16384 becomes 0x40, 0x00.
        jpeg[i + 5] = uint8_t(height >> 8), jpeg[i + 6] = uint8_t(height);
        jpeg[i + 7] = uint8_t(width >> 8), jpeg[i + 8] = uint8_t(width);
        return jpeg;
    }
    // The input comes back unchanged and the test is marked failed.
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

// A progressive JPEG whose last scan is repeated: cheap in bytes, a full pass over the
// picture each time for the decoder.
Bytes with_repeated_last_scan(Bytes jpeg, int times) {
    // Keeps the position of the last start-of-scan marker (FFDA); the copied scan runs from that
    // marker, header included, up to the end-of-image marker.
    size_t last_scan = 0;
    for (size_t i = 2; i + 1 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && jpeg[i + 1] == 0xDA) last_scan = i;
    // The file is taken to end in FFD9, as libjpeg writes it; those two bytes are cut here and put
    // back after the copies.
    const size_t end = jpeg.size() - 2;  // the end-of-image marker
    Bytes scan(jpeg.begin() + static_cast<std::ptrdiff_t>(last_scan),
               jpeg.begin() + static_cast<std::ptrdiff_t>(end));
    Bytes out(jpeg.begin(), jpeg.begin() + static_cast<std::ptrdiff_t>(end));
    // The original scan stays in place, so the result has the file's own scans plus `times` copies
    // of the last one.
    for (int i = 0; i < times; ++i) out.insert(out.end(), scan.begin(), scan.end());
    out.insert(out.end(), {0xFF, 0xD9});
    return out;
}

Bytes encode_webp(uint32_t width = W, uint32_t height = H) {
    Bytes rgba(size_t(width) * height * 4);
    for (uint32_t y = 0; y < height; ++y)
        for (uint32_t x = 0; x < width; ++x) {
            uint8_t* p = &rgba[(size_t(y) * width + x) * 4];
            std::memcpy(p, x < width / 2 ? red : blue, 3);
            p[3] = 255;
        }
    uint8_t* output = nullptr;
    // The row stride is width·4 bytes; the encoder allocates `output` and returns its length, and
    // the bytes are copied before WebPFree.
    size_t size = WebPEncodeLosslessRGBA(rgba.data(), static_cast<int>(width), static_cast<int>(height),
                                         static_cast<int>(width * 4), &output);
    Bytes out(output, output + size);
    WebPFree(output);
    return out;
}

// Two frames of W×H: the test picture, then all blue.
Bytes encode_animated_webp() {
    WebPAnimEncoderOptions options;
    WebPAnimEncoderOptionsInit(&options);
    WebPAnimEncoder* encoder = WebPAnimEncoderNew(W, H, &options);
    WebPConfig config;
    WebPConfigInit(&config);
    config.lossless = 1;
    Bytes first = rgba_pixels(), second = rgba_pixels();
    // Steps four bytes at a time, replacing R, G and B with blue and leaving alpha at 255.
    for (size_t i = 0; i < second.size(); i += 4) std::memcpy(&second[i], blue, 3);
    int timestamp = 0;
    for (Bytes* frame : {&first, &second}) {
        WebPPicture picture;
        WebPPictureInit(&picture);
        picture.width = W;
        picture.height = H;
        picture.use_argb = 1;
        WebPPictureImportRGBA(&picture, frame->data(), W * 4);
        WebPAnimEncoderAdd(encoder, &picture, timestamp, &config);
        WebPPictureFree(&picture);
        timestamp += 100;
    }
    // A final Add with no picture ends the animation; its timestamp, 200, sets how long the last
    // frame lasts.
    WebPAnimEncoderAdd(encoder, nullptr, timestamp, nullptr);
    WebPData data;
    WebPDataInit(&data);
    // Assemble writes the finished file into `data`, which stays owned by libwebp until
    // WebPDataClear.
    WebPAnimEncoderAssemble(encoder, &data);
    Bytes out(data.bytes, data.bytes + data.size);
    WebPDataClear(&data);
    WebPAnimEncoderDelete(encoder);
    return out;
}

// Output callback for EGifOpen: giflib hands back the UserData it was opened with, here the output
// vector, and returning `length` reports that every byte was taken.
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
    // giflib colour maps have a power-of-two size, so the fourth slot is padding; index 2 is used
    // only for the transparent corner.
    GifColorType colours[4] = {{red[0], red[1], red[2]}, {blue[0], blue[1], blue[2]}, {0, 0, 0}, {0, 0, 0}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    // Marks the file GIF89a, the version that carries the graphics control extension.
    EGifSetGifVersion(gif, true);
    EGifPutScreenDesc(gif, W, H, 2, 0, map);
    if (transparent_corner) {
        // Fields in order: disposal 0, no user input, delay 0, transparent index 2.
        GraphicsControlBlock gcb{0, false, 0, 2};
        GifByteType ext[4];
        size_t n = EGifGCBToExtension(&gcb, ext);
        EGifPutExtension(gif, GRAPHICS_EXT_FUNC_CODE, static_cast<int>(n), ext);
    }
    EGifPutImageDesc(gif, 0, 0, W, H, false, nullptr);
    for (uint32_t y = 0; y < H; ++y) {
        GifPixelType line[W];
        for (uint32_t x = 0; x < W; ++x) line[x] = x < W / 2 ? 0 : 1;
        // Only pixel (0, 0) gets index 2, so the decoder must clear that one pixel and leave its
        // neighbour red.
        if (transparent_corner && y == 0) line[0] = 2;
        EGifPutLine(gif, line, W);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

// One frame of `frame_width`×`frame_height` at (left, top) on a `width`×`height` screen,
// each line in colour (line % 4) of red, blue, green, white; interlaced frames are written
// in their four passes, as the format stores them.
Bytes encode_gif_frame(int width, int height, int left, int top, int frame_width, int frame_height,
                       bool interlace) {
    Bytes out;
    int error = 0;
    GifFileType* gif = EGifOpen(&out, gif_write, &error);
    GifColorType colours[4] = {
        {red[0], red[1], red[2]}, {blue[0], blue[1], blue[2]}, {0, 255, 0}, {255, 255, 255}};
    ColorMapObject* map = GifMakeMapObject(4, colours);
    EGifSetGifVersion(gif, true);
    // Screen and frame sizes are independent, so the frame can lie partly past the screen, as the
    // clipping tests need.
    EGifPutScreenDesc(gif, width, height, 2, 0, map);
    EGifPutImageDesc(gif, left, top, frame_width, frame_height, interlace, nullptr);
    std::vector<GifPixelType> line(static_cast<size_t>(frame_width));
    // The colour index is y % 4 of the frame row being written, whatever its place in the file.
    auto put = [&](int y) {
        std::fill(line.begin(), line.end(), GifPixelType(y % 4));
        EGifPutLine(gif, line.data(), frame_width);
    };
    if (interlace) {
        // The GIF interlace passes. An 11-row frame is written in the order 0, 8, 4, 2, 6, 10, 1,
        // 3, 5, 7, 9. Each line's colour follows its row, so a decoder gets gif_line_colour(y) on
        // row y only if it puts the rows back in place.
        for (auto [start, step] : {std::pair{0, 8}, {4, 8}, {2, 4}, {1, 2}})
            for (int y = start; y < frame_height; y += step) put(y);
    } else {
        for (int y = 0; y < frame_height; ++y) put(y);
    }
    EGifCloseFile(gif, &error);
    GifFreeMapObject(map);
    return out;
}

// Expected ARGB for frame row y, matching encode_gif_frame's palette: y = 5 gives index 1, blue.
uint32_t gif_line_colour(int y) {
    static const uint8_t green[3] = {0, 255, 0}, white[3] = {255, 255, 255};
    const uint8_t* by_index[] = {red, blue, green, white};
    const uint8_t* c = by_index[y % 4];
    return 0xFF000000u | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
}

// Little-endian, as BMP headers store their fields.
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
    // Rows are padded to a multiple of four bytes: W·3 = 24 needs none, while a width of 5 would
    // give 15, rounded up to 16.
    uint32_t stride = (W * 3 + 3) & ~3u;
    Bytes b = {'B', 'M'};
    // Fields in order: file size, reserved, pixel offset 54 (14-byte file header plus 40-byte info
    // header), info header size, width, height. That puts the width at bytes 18–21 and the
    // compression field at byte 30, which the corrupting tests edit.
    put32(b, 54 + stride * H);
    put32(b, 0);
    put32(b, 54);
    put32(b, 40);
    put32(b, W);
    // A negative height marks a top-down bitmap; since every row is alike, this case checks only
    // that both orientations are accepted.
    put32(b, uint32_t(int32_t(H) * height_sign));
    put16(b, 1);
    put16(b, 24);
    // Compression 0 (none), image size, two resolutions, colours used and important colours, all
    // 0.
    for (int i = 0; i < 6; ++i) put32(b, 0);
    for (uint32_t row = 0; row < H; ++row) {
        for (uint32_t x = 0; x < W; ++x) {
            const uint8_t* c = colour_at(x);
            // BMP stores each pixel as blue, green, red.
            b.insert(b.end(), {c[2], c[1], c[0]});
        }
        b.resize(b.size() + (stride - W * 3));
    }
    return b;
}

// A 4-bit palette BMP of 3×1 pixels: indices 1, 0, 1 (odd width, padded nibble).
Bytes encode_bmp4() {
    // The pixel data begins at 118, past room for all 16 palette entries even though only two are
    // declared used, so the pixels are found only through the data offset.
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
    // Entries are blue, green, red, reserved: entry 0 red, entry 1 blue; the resize fills the
    // other fourteen with zeros.
    b.insert(b.end(), {red[2], red[1], red[0], 0, blue[2], blue[1], blue[0], 0});
    b.resize(54 + 16 * 4);
    // Four-bit pixels, high nibble first: 0x10 gives indices 1 and 0, the next 0x10 gives 1 and a
    // padding nibble, and two zero bytes pad the row to four bytes.
    b.insert(b.end(), {0x10, 0x10, 0, 0});
    return b;
}

// Opaque 0xAARRGGBB from an RGB triple, the layout of the decoder's pixels.
uint32_t argb(const uint8_t* c) {
    return 0xFF000000u | uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
}

// Compares alpha, red, green and blue separately, so the tolerance bounds each channel rather than
// the packed value.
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
        // Top-left, top-right and the second pixel of the bottom row: a mirrored picture fails the
        // first two, and the third reaches into the last row.
        expect_near_pixel(image.pixels()[0], argb(red), c.tolerance);
        expect_near_pixel(image.pixels()[W - 1], argb(blue), c.tolerance);
        expect_near_pixel(image.pixels()[(H - 1) * W + 1], argb(red), c.tolerance);
    }
}

TEST(DecodeImage, GifTransparencyAndPaletteBmp) {
    auto gif = orvu_ui::decode_image(encode_gif(true));
    ASSERT_FALSE(gif.is_error()) << gif.error().message;
    // Index 2 is transparent, so the pixel is 0 in every channel, not black with full alpha.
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
    // Premultiplying by 128/255 gives 200 → 100 (0x64) and 100 → 50 (0x32), with alpha 0x80; the
    // tolerance of 1 allows either rounding.
    expect_near_pixel(decoded.value()->pixels()[0], 0x80643200u, 1);
}

TEST(DecodeImage, CorruptInputFailsCleanly) {
    Bytes png = encode_png();
    // Half a PNG keeps its signature, so it is recognised and must fail inside the PNG decoder.
    Bytes truncated_png(png.begin(), png.begin() + static_cast<std::ptrdiff_t>(png.size() / 2));
    Bytes jpeg = encode_jpeg();
    Bytes garbled_jpeg = jpeg;
    // Everything past the first 20 bytes, which keep the start-of-image marker, is overwritten
    // with a repeating pattern.
    for (size_t i = 20; i < garbled_jpeg.size(); ++i) garbled_jpeg[i] = uint8_t(i * 37);
    Bytes webp = encode_webp();
    Bytes truncated_webp(webp.begin(), webp.begin() + 20);
    Bytes gif = encode_gif(false);
    Bytes truncated_gif(gif.begin(), gif.begin() + 30);
    Bytes huge_bmp = encode_bmp24();
    // The width now reads 0x3FFF = 16383, rows of 49152 bytes after padding, against 96 pixel
    // bytes present.
    huge_bmp[18] = 0xFF;  // width 0x...FF: far more rows than there are bytes
    huge_bmp[19] = 0x3F;
    Bytes short_bmp = encode_bmp24();
    // 70 bytes keep the 54-byte header and 16 of the 96 pixel bytes.
    short_bmp.resize(70);
    Bytes rle_bmp = encode_bmp24();
    // Byte 30 is the low byte of the compression field; 1 is BMP's 8-bit RLE.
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
        // rfind(prefix, 0) == 0 is a starts-with test.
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
    // get never blocks: an unloaded source is reported not ready while it loads in the background.
    EXPECT_FALSE(store.get("test://good").ready()) << "the first ask is pending";
    EXPECT_FALSE(store.get("test://corrupt").ready());
    EXPECT_FALSE(store.get("test://missing").ready());
    EXPECT_FALSE(store.get("test://throws").ready());
    // No loader has this prefix, so it fails without a loader call; four loads are counted, not
    // five.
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
        // Each failure is remembered with a message, which for a decode failure is the decoder's
        // own text.
        EXPECT_TRUE(store.failure(bad).has_value());
    }
    EXPECT_EQ(store.failure("test://corrupt").value().rfind("PNG: ", 0), 0u);

    // Failed sources are not retried and good ones are not loaded again.
    (void)store.get("test://good");
    (void)store.get("test://corrupt");
    EXPECT_TRUE(store.is_idle());
    // One call each for good, corrupt, missing and throws; the repeated gets added none.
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
    // 2·8·4·4 = 256 bytes, two decoded 8×4 pictures at four bytes a pixel.
    store.set_memory_budget(2 * W * H * 4);  // room for two pictures
    for (const char* source : {"test://a", "test://b"}) (void)store.get(source);
    ASSERT_TRUE(store.block_until_idle(5s));
    // Asking again makes a the most recently asked, so b becomes the oldest.
    EXPECT_TRUE(store.get("test://a").ready());  // a is now the more recently asked
    (void)store.get("test://c");
    ASSERT_TRUE(store.block_until_idle(5s));
    // With c loaded, three pictures exceed the budget and the least recently asked, b, is dropped.
    EXPECT_TRUE(store.get("test://c").ready());
    EXPECT_TRUE(store.get("test://a").ready());
    EXPECT_FALSE(store.get("test://b").ready()) << "b was dropped and loads again";
    ASSERT_TRUE(store.block_until_idle(5s));
    EXPECT_TRUE(store.get("test://b").ready());
    // a, b and c once each, plus b again after it was dropped.
    EXPECT_EQ(loads.load(), 4);
}

TEST(ImageStore, BlockUntilIdleGivesUpAtTheLimit) {
    orvu_ui::ImageStore store;
    std::atomic<bool> release{false};
    // The loader spins until released, keeping the store busy as long as the test wants.
    store.register_loader("slow://", [&release](std::string_view) -> std::optional<Bytes> {
        while (!release) std::this_thread::yield();
        return encode_png();
    });
    (void)store.get("slow://a");
    EXPECT_FALSE(store.block_until_idle(20ms));
    EXPECT_FALSE(store.is_idle());
    // Once released, the loader returns and the store can go idle.
    release = true;
    EXPECT_TRUE(store.block_until_idle(5s));
}

Bytes read_fixture(const std::string& name) {
    // A missing fixture reads as no bytes, which decode_image refuses as an unrecognised format,
    // so its case fails on the message check.
    std::ifstream in(std::filesystem::path(ORVU_SOURCE_DIR) / "fuzz/corpus/image_decode" / name,
                     std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Pictures arrive from peers: a few hundred bytes can declare any size, and the work a
// decoder does follows the size. Everything is checked from the headers, before the
// decoder allocates for the picture.
TEST(DecodeImage, HostilePicturesAreRefusedBeforeTheWork) {
    // 16×16 files whose headers are later rewritten to huge sizes while their scan data stays that
    // of 16×16, so the refusal has to come from the declared size.
    const Bytes progressive = encode_jpeg({.width = 16, .height = 16, .progressive = true});
    const Bytes progressive_444 =
        encode_jpeg({.width = 16, .height = 16, .progressive = true, .full_chroma = true});
    const Bytes cmyk_progressive =
        encode_jpeg({.width = 16, .height = 16, .progressive = true, .cmyk = true});
    Bytes huge_gif_screen = encode_gif_frame(8, 8, 0, 0, 8, 8, false);
    // Bytes 6–9 are the logical screen width and height, little-endian: 0x4000 × 0x1000.
    huge_gif_screen[6] = 0x00, huge_gif_screen[7] = 0x40, huge_gif_screen[8] = 0x00,
    huge_gif_screen[9] = 0x10;
    Bytes huge_webp_canvas = encode_animated_webp();
    // VP8X canvas width − 1 and height − 1, 24 bits each: 16384 × 4096.
    const uint8_t canvas[6] = {0xFF, 0x3F, 0x00, 0xFF, 0x0F, 0x00};
    // A 12-byte RIFF header, an 8-byte chunk header and 4 bytes of flags put the canvas size at
    // byte 24.
    std::memcpy(&huge_webp_canvas[24], canvas, 6);
    // Expected texts are matched anywhere in the message. At two bytes a coefficient, 6000 × 6000
    // in four CMYK components comes to about 288 MB.
    const struct {
        const char* name;
        Bytes bytes;
        const char* error;
    } cases[] = {
        // Found by fuzzing: 222 bytes that made libjpeg allocate gigabytes.
        {"progressive_jpeg_of_65500x65500", read_fixture("jpeg-progressive-65500x65500"), "too large"},
        {"progressive_jpeg_of_16384x4096", with_jpeg_size(progressive, 16384, 4096), "too large"},
        {"arithmetic_jpeg_of_16384x4096",
         with_jpeg_size(encode_jpeg({.width = 16, .height = 16, .arithmetic = true}), 16384, 4096),
         "too large"},
        {"cmyk_jpeg_of_16384x4096",
         with_jpeg_size(encode_jpeg({.width = 16, .height = 16, .cmyk = true}), 16384, 4096), "too large"},
        // Within the pixel limit, but a multi-scan file keeps every coefficient of the
        // picture: 8000 × 5000 in three full components is 240 MB of them.
        {"progressive_444_jpeg_of_8000x5000", with_jpeg_size(progressive_444, 8000, 5000), "too much memory"},
        {"progressive_cmyk_jpeg_of_6000x6000", with_jpeg_size(cmyk_progressive, 6000, 6000),
         "too much memory"},
        // Real encoders write about ten scans; each repeat is a pass over the picture.
        {"progressive_jpeg_of_500_scans", with_repeated_last_scan(progressive, 500), "too many scans"},
        {"gif_screen_of_16384x4096", huge_gif_screen, "too large"},
        // Found by fuzzing: 30 bytes declaring a frame of 64518 × 11291 on a 1 × 14336 screen.
        {"gif_frame_far_larger_than_its_screen", read_fixture("gif-huge-frame"), "too large"},
        {"animated_webp_canvas_of_16384x4096", huge_webp_canvas, "too large"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = orvu_ui::decode_image(c.bytes);
        ASSERT_TRUE(decoded.is_error());
        EXPECT_NE(decoded.error().message.find(c.error), std::string::npos) << decoded.error().message;
    }
    // Below the scan limit the same file decodes.
    auto fewer = orvu_ui::decode_image(with_repeated_last_scan(progressive, 20));
    ASSERT_FALSE(fewer.is_error()) << fewer.error().message;
    expect_near_pixel(fewer.value()->pixels()[0], argb(red), 12);
}

// A decode still running when its time is up is abandoned with the text the card shows.
// A spent budget makes every format that watches the clock stop at its first look.
TEST(DecodeImage, ADecodePastItsTimeBudgetIsAbandoned) {
    const struct {
        const char* name;
        Bytes bytes;
        const char* error;
    } cases[] = {
        {"jpeg", encode_jpeg(), "JPEG: took too long to decode"},
        {"progressive_jpeg", encode_jpeg({.width = 64, .height = 64, .progressive = true}),
         "JPEG: took too long to decode"},
        {"gif", encode_gif(false), "GIF: took too long to decode"},
        {"webp", encode_webp(), "WebP: took too long to decode"},
        {"animated_webp", encode_animated_webp(), "WebP: took too long to decode"},
    };
    orvu_ui::DecodeLimits spent;
    // A zero budget is spent before decoding starts, so the first time check stops the decode.
    spent.time_budget = std::chrono::milliseconds(0);
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto abandoned = orvu_ui::decode_image(c.bytes, spent);
        ASSERT_TRUE(abandoned.is_error());
        EXPECT_EQ(abandoned.error().message, c.error);
        // The same bytes decode under the default limits, so the failure comes from the budget
        // alone.
        EXPECT_FALSE(orvu_ui::decode_image(c.bytes).is_error()) << "with the normal budget";
    }
}

// Pictures larger than anything shows them are decoded reduced, keeping their proportions.
TEST(DecodeImage, LargeJpegAndWebPAreDecodedReduced) {
    orvu_ui::DecodeLimits small;
    small.display_side = 64;
    // JPEG is reduced in eighths to the smallest scale that keeps the larger side at least 64: for
    // 200 × 40, 2/8 would give 50, so 3/8 gives 75 × 15. WebP goes straight from 256 × 128 to 64 ×
    // 32, and an 8 × 4 picture is kept, never enlarged.
    const struct {
        const char* name;
        Bytes bytes;
        uint32_t width, height;
        int tolerance;
    } cases[] = {
        // In eighths, to no less than the display size: 256 × 2/8.
        {"jpeg", encode_jpeg({.width = 256, .height = 128}), 64, 32, 16},
        {"progressive_jpeg", encode_jpeg({.width = 200, .height = 40, .progressive = true}), 75, 15, 16},
        {"webp", encode_webp(256, 128), 64, 32, 0},
        {"small_webp_kept", encode_webp(), W, H, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = orvu_ui::decode_image(c.bytes, small);
        ASSERT_FALSE(decoded.is_error()) << decoded.error().message;
        const orvu_ui::Image& image = *decoded.value();
        ASSERT_EQ(image.width(), c.width);
        ASSERT_EQ(image.height(), c.height);
        // Away from the seam between the halves.
        expect_near_pixel(image.pixels()[size_t(image.height() / 2) * image.width() + 1], argb(red),
                          c.tolerance);
        expect_near_pixel(image.pixels()[size_t(image.height() / 2) * image.width() + image.width() - 2],
                          argb(blue), c.tolerance);
    }
}

TEST(DecodeImage, GifFramesAreClippedToTheScreen) {
    const struct {
        const char* name;
        int width, height, left, top, frame_width, frame_height;
        bool interlace;
    } cases[] = {
        {"frame_fills_the_screen", 8, 8, 0, 0, 8, 8, false},
        {"frame_inside", 8, 8, 2, 3, 4, 2, false},
        {"frame_past_the_right_and_bottom", 8, 8, 5, 6, 10, 9, false},
        {"frame_wider_than_the_screen", 4, 4, 0, 0, 3000, 3, false},
        {"interlaced", 8, 11, 0, 0, 8, 11, true},
        {"interlaced_past_the_bottom", 6, 5, 1, 2, 4, 13, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = orvu_ui::decode_image(
            encode_gif_frame(c.width, c.height, c.left, c.top, c.frame_width, c.frame_height, c.interlace));
        ASSERT_FALSE(decoded.is_error()) << decoded.error().message;
        const orvu_ui::Image& image = *decoded.value();
        ASSERT_EQ(image.width(), uint32_t(c.width));
        ASSERT_EQ(image.height(), uint32_t(c.height));
        for (int y = 0; y < c.height; ++y)
            for (int x = 0; x < c.width; ++x) {
                // Pixels outside the frame must be 0, transparent; inside, the colour follows the
                // frame row y − top, not the screen row.
                const bool inside =
                    x >= c.left && x < c.left + c.frame_width && y >= c.top && y < c.top + c.frame_height;
                ASSERT_EQ(image.pixels()[size_t(y) * c.width + x], inside ? gif_line_colour(y - c.top) : 0u)
                    << "at " << x << "," << y;
            }
    }
}

// A GIF cut short shows the lines it delivered and leaves the rest transparent, never
// whatever the memory held; one that delivers no line at all is refused.
TEST(DecodeImage, AGifCutShortKeepsOnlyTheLinesItDelivered) {
    // Every line is one opaque colour, so a row starting with 0 marks where the decoded data
    // ended.
    const Bytes whole = encode_gif_frame(16, 16, 0, 0, 16, 16, false);
    size_t partial = 0;
    // Each prefix from 20 bytes to one byte short of the file either fails with a GIF message or
    // gives a partial picture.
    for (size_t length = 20; length < whole.size(); ++length) {
        SCOPED_TRACE(length);
        auto decoded = orvu_ui::decode_image(std::span<const uint8_t>(whole.data(), length));
        if (decoded.is_error()) {
            EXPECT_EQ(decoded.error().message.rfind("GIF: ", 0), 0u);
            continue;
        }
        ++partial;
        const orvu_ui::Image& image = *decoded.value();
        bool ended = false;
        for (int y = 0; y < 16; ++y) {
            const uint32_t first = image.pixels()[size_t(y) * 16];
            // `ended` latches at the first row whose first pixel is 0. From there every pixel must
            // be 0, and every row before it must be whole in its line colour, so a row partly
            // filled with leftover memory fails.
            if (first == 0) ended = true;
            for (int x = 0; x < 16; ++x)
                ASSERT_EQ(image.pixels()[size_t(y) * 16 + x], ended ? 0u : gif_line_colour(y))
                    << x << "," << y;
        }
    }
    // At least one prefix must give a partial picture, or the row checks never ran.
    EXPECT_GT(partial, 0u);
    // Found by fuzzing: an 8 × 8 frame whose data stops within its first line.
    auto truncated = orvu_ui::decode_image(read_fixture("gif-truncated-8x8"));
    ASSERT_TRUE(truncated.is_error());
    EXPECT_EQ(truncated.error().message.rfind("GIF: ", 0), 0u);
}

TEST(DecodeImage, AnimatedWebPShowsItsFirstFrame) {
    auto decoded = orvu_ui::decode_image(encode_animated_webp());
    ASSERT_FALSE(decoded.is_error()) << decoded.error().message;
    const orvu_ui::Image& image = *decoded.value();
    ASSERT_EQ(image.width(), W);
    ASSERT_EQ(image.height(), H);
    // Red at the top-left shows the first frame was decoded; the second is blue everywhere.
    EXPECT_EQ(image.pixels()[0], argb(red));
    EXPECT_EQ(image.pixels()[W - 1], argb(blue));
}

}  // namespace

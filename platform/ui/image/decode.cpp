// Picture decoding with Debian's libraries (libpng, libjpeg-turbo, giflib, libwebp); BMP
// has a small reader of its own in bmp.cpp.

// jpeglib.h needs FILE declared before it.
#include <cstdio>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <bit>
#include <csetjmp>
#include <cstring>

#include "image/image_impl.hpp"

static_assert(std::endian::native == std::endian::little,
              "pixel layouts below assume a little-endian machine");

namespace orvu_ui {

orvu::Result<void> check_image_size(const char* format, uint64_t width, uint64_t height) {
    if (width == 0 || height == 0) return orvu::Error::from(std::string(format) + ": image has no pixels");
    if (width > max_image_side || height > max_image_side || width * height > max_image_pixels)
        return orvu::Error::from(std::string(format) + ": image of " + std::to_string(width) + "×" +
                                 std::to_string(height) + " pixels is too large");
    return {};
}

std::optional<ImageFormat> sniff_image_format(std::span<const uint8_t> b) {
    auto starts = [&](std::initializer_list<uint8_t> sig, size_t at = 0) {
        if (b.size() < at + sig.size()) return false;
        return std::equal(sig.begin(), sig.end(), b.begin() + static_cast<std::ptrdiff_t>(at));
    };
    if (starts({0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A})) return ImageFormat::Png;
    if (starts({0xFF, 0xD8, 0xFF})) return ImageFormat::Jpeg;
    if (starts({'G', 'I', 'F', '8'})) return ImageFormat::Gif;
    if (starts({'R', 'I', 'F', 'F'}) && starts({'W', 'E', 'B', 'P'}, 8)) return ImageFormat::WebP;
    if (starts({'B', 'M'})) return ImageFormat::Bmp;
    return std::nullopt;
}

orvu::Result<std::shared_ptr<const Image>> decode_image(std::span<const uint8_t> bytes) {
    auto format = sniff_image_format(bytes);
    if (!format) return orvu::Error::from("unrecognised image format");
    switch (*format) {
        case ImageFormat::Png:
            return decode_png(bytes);
        case ImageFormat::Jpeg:
            return decode_jpeg(bytes);
        case ImageFormat::Gif:
            return decode_gif(bytes);
        case ImageFormat::WebP:
            return decode_webp(bytes);
        case ImageFormat::Bmp:
            return decode_bmp(bytes);
    }
    return orvu::Error::from("unrecognised image format");
}

// --- PNG ---

orvu::Result<std::shared_ptr<const Image>> decode_png(std::span<const uint8_t> bytes) {
    png_image png;
    std::memset(&png, 0, sizeof png);
    png.version = PNG_IMAGE_VERSION;
    if (!png_image_begin_read_from_memory(&png, bytes.data(), bytes.size()))
        return orvu::Error::from(std::string("PNG: ") + png.message);
    if (auto ok = check_image_size("PNG", png.width, png.height); ok.is_error()) {
        png_image_free(&png);
        return ok.release_error();
    }
    // BGRA bytes are one native ARGB32 word per pixel on a little-endian machine.
    png.format = PNG_FORMAT_BGRA;
    std::vector<uint32_t> pixels(static_cast<size_t>(png.width) * png.height);
    if (!png_image_finish_read(&png, nullptr, pixels.data(), 0, nullptr))
        return orvu::Error::from(std::string("PNG: ") + png.message);
    for (uint32_t& p : pixels)
        p = premultiply(uint8_t(p >> 16), uint8_t(p >> 8), uint8_t(p), uint8_t(p >> 24));
    return Image::from_premultiplied_argb(png.width, png.height, std::move(pixels));
}

// --- JPEG ---

namespace {

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
};

void jpeg_fail(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    info->err->format_message(info, error->message);
    std::longjmp(error->jump, 1);
}

void jpeg_quiet(j_common_ptr, int) {}

// Everything that owns memory lives in the caller, so the jump out of libjpeg skips no
// destructor.
bool jpeg_decode_into(jpeg_decompress_struct& info, JpegError& error, std::span<const uint8_t> bytes,
                      std::vector<uint32_t>& pixels, std::vector<uint8_t>& row, std::string& failure) {
    if (setjmp(error.jump)) {
        failure = std::string("JPEG: ") + error.message;
        return false;
    }
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    bool cmyk = info.jpeg_color_space == JCS_CMYK || info.jpeg_color_space == JCS_YCCK;
    info.out_color_space = cmyk ? JCS_CMYK : JCS_EXT_BGRA;
    jpeg_start_decompress(&info);
    if (auto ok = check_image_size("JPEG", info.output_width, info.output_height); ok.is_error()) {
        failure = ok.error().message;
        return false;
    }
    pixels.resize(static_cast<size_t>(info.output_width) * info.output_height);
    row.resize(static_cast<size_t>(info.output_width) * 4);
    while (info.output_scanline < info.output_height) {
        JSAMPROW rows[] = {row.data()};
        size_t y = info.output_scanline;
        if (jpeg_read_scanlines(&info, rows, 1) != 1) break;
        uint32_t* out = pixels.data() + y * info.output_width;
        for (size_t x = 0; x < info.output_width; ++x) {
            const uint8_t* p = row.data() + x * 4;
            if (cmyk) {
                // Adobe writes CMYK inverted, which is what libjpeg hands back.
                uint32_t k = p[3];
                out[x] = 0xFF000000u | ((p[0] * k / 255) << 16) | ((p[1] * k / 255) << 8) | (p[2] * k / 255);
            } else {
                out[x] = 0xFF000000u | (uint32_t(p[2]) << 16) | (uint32_t(p[1]) << 8) | p[0];
            }
        }
    }
    jpeg_finish_decompress(&info);
    return true;
}

}  // namespace

orvu::Result<std::shared_ptr<const Image>> decode_jpeg(std::span<const uint8_t> bytes) {
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_fail;
    error.manager.emit_message = jpeg_quiet;
    error.message[0] = '\0';
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> row;
    std::string failure;
    bool ok = jpeg_decode_into(info, error, bytes, pixels, row, failure);
    uint32_t width = info.output_width, height = info.output_height;
    jpeg_destroy_decompress(&info);
    if (!ok) return orvu::Error::from(failure);
    return Image::from_premultiplied_argb(width, height, std::move(pixels));
}

// --- GIF ---

namespace {

struct GifSource {
    std::span<const uint8_t> bytes;
    size_t position = 0;
};

// giflib answers NULL for codes it has no text for (DGifSlurp can leave such a code).
std::string gif_error(int code) {
    const char* text = GifErrorString(code);
    return std::string("GIF: ") + (text ? text : "corrupt image data");
}

int gif_read(GifFileType* gif, GifByteType* out, int length) {
    auto* source = static_cast<GifSource*>(gif->UserData);
    size_t n = std::min(static_cast<size_t>(std::max(length, 0)), source->bytes.size() - source->position);
    std::memcpy(out, source->bytes.data() + source->position, n);
    source->position += n;
    return static_cast<int>(n);
}

}  // namespace

orvu::Result<std::shared_ptr<const Image>> decode_gif(std::span<const uint8_t> bytes) {
    GifSource source{bytes};
    int error = 0;
    GifFileType* gif = DGifOpen(&source, gif_read, &error);
    if (!gif) return orvu::Error::from(gif_error(error));
    struct Closer {
        GifFileType* gif;
        ~Closer() {
            int ignored = 0;
            DGifCloseFile(gif, &ignored);
        }
    } closer{gif};
    TRY(check_image_size("GIF", static_cast<uint64_t>(std::max(gif->SWidth, 0)),
                         static_cast<uint64_t>(std::max(gif->SHeight, 0))));
    if (DGifSlurp(gif) != GIF_OK && gif->ImageCount < 1) return orvu::Error::from(gif_error(gif->Error));
    if (gif->ImageCount < 1) return orvu::Error::from("GIF: no image in the file");

    // The first frame, placed on a transparent canvas of the logical screen's size.
    const SavedImage& frame = gif->SavedImages[0];
    const GifImageDesc& desc = frame.ImageDesc;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map || !frame.RasterBits) return orvu::Error::from("GIF: the first frame has no colours");
    int transparent = NO_TRANSPARENT_COLOR;
    GraphicsControlBlock gcb;
    if (DGifSavedExtensionToGCB(gif, 0, &gcb) == GIF_OK) transparent = gcb.TransparentColor;

    uint32_t width = static_cast<uint32_t>(gif->SWidth), height = static_cast<uint32_t>(gif->SHeight);
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, 0);
    for (int y = 0; y < desc.Height; ++y) {
        int64_t sy = int64_t(desc.Top) + y;
        if (sy < 0 || sy >= int64_t(height)) continue;
        for (int x = 0; x < desc.Width; ++x) {
            int64_t sx = int64_t(desc.Left) + x;
            if (sx < 0 || sx >= int64_t(width)) continue;
            int index = frame.RasterBits[static_cast<size_t>(y) * static_cast<size_t>(desc.Width) + x];
            if (index == transparent || index >= map->ColorCount) continue;
            const GifColorType& c = map->Colors[index];
            pixels[static_cast<size_t>(sy) * width + static_cast<size_t>(sx)] =
                premultiply(c.Red, c.Green, c.Blue, 255);
        }
    }
    return Image::from_premultiplied_argb(width, height, std::move(pixels));
}

// --- WebP ---

orvu::Result<std::shared_ptr<const Image>> decode_webp(std::span<const uint8_t> bytes) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
        return orvu::Error::from("WebP: not a valid WebP file");
    TRY(check_image_size("WebP", static_cast<uint64_t>(std::max(features.width, 0)),
                         static_cast<uint64_t>(std::max(features.height, 0))));
    uint32_t width = static_cast<uint32_t>(features.width), height = static_cast<uint32_t>(features.height);
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);

    if (features.has_animation) {
        WebPData data{bytes.data(), bytes.size()};
        WebPAnimDecoderOptions options;
        WebPAnimDecoderOptionsInit(&options);
        options.color_mode = MODE_bgrA;  // premultiplied, native ARGB32 order
        WebPAnimDecoder* decoder = WebPAnimDecoderNew(&data, &options);
        if (!decoder) return orvu::Error::from("WebP: cannot read the animation");
        uint8_t* frame = nullptr;
        int timestamp = 0;
        WebPAnimInfo info;
        bool ok = WebPAnimDecoderGetInfo(decoder, &info) && info.canvas_width == width &&
                  info.canvas_height == height && WebPAnimDecoderGetNext(decoder, &frame, &timestamp);
        if (ok) std::memcpy(pixels.data(), frame, pixels.size() * 4);
        WebPAnimDecoderDelete(decoder);
        if (!ok) return orvu::Error::from("WebP: cannot decode the first frame");
        return Image::from_premultiplied_argb(width, height, std::move(pixels));
    }

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return orvu::Error::from("WebP: decoder version mismatch");
    config.output.colorspace = MODE_bgrA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = reinterpret_cast<uint8_t*>(pixels.data());
    config.output.u.RGBA.stride = static_cast<int>(width * 4);
    config.output.u.RGBA.size = pixels.size() * 4;
    VP8StatusCode status = WebPDecode(bytes.data(), bytes.size(), &config);
    WebPFreeDecBuffer(&config.output);
    if (status != VP8_STATUS_OK)
        return orvu::Error::from("WebP: " + std::string(status == VP8_STATUS_NOT_ENOUGH_DATA
                                                            ? "not enough data"
                                                            : "corrupt image data"));
    return Image::from_premultiplied_argb(width, height, std::move(pixels));
}

}  // namespace orvu_ui

// Picture decoding with Debian's libraries (libpng, libjpeg-turbo, giflib, libwebp); BMP
// has a small reader of its own in bmp.cpp.

// jpeglib.h needs FILE declared before it.
#include <cstdio>

#include <gif_lib.h>
#include <jpeglib.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/demux.h>

#include <algorithm>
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

orvu::Result<std::shared_ptr<const Image>> decode_image(std::span<const uint8_t> bytes,
                                                        const DecodeLimits& limits) {
    auto format = sniff_image_format(bytes);
    if (!format) return orvu::Error::from("unrecognised image format");
    const DecodeBudget budget(limits);
    switch (*format) {
        case ImageFormat::Png:
            return decode_png(bytes);
        case ImageFormat::Jpeg:
            return decode_jpeg(bytes, budget);
        case ImageFormat::Gif:
            return decode_gif(bytes, budget);
        case ImageFormat::WebP:
            return decode_webp(bytes, budget);
        case ImageFormat::Bmp:
            return decode_bmp(bytes);
    }
    return orvu::Error::from("unrecognised image format");
}

namespace {

std::string too_long(const char* format) {
    return std::string(format) + ": took too long to decode";
}

}  // namespace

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

// A progressive file may repeat refinement scans over the whole picture at little cost in
// bytes; real encoders write about ten. (libjpeg-turbo's tools cap them the same way.)
constexpr int max_jpeg_scans = 100;
// The whole-picture coefficient buffer that multi-scan files need (checked from the header,
// with a message of our own), and libjpeg's own limit on its whole-picture buffers, which
// it enforces by failing (it has no backing store to spill to).
constexpr uint64_t max_jpeg_coefficient_bytes = 128ull * 1024 * 1024;
constexpr long max_jpeg_memory = 192L * 1024 * 1024;

struct JpegError {
    jpeg_error_mgr manager;
    std::jmp_buf jump;
    char message[JMSG_LENGTH_MAX];
    const char* reason = nullptr;  // ours, when we stopped the decode
};

struct JpegProgress {
    jpeg_progress_mgr manager;
    const DecodeBudget* budget;
};

[[noreturn]] void jpeg_fail(j_common_ptr info) {
    auto* error = reinterpret_cast<JpegError*>(info->err);
    if (error->reason)
        std::snprintf(error->message, sizeof error->message, "%s", error->reason);
    else
        info->err->format_message(info, error->message);
    std::longjmp(error->jump, 1);
}

[[noreturn]] void jpeg_stop(j_common_ptr info, const char* reason) {
    reinterpret_cast<JpegError*>(info->err)->reason = reason;
    jpeg_fail(info);
}

// Called by libjpeg as it reads each row of blocks, in every scan.
void jpeg_progress(j_common_ptr common) {
    auto* info = reinterpret_cast<j_decompress_ptr>(common);
    auto* progress = reinterpret_cast<JpegProgress*>(common->progress);
    if (info->input_scan_number > max_jpeg_scans) jpeg_stop(common, "too many scans");
    if (progress->budget->expired()) jpeg_stop(common, "took too long to decode");
}

void jpeg_quiet(j_common_ptr, int) {}

// The memory the whole-picture coefficient buffer of a multi-scan file takes.
uint64_t jpeg_coefficient_bytes(const jpeg_decompress_struct& info) {
    uint64_t total = 0;
    for (int c = 0; c < info.num_components; ++c) {
        const jpeg_component_info& component = info.comp_info[c];
        total += (uint64_t(component.width_in_blocks) + uint64_t(component.h_samp_factor)) *
                 (uint64_t(component.height_in_blocks) + uint64_t(component.v_samp_factor)) * sizeof(JBLOCK);
    }
    return total;
}

// Everything that owns memory lives in the caller, so the jump out of libjpeg skips no
// destructor.
bool jpeg_decode_into(jpeg_decompress_struct& info, JpegError& error, JpegProgress& progress,
                      std::span<const uint8_t> bytes, std::vector<uint32_t>& pixels,
                      std::vector<uint8_t>& row, std::string& failure) {
    if (setjmp(error.jump)) {
        failure = std::string("JPEG: ") + error.message;
        return false;
    }
    jpeg_create_decompress(&info);
    info.mem->max_memory_to_use = max_jpeg_memory;
    info.progress = &progress.manager;
    jpeg_mem_src(&info, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&info, TRUE);
    // Everything is checked from the header, before libjpeg allocates for the picture.
    if (auto ok = check_image_size("JPEG", info.image_width, info.image_height); ok.is_error()) {
        failure = ok.error().message;
        return false;
    }
    if (jpeg_has_multiple_scans(&info) && jpeg_coefficient_bytes(info) > max_jpeg_coefficient_bytes) {
        failure = "JPEG: image of " + std::to_string(info.image_width) + "×" +
                  std::to_string(info.image_height) + " pixels needs too much memory to decode";
        return false;
    }
    // Large pictures are decoded reduced, in eighths, to no less than the display size.
    const uint32_t longer = std::max(info.image_width, info.image_height);
    const uint32_t display = std::max<uint32_t>(progress.budget->limits().display_side, 1);
    if (longer > display) {
        info.scale_num =
            std::clamp<unsigned>(static_cast<unsigned>((uint64_t(display) * 8 + longer - 1) / longer), 1, 8);
        info.scale_denom = 8;
    }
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
        if (progress.budget->expired())
            jpeg_stop(reinterpret_cast<j_common_ptr>(&info), "took too long to decode");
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

orvu::Result<std::shared_ptr<const Image>> decode_jpeg(std::span<const uint8_t> bytes,
                                                       const DecodeBudget& budget) {
    jpeg_decompress_struct info;
    JpegError error;
    info.err = jpeg_std_error(&error.manager);
    error.manager.error_exit = jpeg_fail;
    error.manager.emit_message = jpeg_quiet;
    error.message[0] = '\0';
    JpegProgress progress{{}, &budget};
    progress.manager.progress_monitor = jpeg_progress;
    std::vector<uint32_t> pixels;
    std::vector<uint8_t> row;
    std::string failure;
    bool ok = jpeg_decode_into(info, error, progress, bytes, pixels, row, failure);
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

// Only the first frame is read, a line at a time, straight onto the canvas: the part of the
// frame outside the canvas is decoded (the lines hold it) but never visited pixel by pixel,
// and a frame that ends early leaves the lines it did not deliver transparent.
orvu::Result<std::shared_ptr<const Image>> decode_gif(std::span<const uint8_t> bytes,
                                                      const DecodeBudget& budget) {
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

    // The records before the first frame: extensions, of which the last graphics control
    // block names the frame's transparent colour.
    int transparent = NO_TRANSPARENT_COLOR;
    for (;;) {
        GifRecordType record;
        if (DGifGetRecordType(gif, &record) != GIF_OK) return orvu::Error::from(gif_error(gif->Error));
        if (record == IMAGE_DESC_RECORD_TYPE) break;
        if (record == TERMINATE_RECORD_TYPE) return orvu::Error::from("GIF: no image in the file");
        if (record != EXTENSION_RECORD_TYPE) return orvu::Error::from("GIF: corrupt image data");
        int code = 0;
        GifByteType* block = nullptr;
        if (DGifGetExtension(gif, &code, &block) != GIF_OK) return orvu::Error::from(gif_error(gif->Error));
        if (code == GRAPHICS_EXT_FUNC_CODE && block && block[0] >= 4) {
            GraphicsControlBlock gcb;
            if (DGifExtensionToGCB(block[0], block + 1, &gcb) == GIF_OK) transparent = gcb.TransparentColor;
        }
        while (block) {
            if (budget.expired()) return orvu::Error::from(too_long("GIF"));
            if (DGifGetExtensionNext(gif, &block) != GIF_OK) return orvu::Error::from(gif_error(gif->Error));
        }
    }
    if (DGifGetImageDesc(gif) != GIF_OK) return orvu::Error::from(gif_error(gif->Error));
    const GifImageDesc& desc = gif->Image;
    const ColorMapObject* map = desc.ColorMap ? desc.ColorMap : gif->SColorMap;
    if (!map) return orvu::Error::from("GIF: the first frame has no colours");
    if (desc.Width <= 0 || desc.Height <= 0) return orvu::Error::from("GIF: the first frame has no pixels");
    // Every line of the frame has to be decoded to reach the next, inside the canvas or not.
    if (uint64_t(desc.Width) * uint64_t(desc.Height) > max_image_pixels)
        return orvu::Error::from("GIF: frame of " + std::to_string(desc.Width) + "×" +
                                 std::to_string(desc.Height) + " pixels is too large");

    const uint32_t width = static_cast<uint32_t>(gif->SWidth), height = static_cast<uint32_t>(gif->SHeight);
    // The frame's columns and lines that land on the canvas.
    const int64_t left = desc.Left, top = desc.Top;
    const int64_t first_x = std::max<int64_t>(left, 0), end_x = std::min<int64_t>(left + desc.Width, width);
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, 0);
    std::vector<GifPixelType> line(static_cast<size_t>(desc.Width));
    // Lines arrive in frame order, or in four passes when interlaced.
    static constexpr int interlaced_start[] = {0, 4, 2, 1}, interlaced_step[] = {8, 8, 4, 2};
    const int passes = desc.Interlace ? 4 : 1;
    int64_t delivered = 0;
    for (int pass = 0; pass < passes; ++pass) {
        const int start = desc.Interlace ? interlaced_start[pass] : 0;
        const int step = desc.Interlace ? interlaced_step[pass] : 1;
        for (int y = start; y < desc.Height; y += step) {
            const int64_t canvas_y = top + y;
            // Below the canvas nothing more can show, unless a later pass comes back up.
            if (canvas_y >= int64_t(height) && pass + 1 == passes) break;
            if (budget.expired()) return orvu::Error::from(too_long("GIF"));
            if (DGifGetLine(gif, line.data(), desc.Width) != GIF_OK) {
                // A frame cut short keeps the lines it delivered; one with none is refused.
                if (delivered == 0) return orvu::Error::from(gif_error(gif->Error));
                return Image::from_premultiplied_argb(width, height, std::move(pixels));
            }
            ++delivered;
            if (canvas_y < 0 || canvas_y >= int64_t(height)) continue;
            uint32_t* out = pixels.data() + static_cast<size_t>(canvas_y) * width;
            for (int64_t x = first_x; x < end_x; ++x) {
                const int index = line[static_cast<size_t>(x - left)];
                if (index == transparent || index >= map->ColorCount) continue;
                const GifColorType& c = map->Colors[index];
                out[x] = premultiply(c.Red, c.Green, c.Blue, 255);
            }
        }
    }
    return Image::from_premultiplied_argb(width, height, std::move(pixels));
}

// --- WebP ---

namespace {

// Decodes one WebP bitstream into `output` (premultiplied, native ARGB32 order) at the
// size `config` asks for, feeding the incremental decoder a slice at a time so that the
// clock is looked at as it goes (the input grows in place; nothing is copied).
orvu::Result<void> webp_decode_into(std::span<const uint8_t> bytes, WebPDecoderConfig& config,
                                    uint8_t* output, size_t stride, size_t size, const DecodeBudget& budget) {
    config.output.colorspace = MODE_bgrA;
    config.output.is_external_memory = 1;
    config.output.u.RGBA.rgba = output;
    config.output.u.RGBA.stride = static_cast<int>(stride);
    config.output.u.RGBA.size = size;
    WebPIDecoder* decoder = WebPIDecode(nullptr, 0, &config);
    if (!decoder) return orvu::Error::from("WebP: cannot start decoding");
    constexpr size_t slice = 64 * 1024;
    VP8StatusCode status = VP8_STATUS_SUSPENDED;
    for (size_t at = 0; at < bytes.size() && status == VP8_STATUS_SUSPENDED; at += slice) {
        if (budget.expired()) {
            WebPIDelete(decoder);
            return orvu::Error::from(too_long("WebP"));
        }
        status = WebPIUpdate(decoder, bytes.data(), std::min(at + slice, bytes.size()));
    }
    WebPIDelete(decoder);
    WebPFreeDecBuffer(&config.output);
    if (status == VP8_STATUS_OK) return {};
    return orvu::Error::from(
        "WebP: " + std::string(status == VP8_STATUS_SUSPENDED || status == VP8_STATUS_NOT_ENOUGH_DATA
                                   ? "not enough data"
                                   : "corrupt image data"));
}

}  // namespace

orvu::Result<std::shared_ptr<const Image>> decode_webp(std::span<const uint8_t> bytes,
                                                       const DecodeBudget& budget) {
    WebPBitstreamFeatures features;
    if (WebPGetFeatures(bytes.data(), bytes.size(), &features) != VP8_STATUS_OK)
        return orvu::Error::from("WebP: not a valid WebP file");
    TRY(check_image_size("WebP", static_cast<uint64_t>(std::max(features.width, 0)),
                         static_cast<uint64_t>(std::max(features.height, 0))));
    uint32_t width = static_cast<uint32_t>(features.width), height = static_cast<uint32_t>(features.height);

    WebPDecoderConfig config;
    if (!WebPInitDecoderConfig(&config)) return orvu::Error::from("WebP: decoder version mismatch");

    if (features.has_animation) {
        // The first frame on a transparent canvas, which is what the library's animation
        // decoder makes of it too, without its two further canvas-sized buffers.
        WebPData data{bytes.data(), bytes.size()};
        WebPDemuxer* demux = WebPDemux(&data);
        if (!demux) return orvu::Error::from("WebP: cannot read the animation");
        struct Release {
            WebPDemuxer* demux;
            WebPIterator frame{};
            bool has_frame = false;
            ~Release() {
                if (has_frame) WebPDemuxReleaseIterator(&frame);
                WebPDemuxDelete(demux);
            }
        } held{demux};
        if (WebPDemuxGetI(demux, WEBP_FF_CANVAS_WIDTH) != width ||
            WebPDemuxGetI(demux, WEBP_FF_CANVAS_HEIGHT) != height)
            return orvu::Error::from("WebP: cannot read the animation");
        held.has_frame = WebPDemuxGetFrame(demux, 1, &held.frame) != 0;
        const WebPIterator& frame = held.frame;
        if (!held.has_frame || frame.width <= 0 || frame.height <= 0 || frame.x_offset < 0 ||
            frame.y_offset < 0 || uint64_t(frame.x_offset) + uint64_t(frame.width) > width ||
            uint64_t(frame.y_offset) + uint64_t(frame.height) > height)
            return orvu::Error::from("WebP: cannot decode the first frame");
        std::vector<uint32_t> pixels(static_cast<size_t>(width) * height, 0);
        const size_t offset =
            static_cast<size_t>(frame.y_offset) * width + static_cast<size_t>(frame.x_offset);
        const size_t span =
            (static_cast<size_t>(frame.height) - 1) * width + static_cast<size_t>(frame.width);
        // The frame's own bitstream must be the frame's size: the canvas rows are its rows.
        WebPBitstreamFeatures inner;
        if (WebPGetFeatures(frame.fragment.bytes, frame.fragment.size, &inner) != VP8_STATUS_OK ||
            inner.width != frame.width || inner.height != frame.height)
            return orvu::Error::from("WebP: cannot decode the first frame");
        auto decoded = webp_decode_into(std::span<const uint8_t>(frame.fragment.bytes, frame.fragment.size),
                                        config, reinterpret_cast<uint8_t*>(pixels.data() + offset),
                                        size_t(width) * 4, span * 4, budget);
        if (decoded.is_error()) return decoded.release_error();
        return Image::from_premultiplied_argb(width, height, std::move(pixels));
    }

    // Large pictures are decoded reduced to the display size.
    const uint32_t longer = std::max(width, height);
    const uint32_t display = std::max<uint32_t>(budget.limits().display_side, 1);
    if (longer > display) {
        auto scaled = [&](uint32_t side) {
            return std::max<uint32_t>(
                1, static_cast<uint32_t>((uint64_t(side) * display + longer / 2) / longer));
        };
        width = scaled(width);
        height = scaled(height);
        config.options.use_scaling = 1;
        config.options.scaled_width = static_cast<int>(width);
        config.options.scaled_height = static_cast<int>(height);
    }
    std::vector<uint32_t> pixels(static_cast<size_t>(width) * height);
    TRY(webp_decode_into(bytes, config, reinterpret_cast<uint8_t*>(pixels.data()), size_t(width) * 4,
                         pixels.size() * 4, budget));
    return Image::from_premultiplied_argb(width, height, std::move(pixels));
}

}  // namespace orvu_ui

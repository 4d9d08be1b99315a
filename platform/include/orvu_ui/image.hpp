#pragma once

// Decoded pictures, the image store that loads them in the background, and the cover
// painting that fills a rectangle with a picture.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "orvu_ui/geometry.hpp"

namespace orvu_ui {

class Painter;

// A decoded picture: premultiplied ARGB32 pixels in native byte order, row after row.
// Immutable once made, so one picture is shared between threads and frames.
class Image {
  public:
    // Fails for a zero size, a size above the decoding limits, or a pixel count that
    // does not match.
    [[nodiscard]] static orvu::Result<std::shared_ptr<const Image>> from_premultiplied_argb(
        uint32_t width, uint32_t height, std::vector<uint32_t> pixels);
    Image(const Image&) = delete;
    Image& operator=(const Image&) = delete;
    ~Image();

    [[nodiscard]] uint32_t width() const { return m_width; }
    [[nodiscard]] uint32_t height() const { return m_height; }
    [[nodiscard]] const std::vector<uint32_t>& pixels() const { return m_pixels; }

    struct Cache;  // painting-side data (reduced copies), kept by the UI thread
    [[nodiscard]] Cache& cache() const { return *m_cache; }

  private:
    Image(uint32_t width, uint32_t height, std::vector<uint32_t> pixels);
    uint32_t m_width;
    uint32_t m_height;
    std::vector<uint32_t> m_pixels;
    std::unique_ptr<Cache> m_cache;
};

// Largest picture the decoders accept, so a hostile file cannot ask for gigabytes: pictures
// arrive from peers, and a few hundred bytes can declare any size.
inline constexpr uint32_t max_image_side = 16384;
inline constexpr uint64_t max_image_pixels = 40'000'000;

enum class ImageFormat { Png, Jpeg, Gif, WebP, Bmp };

// The format the bytes announce by their signature, if any.
[[nodiscard]] std::optional<ImageFormat> sniff_image_format(std::span<const uint8_t> bytes);

// What one decode may spend. Pictures are hostile input once they come from peers.
struct DecodeLimits {
    // A decode still running after this is abandoned ("JPEG: took too long to decode"), so
    // that every picture is done with within a second. JPEG, GIF and WebP look at the clock
    // as they go; PNG and BMP, and a WebP picture that arrives in one piece of the
    // incremental decoder, are bounded by the pixel limit alone.
    std::chrono::milliseconds time_budget{800};
    // JPEG and still WebP pictures whose longer side is above this are decoded reduced at
    // decode time, to about this size (no card or viewer shows them larger).
    uint32_t display_side = 4096;
};

// Decodes PNG, JPEG, GIF (first frame), WebP (first frame) or BMP. Errors name the format
// and what was wrong ("PNG: not enough data", "unrecognised image format").
[[nodiscard]] orvu::Result<std::shared_ptr<const Image>> decode_image(std::span<const uint8_t> bytes,
                                                                      const DecodeLimits& limits = {});

// Paints the picture so that it covers `rect` (scaled to fill, centred, the overflow cut
// off), with corners rounded by `radius`.
void paint_image_cover(Painter& painter, const Image& image, Rect rect, double radius);

// Resolves an image source to its encoded bytes; nothing when the source is unknown.
// Called on the store's worker thread.
using ImageLoader = std::function<std::optional<std::vector<uint8_t>>(std::string_view source)>;

// Pictures by source text, decoded in the background. get() never blocks: the first ask
// queues the source and answers pending; later asks answer the picture once it is ready.
// A source whose loader gives nothing, or whose bytes do not decode, stays not ready and
// is not retried. Loaders are chosen by the longest registered prefix of the source; the
// prefix "file://" is registered from the start and reads local files. Decoded pictures are
// kept within a memory budget (384 MiB of pixels unless set): past it, the pictures asked
// for least recently are dropped and load again when next asked for.
class ImageStore {
  public:
    ImageStore();
    ImageStore(const ImageStore&) = delete;
    ImageStore& operator=(const ImageStore&) = delete;
    ~ImageStore();  // stops the worker; work in flight is dropped

    void register_loader(std::string prefix, ImageLoader loader);
    // Bytes of decoded pixels to keep (4 per pixel); applies at once.
    void set_memory_budget(uint64_t bytes);

    struct Lookup {
        std::shared_ptr<const Image> image;  // set when ready
        bool failed = false;                 // loading or decoding failed; will stay not ready
        [[nodiscard]] bool ready() const { return image != nullptr; }
    };
    [[nodiscard]] Lookup get(std::string_view source);

    // True when nothing is queued or being decoded.
    [[nodiscard]] bool is_idle() const;
    // Waits until idle or until `limit` has passed; answers whether it became idle.
    bool block_until_idle(std::chrono::milliseconds limit);
    // The error text of a failed source, when it failed.
    [[nodiscard]] std::optional<std::string> failure(std::string_view source) const;

    struct Impl;

  private:
    std::unique_ptr<Impl> m_impl;
};

}  // namespace orvu_ui

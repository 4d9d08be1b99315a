#pragma once

#include <cairo.h>

#include <chrono>
#include <mutex>
#include <vector>

#include "orvu_ui/image.hpp"

namespace orvu_ui {

struct Image::Cache {
    std::mutex mutex;
    std::vector<cairo_surface_t*> levels;  // [0] wraps the pixels; each next one is half the size
    ~Cache();
    // The level to draw from when the picture is drawn at `device_scale` device pixels per
    // picture pixel.
    cairo_surface_t* level_for(const Image& image, double device_scale);
};

// The clock one decode runs against.
class DecodeBudget {
  public:
    explicit DecodeBudget(const DecodeLimits& limits)
        : m_limits(limits), m_deadline(std::chrono::steady_clock::now() + limits.time_budget) {}
    [[nodiscard]] bool expired() const { return std::chrono::steady_clock::now() >= m_deadline; }
    [[nodiscard]] const DecodeLimits& limits() const { return m_limits; }

  private:
    DecodeLimits m_limits;
    std::chrono::steady_clock::time_point m_deadline;
};

// Decoders by format; each validates sizes against the limits before allocating.
orvu::Result<std::shared_ptr<const Image>> decode_png(std::span<const uint8_t> bytes);
orvu::Result<std::shared_ptr<const Image>> decode_jpeg(std::span<const uint8_t> bytes,
                                                       const DecodeBudget& budget);
orvu::Result<std::shared_ptr<const Image>> decode_gif(std::span<const uint8_t> bytes,
                                                      const DecodeBudget& budget);
orvu::Result<std::shared_ptr<const Image>> decode_webp(std::span<const uint8_t> bytes,
                                                       const DecodeBudget& budget);
orvu::Result<std::shared_ptr<const Image>> decode_bmp(std::span<const uint8_t> bytes);

// Checks a decoder's announced size against the limits.
orvu::Result<void> check_image_size(const char* format, uint64_t width, uint64_t height);

inline uint32_t premultiply(uint8_t r, uint8_t g, uint8_t b, uint8_t a) {
    auto m = [a](uint32_t c) { return (c * a + 127) / 255; };
    return (uint32_t(a) << 24) | (m(r) << 16) | (m(g) << 8) | m(b);
}

}  // namespace orvu_ui

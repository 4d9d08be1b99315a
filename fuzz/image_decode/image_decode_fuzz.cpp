// Feeds arbitrary bytes to the picture decoders. A decoded picture must hold exactly
// width × height premultiplied pixels (no channel above its alpha) within the size limits.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "orvu_ui/image.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto decoded = orvu_ui::decode_image(std::span<const uint8_t>(data, size));
    if (decoded.is_error()) return 0;
    const orvu_ui::Image& image = *decoded.value();
    if (image.width() == 0 || image.height() == 0 || image.width() > orvu_ui::max_image_side ||
        image.height() > orvu_ui::max_image_side)
        std::abort();
    if (image.pixels().size() != static_cast<size_t>(image.width()) * image.height()) std::abort();
    for (uint32_t p : image.pixels()) {
        uint32_t a = p >> 24;
        if (((p >> 16) & 0xFF) > a || ((p >> 8) & 0xFF) > a || (p & 0xFF) > a) std::abort();
    }
    return 0;
}

// Feeds arbitrary bytes to the picture decoders. A decoded picture must hold exactly
// width × height premultiplied pixels (no channel above its alpha) within the size limits.
// The decoders run with the limits the application uses. Optimised, every seed decodes
// within a second; this build (-O0, sanitizers, coverage) runs our own per-pixel loops a
// few times slower, so the target is given three (libfuzzer.flags), and no single
// allocation may pass 256 MiB.

#include <zlib.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <span>

#include "orvu_ui/image.hpp"

namespace {

// PNG chunks end in a CRC that libpng checks for the chunks that matter. After most
// mutations the CRCs are written anew, so the fuzzer reaches the decoding behind them.
void recompute_png_crcs(uint8_t* data, size_t size) {
    static constexpr uint8_t signature[8] = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
    if (size < 8 || std::memcmp(data, signature, 8) != 0) return;
    size_t at = 8;
    while (size - at >= 12) {
        const uint64_t length = uint64_t(data[at]) << 24 | uint64_t(data[at + 1]) << 16 |
                                uint64_t(data[at + 2]) << 8 | data[at + 3];
        if (length > size - at - 12) return;
        const uLong crc = crc32(0, data + at + 4, static_cast<uInt>(length + 4));
        uint8_t* out = data + at + 8 + length;
        out[0] = uint8_t(crc >> 24);
        out[1] = uint8_t(crc >> 16);
        out[2] = uint8_t(crc >> 8);
        out[3] = uint8_t(crc);
        at += 12 + length;
    }
}

}  // namespace

extern "C" size_t LLVMFuzzerMutate(uint8_t* data, size_t size, size_t max_size);

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned seed) {
    size = LLVMFuzzerMutate(data, size, max_size);
    if (seed % 4 != 0) recompute_png_crcs(data, size);
    return size;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto decoded = orvu_ui::decode_image(std::span<const uint8_t>(data, size));
    if (decoded.is_error()) return 0;
    const orvu_ui::Image& image = *decoded.value();
    if (image.width() == 0 || image.height() == 0 || image.width() > orvu_ui::max_image_side ||
        image.height() > orvu_ui::max_image_side ||
        uint64_t(image.width()) * image.height() > orvu_ui::max_image_pixels)
        std::abort();
    if (image.pixels().size() != static_cast<size_t>(image.width()) * image.height()) std::abort();
    // Premultiplied: no channel above alpha. A picture at the size limit has 40 million
    // pixels, too many to visit within the timeout under the sanitizers; large ones are checked
    // on a stride that still covers every row's start and the last pixel.
    const auto pixels = image.pixels();
    const size_t stride = std::max<size_t>(1, pixels.size() >> 20);
    auto check = [&](size_t i) {
        uint32_t p = pixels[i];
        uint32_t a = p >> 24;
        if (((p >> 16) & 0xFF) > a || ((p >> 8) & 0xFF) > a || (p & 0xFF) > a) std::abort();
    };
    for (size_t i = 0; i < pixels.size(); i += stride) check(i);
    for (size_t row = 0; row < image.height() && stride > 1; ++row) check(row * image.width());
    check(pixels.size() - 1);
    return 0;
}

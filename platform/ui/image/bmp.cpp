// A BMP reader: Debian's image libraries cover every other format the store accepts, but
// none reads BMP on its own, and the format is simple enough to read carefully here.
// Supported: the core (12-byte) and info (40+) headers; 1, 4 and 8 bits with a palette,
// 16, 24 and 32 bits uncompressed or with bit-field masks; bottom-up and top-down rows.
// RLE and embedded JPEG/PNG bitmaps are refused.

#include <bit>
#include <cstring>

#include "image/image_impl.hpp"

namespace orvu_ui {

namespace {

uint32_t u16(std::span<const uint8_t> b, size_t at) {
    return uint32_t(b[at]) | uint32_t(b[at + 1]) << 8;
}
uint32_t u32(std::span<const uint8_t> b, size_t at) {
    return u16(b, at) | u16(b, at + 2) << 16;
}

// Extracts the channel selected by `mask` from `value`, scaled to 8 bits.
uint8_t channel(uint32_t value, uint32_t mask) {
    if (mask == 0) return 0;
    int shift = std::countr_zero(mask);
    uint32_t bits = mask >> shift;
    uint32_t v = (value & mask) >> shift;
    int width = std::bit_width(bits);
    if (width >= 8) return uint8_t(v >> (width - 8));
    // Replicate the high bits downward so that full scale maps to 255.
    uint32_t out = 0;
    int filled = 0;
    while (filled < 8) {
        out = (out << width) | v;
        filled += width;
    }
    return uint8_t(out >> (filled - 8));
}

orvu::Error bmp_error(const char* what) {
    return orvu::Error::from(std::string("BMP: ") + what);
}

}  // namespace

orvu::Result<std::shared_ptr<const Image>> decode_bmp(std::span<const uint8_t> b) {
    if (b.size() < 26 || b[0] != 'B' || b[1] != 'M') return bmp_error("not enough data");
    uint32_t pixel_offset = u32(b, 10);
    uint32_t header_size = u32(b, 14);
    int64_t width = 0, height = 0;
    uint32_t bpp = 0, compression = 0, colors_used = 0;
    uint32_t masks[4] = {0, 0, 0, 0};  // red, green, blue, alpha
    size_t palette_entry = 4;
    if (header_size == 12) {
        width = int16_t(u16(b, 18));
        height = int16_t(u16(b, 20));
        bpp = u16(b, 24);
        palette_entry = 3;
    } else if (header_size >= 40 && header_size <= 256) {
        if (b.size() < 14 + size_t(header_size)) return bmp_error("not enough data");
        width = int32_t(u32(b, 18));
        height = int32_t(u32(b, 22));
        if (u16(b, 26) != 1) return bmp_error("bad plane count");
        bpp = u16(b, 28);
        compression = u32(b, 30);
        colors_used = u32(b, 46);
    } else {
        return bmp_error("unsupported header");
    }
    bool top_down = height < 0;
    if (top_down) height = -height;
    if (width <= 0) return bmp_error("image has no pixels");
    TRY(check_image_size("BMP", uint64_t(width), uint64_t(height)));

    enum { Rgb = 0, Rle8 = 1, Rle4 = 2, Bitfields = 3, AlphaBitfields = 6 };
    bool use_masks = false;
    if (compression == Bitfields || compression == AlphaBitfields) {
        if (bpp != 16 && bpp != 32) return bmp_error("bit fields need 16 or 32 bits per pixel");
        // Masks follow a 40-byte header, or sit inside a larger one at the same place.
        size_t count = compression == AlphaBitfields ? 4 : 3;
        if (header_size >= 56) count = 4;
        if (b.size() < 54 + count * 4) return bmp_error("not enough data");
        for (size_t i = 0; i < count; ++i) masks[i] = u32(b, 54 + i * 4);
        use_masks = true;
    } else if (compression != Rgb) {
        return bmp_error(compression == Rle8 || compression == Rle4
                             ? "compressed (RLE) bitmaps are not supported"
                             : "unsupported compression");
    }
    if (bpp != 1 && bpp != 4 && bpp != 8 && bpp != 16 && bpp != 24 && bpp != 32)
        return bmp_error("unsupported bits per pixel");
    if (!use_masks && bpp == 16) {
        masks[0] = 0x7C00;
        masks[1] = 0x03E0;
        masks[2] = 0x001F;
        use_masks = true;
    }

    // Palette, for the indexed depths.
    std::vector<uint32_t> palette;
    if (bpp <= 8) {
        size_t count = colors_used ? colors_used : (size_t(1) << bpp);
        if (count > 256) return bmp_error("palette too large");
        size_t start = 14 + header_size;
        if (start + count * palette_entry > b.size()) return bmp_error("not enough data");
        for (size_t i = 0; i < count; ++i) {
            const uint8_t* e = b.data() + start + i * palette_entry;
            palette.push_back(premultiply(e[2], e[1], e[0], 255));
        }
    }

    uint64_t stride = ((uint64_t(width) * bpp + 31) / 32) * 4;
    if (pixel_offset > b.size() || stride * uint64_t(height) > b.size() - pixel_offset)
        return bmp_error("not enough data");

    // Alpha is honoured only when a mask names it: plain 32-bit bitmaps usually leave the
    // fourth byte zero, and showing them invisible would be wrong.
    bool has_alpha = masks[3] != 0;
    std::vector<uint32_t> pixels(size_t(width) * size_t(height));
    for (int64_t y = 0; y < height; ++y) {
        const uint8_t* row = b.data() + pixel_offset + stride * uint64_t(top_down ? y : height - 1 - y);
        uint32_t* out = pixels.data() + size_t(y) * size_t(width);
        for (int64_t x = 0; x < width; ++x) {
            uint32_t pixel = 0;
            switch (bpp) {
                case 1:
                case 4:
                case 8: {
                    uint64_t bit = uint64_t(x) * bpp;
                    uint32_t index = (row[bit / 8] >> (8 - bpp - bit % 8)) & ((1u << bpp) - 1);
                    pixel = index < palette.size() ? palette[index] : 0xFF000000u;
                    break;
                }
                case 24: {
                    const uint8_t* p = row + x * 3;
                    pixel = premultiply(p[2], p[1], p[0], 255);
                    break;
                }
                case 16:
                case 32: {
                    uint32_t v = bpp == 16 ? u16(std::span(row, stride), size_t(x) * 2)
                                           : u32(std::span(row, stride), size_t(x) * 4);
                    if (use_masks)
                        pixel = premultiply(channel(v, masks[0]), channel(v, masks[1]), channel(v, masks[2]),
                                            has_alpha ? channel(v, masks[3]) : 255);
                    else
                        pixel = premultiply(uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v), 255);
                    break;
                }
            }
            out[x] = pixel;
        }
    }
    return Image::from_premultiplied_argb(uint32_t(width), uint32_t(height), std::move(pixels));
}

}  // namespace orvu_ui

/*
 * Reads an image's format and pixel size from the first bytes of a file, without decoding pixels.
 * Each sniff_* function checks one format's signature and reads the width and height at fixed
 * offsets, or, for JPEG, walks marker segments until it finds a frame header. sniff_image tries
 * them in order and takes the first match. Every reader checks the buffer length before it
 * indexes, so a short head yields no result rather than reading past its end.
 */
#include "blob_store.hpp"

namespace blob_store {

namespace {

uint32_t be16(const uint8_t* p) {
    // Big-endian: {0x01, 0xe0} -> 480.
    return static_cast<uint32_t>(p[0]) << 8 | p[1];
}
uint32_t be32(const uint8_t* p) {
    return be16(p) << 16 | be16(p + 2);
}
uint32_t le16(const uint8_t* p) {
    // Little-endian: {0x40, 0x01} -> 320.
    return static_cast<uint32_t>(p[1]) << 8 | p[0];
}
uint32_t le24(const uint8_t* p) {
    return static_cast<uint32_t>(p[2]) << 16 | le16(p);
}
uint32_t le32(const uint8_t* p) {
    // Four little-endian bytes: {0x20, 0, 0, 0} -> 32, built from the upper three bytes shifted
    // left by 8, with p[0] in the low byte.
    return le24(p + 1) << 8 | p[0];
}

bool starts_with(std::span<const uint8_t> data, std::string_view magic, size_t at = 0) {
    // Checking the bounds first lets callers probe offsets such as 12 on short buffers.
    if (data.size() < at + magic.size()) return false;
    for (size_t i = 0; i < magic.size(); ++i)
        if (data[at + i] != static_cast<uint8_t>(magic[i])) return false;
    return true;
}

std::optional<ImageInfo> sniff_png(std::span<const uint8_t> d) {
    // Signature, then the IHDR chunk: length, "IHDR", width, height.
    if (d.size() < 24 || !starts_with(d, "\x89PNG\r\n\x1a\n") || !starts_with(d, "IHDR", 12))
        return std::nullopt;
    return ImageInfo{ImageInfo::Format::Png, be32(&d[16]), be32(&d[20])};
}

std::optional<ImageInfo> sniff_gif(std::span<const uint8_t> d) {
    if (d.size() < 10 || !(starts_with(d, "GIF87a") || starts_with(d, "GIF89a"))) return std::nullopt;
    // The logical screen width and height are 16-bit little-endian values at offsets 6 and 8.
    return ImageInfo{ImageInfo::Format::Gif, le16(&d[6]), le16(&d[8])};
}

std::optional<ImageInfo> sniff_bmp(std::span<const uint8_t> d) {
    if (d.size() < 26 || !starts_with(d, "BM")) return std::nullopt;
    uint32_t header_size = le32(&d[14]);
    // A 12-byte header is the old core header with 16-bit sizes; other headers shorter than 40
    // bytes are rejected.
    if (header_size == 12) return ImageInfo{ImageInfo::Format::Bmp, le16(&d[18]), le16(&d[20])};
    if (header_size < 40) return std::nullopt;
    // Height is signed: negative means the rows run top-down.
    int32_t height = static_cast<int32_t>(le32(&d[22]));
    int32_t width = static_cast<int32_t>(le32(&d[18]));
    // INT32_MIN is excluded because negating it would overflow, and a zero height has no rows.
    if (width <= 0 || height == 0 || height == INT32_MIN) return std::nullopt;
    return ImageInfo{ImageInfo::Format::Bmp, static_cast<uint32_t>(width),
                     static_cast<uint32_t>(height < 0 ? -height : height)};
}

std::optional<ImageInfo> sniff_webp(std::span<const uint8_t> d) {
    if (d.size() < 30 || !starts_with(d, "RIFF") || !starts_with(d, "WEBP", 8)) return std::nullopt;
    if (starts_with(d, "VP8 ", 12)) {
        // Lossy: a key frame's start code, then 14-bit width and height.
        if (d[23] != 0x9d || d[24] != 0x01 || d[25] != 0x2a) return std::nullopt;
        // The low 14 bits hold each size; the top two bits are scale bits and are masked off, so
        // {0x80, 0x02} -> 640.
        return ImageInfo{ImageInfo::Format::WebP, le16(&d[26]) & 0x3fff, le16(&d[28]) & 0x3fff};
    }
    if (starts_with(d, "VP8L", 12)) {
        // 0x2f is the signature byte of a lossless stream. After it, 14 bits give width-1 and the
        // next 14 bits give height-1.
        if (d[20] != 0x2f) return std::nullopt;
        uint32_t bits = le32(&d[21]);
        return ImageInfo{ImageInfo::Format::WebP, (bits & 0x3fff) + 1, ((bits >> 14) & 0x3fff) + 1};
    }
    if (starts_with(d, "VP8X", 12)) {
        // Width-1 and height-1 are stored as 24-bit values: {0x1f, 0x03, 0x00} -> 799 -> 800.
        return ImageInfo{ImageInfo::Format::WebP, le24(&d[24]) + 1, le24(&d[27]) + 1};
    }
    return std::nullopt;
}

std::optional<ImageInfo> sniff_jpeg(std::span<const uint8_t> d) {
    if (d.size() < 4 || d[0] != 0xff || d[1] != 0xd8) return std::nullopt;
    size_t i = 2;
    // Walk the marker segments up to the first start-of-frame, which holds the size.
    while (i + 4 <= d.size()) {
        if (d[i] != 0xff) return std::nullopt;
        uint8_t marker = d[i + 1];
        if (marker == 0xff) {  // fill byte
            ++i;
            continue;
        }
        // Start-of-image, TEM and restart markers have no length field, so only the two marker
        // bytes are skipped.
        if (marker == 0xd8 || marker == 0x01 || (marker >= 0xd0 && marker <= 0xd7)) {
            i += 2;
            continue;
        }
        uint32_t length = be16(&d[i + 2]);
        // The length counts its own two bytes, so any value below 2 cannot be valid.
        if (length < 2) return std::nullopt;
        bool start_of_frame =
            marker >= 0xc0 && marker <= 0xcf && marker != 0xc4 && marker != 0xc8 && marker != 0xcc;
        if (start_of_frame) {
            if (i + 9 > d.size()) return std::nullopt;
            // The frame header holds the length at i+2, the precision at i+4, the height at i+5
            // and the width at i+7, so width is read first from the later offset.
            return ImageInfo{ImageInfo::Format::Jpeg, be16(&d[i + 7]), be16(&d[i + 5])};
        }
        if (marker == 0xd9 || marker == 0xda) return std::nullopt;  // end of image or scan before a frame
        // Example: an APP0 segment at 2 with length 4 moves i to 8, the next marker.
        i += 2 + length;
    }
    return std::nullopt;
}

}  // namespace

std::optional<ImageInfo> sniff_image(std::span<const uint8_t> head) {
    // The first format whose reader matches decides the result; later readers are not tried even
    // if that match is then rejected.
    for (auto sniff : {sniff_png, sniff_jpeg, sniff_gif, sniff_webp, sniff_bmp}) {
        if (auto info = sniff(head)) {
            // A picture with a zero side is refused outright.
            if (info->width == 0 || info->height == 0) return std::nullopt;
            return info;
        }
    }
    return std::nullopt;
}

}  // namespace blob_store

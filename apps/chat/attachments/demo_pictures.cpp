// The two built-in demo pictures, drawn per pixel with anti-aliased edges, and a small PNG
// encoder for them (the image store decodes pictures from encoded bytes).

#include <zlib.h>

#include <algorithm>
#include <cmath>

#include "apps/chat/attachments/attachment_display.hpp"

namespace chat {

namespace {

// A colour with channels on the 0 to 255 scale, kept as doubles so blending does not round until
// finish.
struct Rgb {
    double r, g, b;
};

// Splits 0xRRGGBB into its three bytes; anything above the low 24 bits is ignored.
Rgb hex(uint32_t v) {
    return {double((v >> 16) & 0xFF), double((v >> 8) & 0xFF), double(v & 0xFF)};
}

// A row-major canvas that starts black; shapes blend onto it in call order, so later calls paint
// over earlier ones.
class Raster {
  public:
    Raster(uint32_t w, uint32_t h) : m_w(w), m_h(h), m_px(size_t(w) * h, Rgb{0, 0, 0}) {}

    void vertical_gradient(Rgb top, Rgb bottom) {
        for (uint32_t y = 0; y < m_h; ++y) {
            // t runs from 0 on the first row to 1 on the last, so with 360 rows, row 359 gets
            // exactly the bottom colour; a one-row raster gets the top colour.
            double t = m_h > 1 ? double(y) / (m_h - 1) : 0;
            Rgb c{top.r + (bottom.r - top.r) * t, top.g + (bottom.g - top.g) * t,
                  top.b + (bottom.b - top.b) * t};
            for (uint32_t x = 0; x < m_w; ++x) at(x, y) = c;
        }
    }

    // Coverage of a pixel centre by a rounded rectangle, from its signed distance.
    static double rounded_rect_coverage(double px, double py, double x, double y, double w, double h,
                                        double r) {
        double cx = x + w / 2, cy = y + h / 2;
        double qx = std::abs(px - cx) - (w / 2 - r), qy = std::abs(py - cy) - (h / 2 - r);
        double outside = std::hypot(std::max(qx, 0.0), std::max(qy, 0.0));
        // d is the signed distance from the pixel centre to the outline, negative inside. Coverage
        // 0.5 - d gives 0.5 on the outline and 1 from half a pixel inside. Example: with left edge
        // x 28 and r 0, a centre at 28.5 gives d -0.5 and full coverage.
        double d = outside + std::min(std::max(qx, qy), 0.0) - r;
        return std::clamp(0.5 - d, 0.0, 1.0);
    }

    void rounded_rect(double x, double y, double w, double h, double r, Rgb c) {
        paint([&](double px, double py) { return rounded_rect_coverage(px, py, x, y, w, h, r); }, c, x, y, w,
              h);
    }

    // The band between a rounded rectangle's outline and the rectangle inset by `width`.
    void ring(double x, double y, double w, double h, double r, double width, double inner_r, Rgb c) {
        paint(
            [&](double px, double py) {
                double outer = rounded_rect_coverage(px, py, x, y, w, h, r);
                double inner = rounded_rect_coverage(px, py, x + width, y + width, w - 2 * width,
                                                     h - 2 * width, inner_r);
                // Example from the first grid tile: at pixel (27, 99) the outer coverage is 1 and
                // the rectangle inset by 3 gives 0, so the pixel takes the ring colour fully.
                return std::max(outer - inner, 0.0);
            },
            c, x, y, w, h);
    }

    void disc(double cx, double cy, double radius, Rgb c) {
        // Coverage is 0.5 where the pixel centre lies exactly at the radius, and it reaches 1 half
        // a pixel inside.
        paint([&](double px,
                  double py) { return std::clamp(radius - std::hypot(px - cx, py - cy) + 0.5, 0.0, 1.0); },
              c, cx - radius, cy - radius, 2 * radius, 2 * radius);
    }

    [[nodiscard]] RgbaPicture finish() const {
        RgbaPicture out{m_w, m_h, {}};
        out.rgba.reserve(m_px.size() * 4);
        for (const Rgb& c : m_px) {
            // Channels are clamped and rounded to bytes; alpha is always 255, so the picture is
            // opaque.
            out.rgba.push_back(uint8_t(std::lround(std::clamp(c.r, 0.0, 255.0))));
            out.rgba.push_back(uint8_t(std::lround(std::clamp(c.g, 0.0, 255.0))));
            out.rgba.push_back(uint8_t(std::lround(std::clamp(c.b, 0.0, 255.0))));
            out.rgba.push_back(255);
        }
        return out;
    }

  private:
    Rgb& at(uint32_t x, uint32_t y) { return m_px[size_t(y) * m_w + x]; }

    template <class Coverage>
    void paint(Coverage&& coverage, Rgb c, double x, double y, double w, double h) {
        // The box is widened by one pixel on each side so that anti-aliased edge pixels are
        // reached, then clipped to the raster bounds.
        int x0 = std::max(0, int(std::floor(x)) - 1), y0 = std::max(0, int(std::floor(y)) - 1);
        int x1 = std::min(int(m_w), int(std::ceil(x + w)) + 1),
            y1 = std::min(int(m_h), int(std::ceil(y + h)) + 1);
        for (int py = y0; py < y1; ++py)
            for (int px = x0; px < x1; ++px) {
                double a = coverage(px + 0.5, py + 0.5);
                if (a <= 0) continue;
                Rgb& d = at(uint32_t(px), uint32_t(py));
                // Linear blend: an a of 1 replaces the pixel, and an a of 0.5 moves it halfway to
                // c.
                d = {d.r + (c.r - d.r) * a, d.g + (c.g - d.g) * a, d.b + (c.b - d.b) * a};
            }
    }

    uint32_t m_w, m_h;
    std::vector<Rgb> m_px;
};

Rgb darker(Rgb c, double factor) {
    return {c.r * factor, c.g * factor, c.b * factor};
}

// Writes big-endian, the byte order PNG uses for lengths and sizes.
void put_u32(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v >> 24));
    out.push_back(uint8_t(v >> 16));
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v));
}

void put_chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
    put_u32(out, uint32_t(data.size()));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    // The CRC covers the type and the data but not the length, which is why start is taken after
    // the length is written.
    uLong crc = crc32(0, out.data() + start, uInt(out.size() - start));
    put_u32(out, uint32_t(crc));
}

}  // namespace

RgbaPicture draw_call_grid_picture() {
    Raster r(640, 360);
    r.vertical_gradient(hex(0x261C1A), hex(0x1A1211));
    const Rgb tiles[4] = {hex(0x5B3A33), hex(0x3D4A5C), hex(0x4A5A3D), hex(0x5C4A6B)};
    // Four 286 by 146 tiles in a 2 by 2 grid: 26 + 286 + 16 + 286 + 26 = 640 across and 26 + 146 +
    // 16 + 146 + 26 = 360 down.
    const double origins[4][2] = {{26, 26}, {328, 26}, {26, 188}, {328, 188}};
    for (int i = 0; i < 4; ++i) {
        double x = origins[i][0], y = origins[i][1];
        r.rounded_rect(x, y, 286, 146, 12, tiles[i]);
        Rgb light = {std::min(tiles[i].r * 1.6, 255.0), std::min(tiles[i].g * 1.6, 255.0),
                     std::min(tiles[i].b * 1.6, 255.0)};
        // Both discs are centred across the tile (143 is half of 286); the darker disc, 6 px
        // smaller in radius, is drawn second and leaves a light ring 6 px wide.
        r.disc(x + 143, y + 67.16, 35.04, light);
        r.disc(x + 143, y + 67.16, 29.04, darker(light, 0.7));
        r.rounded_rect(x + 12, y + 116, 125.84, 18, 6, darker(tiles[i], 0.6));
        // Only the first tile gets the green ring, and it is drawn last so it lies over the tile's
        // edge.
        if (i == 0) r.ring(x, y, 286, 146, 12, 3, 9, hex(0x8CD658));
    }
    return r.finish();
}

RgbaPicture draw_shared_shot_picture() {
    Raster r(620, 400);
    r.vertical_gradient(hex(0x2C2220), hex(0x1F1716));
    // The page leaves a 28 px margin on every side (28 + 564 + 28 = 620, 28 + 344 + 28 = 400); the
    // 46 px title bar is drawn over its top.
    r.rounded_rect(28, 28, 564, 344, 0, hex(0xF8F5F4));
    r.rounded_rect(28, 28, 564, 46, 0, hex(0xE87A5E));
    // The dots sit at y 51, the middle of the title bar (28 + 46 / 2).
    for (double x : {50.0, 70.0, 90.0}) r.disc(x, 51, 6, hex(0xFFFFFF));
    const double ys[6] = {102, 140, 178, 216, 254, 292};
    constexpr double bar_height = 12;
    for (int i = 0; i < 6; ++i) {
        // Rows 0 and 3 are long lines with a 90 px accent painted over their left end; the other
        // rows are shorter.
        bool long_line = i == 0 || i == 3;
        double length = long_line ? 462.48 : 349.68;
        r.rounded_rect(52, ys[i], length, bar_height, 5, hex(0xE0D8D4));
        if (long_line) r.rounded_rect(52, ys[i], 90, bar_height, 5, hex(0xF0967E));
    }
    return r.finish();
}

std::vector<uint8_t> encode_png(const RgbaPicture& picture) {
    std::vector<uint8_t> raw;
    // Each row is one filter byte plus four bytes per pixel.
    raw.reserve((size_t(picture.width) * 4 + 1) * picture.height);
    for (uint32_t y = 0; y < picture.height; ++y) {
        raw.push_back(0);  // no filter
        auto row = picture.rgba.begin() + std::ptrdiff_t(size_t(y) * picture.width * 4);
        raw.insert(raw.end(), row, row + std::ptrdiff_t(picture.width) * 4);
    }
    uLongf packed_size = compressBound(uLong(raw.size()));
    std::vector<uint8_t> packed(packed_size);
    // If compression fails, the result is an empty vector rather than a partial PNG.
    if (compress2(packed.data(), &packed_size, raw.data(), uLong(raw.size()), 6) != Z_OK) return {};
    packed.resize(packed_size);

    std::vector<uint8_t> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    std::vector<uint8_t> header;
    put_u32(header, picture.width);
    put_u32(header, picture.height);
    header.insert(header.end(), {8, 6, 0, 0, 0});  // 8-bit RGBA, no interlace
    put_chunk(out, "IHDR", header);
    // All pixel data goes into a single IDAT chunk.
    put_chunk(out, "IDAT", packed);
    put_chunk(out, "IEND", {});
    return out;
}

}  // namespace chat

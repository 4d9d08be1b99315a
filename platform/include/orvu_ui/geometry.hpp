#pragma once

// Points, sizes and rectangles in logical pixels (device pixels = logical × paint scale).

#include <algorithm>

namespace orvu_ui {

struct Point {
    double x = 0;
    double y = 0;
    bool operator==(const Point&) const = default;
};

struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
};

// An axis-aligned rectangle from (x0, y0) to (x1, y1); empty when x1 <= x0 or y1 <= y0.
struct Rect {
    double x0 = 0;
    double y0 = 0;
    double x1 = 0;
    double y1 = 0;

    [[nodiscard]] static Rect from_size(double x, double y, double width, double height) {
        return {x, y, x + width, y + height};
    }
    [[nodiscard]] double width() const { return x1 - x0; }
    [[nodiscard]] double height() const { return y1 - y0; }
    [[nodiscard]] Point center() const { return {(x0 + x1) / 2, (y0 + y1) / 2}; }
    [[nodiscard]] bool is_empty() const { return x1 <= x0 || y1 <= y0; }
    [[nodiscard]] bool contains(Point p) const { return p.x >= x0 && p.x < x1 && p.y >= y0 && p.y < y1; }
    [[nodiscard]] Rect inset(double d) const { return {x0 + d, y0 + d, x1 - d, y1 - d}; }
    [[nodiscard]] Rect grown(double d) const { return inset(-d); }
    [[nodiscard]] Rect translated(double dx, double dy) const { return {x0 + dx, y0 + dy, x1 + dx, y1 + dy}; }
    [[nodiscard]] Rect intersected(const Rect& o) const {
        return {std::max(x0, o.x0), std::max(y0, o.y0), std::min(x1, o.x1), std::min(y1, o.y1)};
    }
    bool operator==(const Rect&) const = default;
};

}  // namespace orvu_ui

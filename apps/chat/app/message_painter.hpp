#pragma once

// Shared pieces of message painting: the text column, thread summaries, mention layout.

#include <orvu_ui.hpp>

#include <map>
#include <span>
#include <string>
#include <vector>

#include "apps/chat/doc/records.hpp"

namespace chat {

struct PaintFrame;

struct RowColumns {
    double left = 0;   // the text column's left edge
    double width = 0;  // its wrapping width
};

struct ThreadSummary {
    size_t count = 0;
    std::vector<std::string> authors;  // distinct, in order of first reply
    int64_t last_ts = 0;
};
using ThreadSummaries = std::map<std::string, ThreadSummary, std::less<>>;

[[nodiscard]] ThreadSummaries thread_summaries(std::span<const orvu::chat::Message> messages);

// The message text with its mentions highlighted.
[[nodiscard]] orvu_ui::RichTextLayout shape_mentions(orvu_ui::TextRenderer& text,
                                                     const orvu_ui::Palette& colors,
                                                     const orvu::chat::Message& message, double size_px,
                                                     double wrap_width);

// The composer's input wrap width for a box width: what is left between its buttons.
[[nodiscard]] double composer_wrap_width(double box_width);

void surface_outline(PaintFrame& f, orvu_ui::Rect rect, double radius);

// One line of `status_notice`: plain for work under way, else a warning mark and the text in
// the danger colour.
void draw_notice_line(PaintFrame& f, std::string_view notice, bool progress, double x, double mid_y,
                      double width);

}  // namespace chat

namespace chat {

// A popup of the size at the anchor, kept 8 inside `bounds`: below the anchor when it
// fits, else above it (`anchor_height` is the control it opens from).
[[nodiscard]] orvu_ui::Rect place_popup(orvu_ui::Point anchor, double width, double height,
                                        orvu_ui::Rect bounds, double anchor_height);

}  // namespace chat

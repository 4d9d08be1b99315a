#pragma once

// Showing a message's attachment: the card's size, whether the local user may see it, the
// card itself (image, video, file or locked), and the image loader with the demo pictures.

#include <orvu_ui.hpp>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/doc/wire_records.hpp"

namespace chat {

using orvu::chat::Attachment;

// Card size in logical pixels for the available width: images and videos at most 380 wide
// and 210 high, files and the locked card of anything not `viewable` at most 360 wide and 58 high.
[[nodiscard]] orvu_ui::Size attachment_card_size(const Attachment& attachment, double available_width,
                                                 bool viewable = true);
// The card plus its caption line (24) for images and videos, plus 4 for files and for the
// locked card, which has no caption line.
[[nodiscard]] double attachment_row_height(const Attachment& attachment, double available_width,
                                           bool viewable);

// A 64-digit hexadecimal id or one of the two demo pictures, and the permission allows reading.
[[nodiscard]] bool attachment_viewable(const orvu_ui::PermissionContext& permission, std::string_view blob);

// The image store source of a blob: demo pictures are their own source.
[[nodiscard]] std::string image_source_for(std::string_view blob);

struct AttachmentPaint {
    orvu_ui::Painter& painter;
    orvu_ui::TextRenderer& text;
    const orvu_ui::Theme& theme;
    orvu_ui::ImageStore& images;
};

// Paints the card at `top_left` (and the caption line under images and videos).
void paint_attachment(AttachmentPaint& p, const Attachment& attachment, orvu_ui::Point top_left,
                      double available_width, bool viewable);

// The loader: demo pictures drawn and PNG-encoded, "orvu-blob://" + 64 hex digits from the
// content store; nothing for anything else.
[[nodiscard]] std::optional<std::vector<uint8_t>> load_attachment_image(std::string_view source);
void register_attachment_loaders(orvu_ui::ImageStore& store);

// The two demo pictures as straight RGBA, row after row.
struct RgbaPicture {
    uint32_t width = 0;
    uint32_t height = 0;
    std::vector<uint8_t> rgba;
};
[[nodiscard]] RgbaPicture draw_call_grid_picture();
[[nodiscard]] RgbaPicture draw_shared_shot_picture();
[[nodiscard]] std::vector<uint8_t> encode_png(const RgbaPicture& picture);

// "GZ · 2.4 MB", or the size alone when the name has no extension.
[[nodiscard]] std::string file_detail_line(std::string_view name, uint64_t size);

}  // namespace chat

/*
 * Sizes and paints a chat attachment's card, and supplies the image-store loader for attachment
 * pictures. attachment_card_size decides the card box for each variant, and both
 * attachment_row_height and paint_attachment build on it, so layout and painting use the same
 * rectangle. paint_attachment branches first on viewability, then on the variant: a locked strip,
 * an image from the image store or a placeholder worded after the blob store's state, a drawn
 * video poster, or a file card with its name and extension line. Images are asked for under
 * sources built by image_source_for, and register_attachment_loaders routes those sources by
 * prefix to load_attachment_image.
 */
#include "apps/chat/attachments/attachment_display.hpp"

#include <blob_store.hpp>

#include <algorithm>
#include <cctype>

namespace chat {

using orvu_ui::Color;
using orvu_ui::Colors;
using orvu_ui::FontWeight;
using orvu_ui::Point;
using orvu_ui::Rect;
using orvu_ui::Size;

namespace {

// Demo picture ids already carry this scheme and serve as their own image source, while blob ids
// get blob_prefix put in front.
constexpr std::string_view demo_prefix = "orvu-demo://";
constexpr std::string_view blob_prefix = "orvu-blob://";

// Fits a picture into at most 380 wide and 210 high, keeping its aspect ratio; a zero dimension
// counts as 1, so there is no division by zero. Example: 1920×1080 with w=500 gives W=380 and
// H=213.75, which is over 210, so H=210 and W=210*1920/1080≈373.3.
Size picture_size(double w, uint32_t width, uint32_t height) {
    double pw = std::max<uint32_t>(width, 1), ph = std::max<uint32_t>(height, 1);
    double W = std::min(w, 380.0);
    double H = W * ph / pw;
    if (H > 210) {
        H = 210;
        W = 210 * pw / ph;
    }
    return {W, H};
}

// Needs exactly 64 hex digits of either case. The unsigned char parameter keeps isxdigit defined
// for bytes above 127.
bool is_hex64(std::string_view text) {
    return text.size() == 64 &&
           std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isxdigit(c) != 0; });
}

}  // namespace

Size attachment_card_size(const Attachment& a, double w, bool viewable) {
    // Clamping a negative width to zero gives a zero-width card, which paint_attachment then
    // skips.
    w = std::max(w, 0.0);
    // Whatever it hides, a locked card is one compact strip: it has nothing to show at size.
    if (!viewable) return {std::min(w, 360.0), 58};
    if (auto* image = std::get_if<Attachment::Image>(&a.variant)) return picture_size(w, image->w, image->h);
    if (auto* video = std::get_if<Attachment::Video>(&a.variant)) {
        // A video with unknown dimensions falls back to a 16:9 box: at w=500, W=380 and H=213.75,
        // which is capped to H=210 with W=210*16/9≈373.3.
        if (video->w != 0 && video->h != 0) return picture_size(w, video->w, video->h);
        double W = std::min(w, 380.0);
        double H = W * 9 / 16;
        if (H > 210) {
            H = 210;
            W = 210.0 * 16 / 9;
        }
        return {W, H};
    }
    // Files, and any variant that is neither image nor video, get the compact strip.
    return {std::min(w, 360.0), 58};
}

double attachment_row_height(const Attachment& a, double w, bool viewable) {
    Size card = attachment_card_size(a, w, viewable);
    bool file = std::holds_alternative<Attachment::File>(a.variant);
    // Images and videos reserve 24 below the card for the caption line, which caption_line draws 4
    // below the card's bottom; files and locked cards keep only a 4-pixel gap.
    return card.height + (file || !viewable ? 4 : 24);
}

// Only two shapes pass: a 64-character all-hex id, or one of the two named demo pictures. Any
// other blob is never viewable, whatever the permission, and because && short-circuits, the
// permission is not consulted for a malformed id.
bool attachment_viewable(const orvu_ui::PermissionContext& permission, std::string_view blob) {
    if (blob.size() == 64) return is_hex64(blob) && permission.check(orvu_ui::PermissionRequest::Read);
    if (blob == "orvu-demo://call-grid" || blob == "orvu-demo://shared-shot")
        return permission.check(orvu_ui::PermissionRequest::Read);
    return false;
}

// Demo ids come back unchanged. Everything else is prefixed, malformed ids included, and
// load_attachment_image rejects those that are not 64 hex digits.
std::string image_source_for(std::string_view blob) {
    if (blob.starts_with(demo_prefix)) return std::string(blob);
    return std::string(blob_prefix) + std::string(blob);
}

// The extension is the text after the last dot; with no dot, or a trailing dot, only the size is
// shown. A leading dot counts as well, so ".bashrc" gives "BASHRC · " followed by the size.
std::string file_detail_line(std::string_view name, uint64_t size) {
    std::string bytes = orvu_ui::format::bytes(size);
    size_t dot = name.rfind('.');
    if (dot == std::string_view::npos || dot + 1 >= name.size()) return bytes;
    std::string ext(name.substr(dot + 1));
    // Upper-case ASCII letters; anything else (already repaired UTF-8 by the reader) stays.
    for (char& c : ext) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return ext + " · " + bytes;
}

namespace {

// Darkens the bottom 30 pixels inside the rounded clip, so the band follows the card's corners.
// The outline is then stroked over it, and the label is centred on the band's middle (y1-15) and
// truncated to the card width less 10 on each side.
void caption_band(AttachmentPaint& p, Rect card, std::string_view label) {
    p.painter.push_clip(card, 12);
    p.painter.fill_rect({card.x0, card.y1 - 30, card.x1, card.y1}, Color::black().with_opacity(0.47));
    p.painter.pop_clip();
    p.painter.stroke_rounded_rect(card, 12, Colors::hairline_on(p.theme.colors.surface), 1);
    double line = orvu_ui::text_metrics::line_height_px(12);
    p.text.draw_truncated(p.painter, label, {card.x0 + 10, card.y1 - 15 - line / 2}, 12, FontWeight::Regular,
                          std::max(card.width() - 20, 0.0), Color::white());
}

// Sits below the card, 4 pixels into the 24 that attachment_row_height reserves for it.
void caption_line(AttachmentPaint& p, Rect card, std::string_view text) {
    p.text.draw_text(p.painter, text, {card.x0, card.y1 + 4}, 11, p.theme.colors.text_secondary);
}

// What a locked card says it hides: "Video", "Image" or "File", then why it is closed.
std::string locked_kind(const Attachment& a) {
    if (std::holds_alternative<Attachment::Image>(a.variant)) return "Image";
    if (std::holds_alternative<Attachment::Video>(a.variant)) return "Video";
    return "File";
}

// The card of an attachment the reader may not open: a tinted strip unlike the page and
// unlike a file card, a lock in its tile, the name, and the kind.
void paint_locked(AttachmentPaint& p, Rect card, const Attachment& a) {
    // Uses the same geometry as the file card (a 36-wide tile, text starting 56 in, 70 taken off
    // the width), but its detail line is 12 px rather than 11.
    const auto& c = p.theme.colors;
    Color tint = orvu_ui::color::mix(c.surface, c.accent, 0.10);
    p.painter.fill_rounded_rect(card, 10, tint);
    p.painter.stroke_rounded_rect(card, 10, c.accent.with_opacity(0.35), 1);
    Rect tile{card.x0 + 10, card.y0 + 11, card.x0 + 46, card.y1 - 11};
    p.painter.fill_rounded_rect(tile, 8, c.accent.with_opacity(0.18));
    p.text.draw_text_centered(p.painter, "🔒", tile, 16, FontWeight::Regular, c.text);
    double left = card.x0 + 56;
    double name_h = orvu_ui::text_metrics::line_height_px(13.5);
    double detail_h = orvu_ui::text_metrics::line_height_px(12);
    // Centres the name line, a 2-pixel gap and the detail line as one block on the card's vertical
    // middle.
    double top = card.center().y - (name_h + detail_h + 2) / 2;
    double width = std::max(card.width() - 70, 0.0);
    p.text.draw_truncated(p.painter, a.name(), {left, top}, 13.5, FontWeight::Medium, width, c.text);
    p.text.draw_truncated(p.painter, locked_kind(a) + " · access not granted", {left, top + name_h + 2}, 12,
                          FontWeight::Regular, width, c.text_secondary);
}

}  // namespace

void paint_attachment(AttachmentPaint& p, const Attachment& a, Point at, double w, bool viewable) {
    const auto& c = p.theme.colors;
    Size size = attachment_card_size(a, w, viewable);
    // A zero width, which comes from a zero or negative available width, draws nothing.
    if (size.width <= 0) return;
    Rect card = Rect::from_size(at.x, at.y, size.width, size.height);
    if (!viewable) {
        paint_locked(p, card, a);
        return;
    }
    if (auto* image = std::get_if<Attachment::Image>(&a.variant)) {
        std::string source = image_source_for(image->blob);
        auto lookup = p.images.get(source);
        // Until the image store reports the lookup ready, a placeholder with an icon and a status
        // line is drawn in the image's place.
        if (lookup.ready()) {
            orvu_ui::paint_image_cover(p.painter, *lookup.image, card, 12);
        } else {
            p.painter.fill_rounded_rect(card, 12, c.surface);
            Point centre = card.center();
            Point disc{centre.x, centre.y - 4};
            p.painter.fill_disc(disc, 12, Colors::lift(c.surface, 0.72));
            p.text.draw_text_centered(p.painter, "🖼", {disc.x - 12, disc.y - 12, disc.x + 12, disc.y + 12},
                                      18, FontWeight::Regular, c.text);
            std::string waiting = "Loading image…";
            // Demo pictures keep the generic wording. For blobs, the store's state picks the
            // wording: Present means the bytes are here but not yet decoded, Missing means they
            // are still to arrive, and any other state, including having no store at all, reads as
            // unavailable.
            if (!image->blob.starts_with(demo_prefix)) {
                auto store = blob_store::store();
                auto state = store ? store->state(image->blob) : blob_store::BlobState::Invalid;
                waiting = state == blob_store::BlobState::Present   ? "Decoding image…"
                          : state == blob_store::BlobState::Missing ? "Loading shared image…"
                                                                    : "Shared image unavailable";
            }
            double l = orvu_ui::text_metrics::line_height_px(11);
            double y = centre.y + 28;
            p.text.draw_text_centered(p.painter, waiting, {card.x0, y - l / 2, card.x1, y + l / 2}, 11,
                                      FontWeight::Regular, c.text_secondary);
        }
        // The band and the caption are drawn in both branches, so the card keeps its look whether
        // the image has loaded or not.
        caption_band(p, card, "🖼  " + image->name);
        caption_line(p, card, std::to_string(image->w) + "×" + std::to_string(image->h));
        return;
    }
    if (auto* video = std::get_if<Attachment::Video>(&a.variant)) {
        p.painter.fill_rounded_rect(card, 12, c.video_tone);
        p.painter.push_clip(card, 12);
        // Lifts the upper half, clipped to the rounded corners, to give a two-tone poster.
        p.painter.fill_rect({card.x0, card.y0, card.x1, card.center().y}, Colors::lift(c.video_tone, 0.35));
        p.painter.pop_clip();
        Point centre = card.center();
        // The dark disc of radius 25 under the one of radius 24 leaves a one-pixel ring, and the
        // play glyph's box is shifted 2 to the right.
        p.painter.fill_disc(centre, 25, Color::black().with_opacity(0.59));
        p.painter.fill_disc(centre, 24, Colors::lift(c.video_tone, 0.72));
        p.text.draw_text_centered(p.painter, "▶",
                                  {centre.x - 22 + 2, centre.y - 22, centre.x + 22 + 2, centre.y + 22}, 20,
                                  FontWeight::Regular, c.text);
        caption_band(p, card, "🎬  " + video->name);
        std::string size_text = orvu_ui::format::bytes(video->size);
        // Dimensions are shown only when both are known, which matches the rule
        // attachment_card_size uses for the box.
        caption_line(p, card,
                     video->w != 0 && video->h != 0
                         ? std::to_string(video->w) + "×" + std::to_string(video->h) + " · " + size_text
                         : "video · " + size_text);
        return;
    }
    // Reached only when the variant is neither Image nor Video.
    const auto& file = std::get<Attachment::File>(a.variant);
    orvu_ui::surface::card(p.painter, p.theme, card, 10);
    Rect tile{card.x0 + 10, card.y0 + 11, card.x0 + 46, card.y1 - 11};
    p.painter.fill_rounded_rect(tile, 8, c.tile_tone);
    p.text.draw_text_centered(p.painter, "📄", tile, 16, FontWeight::Regular, c.text);
    double left = card.x0 + 56;
    double name_h = orvu_ui::text_metrics::line_height_px(13.5);
    double detail_h = orvu_ui::text_metrics::line_height_px(11);
    double top = card.center().y - (name_h + detail_h + 2) / 2;
    p.text.draw_truncated(p.painter, file.name, {left, top}, 13.5, FontWeight::Medium,
                          std::max(card.width() - 70, 0.0), c.text);
    p.text.draw_truncated(p.painter, file_detail_line(file.name, file.size), {left, top + name_h + 2}, 11,
                          FontWeight::Regular, std::max(card.width() - 70, 0.0), c.text_secondary);
}

// Demo pictures are drawn and PNG-encoded again on each call. For blob sources the id shape is
// checked again here, independently of attachment_viewable, because every source under the prefix
// is routed to this loader.
std::optional<std::vector<uint8_t>> load_attachment_image(std::string_view source) {
    if (source == "orvu-demo://call-grid") return encode_png(draw_call_grid_picture());
    if (source == "orvu-demo://shared-shot") return encode_png(draw_shared_shot_picture());
    if (source.starts_with(blob_prefix)) {
        std::string_view id = source.substr(blob_prefix.size());
        // Only a well-formed content id reaches the store, never a path or anything else.
        if (!is_hex64(id)) return std::nullopt;
        auto store = blob_store::store();
        // Having no store and a failed get both answer nothing, so the image store gets no bytes.
        if (!store) return std::nullopt;
        auto bytes = store->get(id);
        if (bytes.is_error()) return std::nullopt;
        return bytes.release_value();
    }
    return std::nullopt;
}

// Both prefixes go to the same loader, which tells them apart itself.
void register_attachment_loaders(orvu_ui::ImageStore& store) {
    store.register_loader(std::string(demo_prefix), load_attachment_image);
    store.register_loader(std::string(blob_prefix), load_attachment_image);
}

}  // namespace chat

// Popups: the emoji picker, the edit history, the attachment tray and the context menu.

#include <algorithm>
#include <cmath>

#include "apps/chat/app/chat_app.hpp"
#include "apps/chat/app/emoji_table.hpp"
#include "apps/chat/app/paint_frame.hpp"
#include "apps/chat/doc/time_helpers.hpp"

namespace chat {

using orvu_ui::Color;
using orvu_ui::Colors;
using orvu_ui::FontWeight;
using orvu_ui::Point;
using orvu_ui::Rect;

// The size is first limited to the bounds less an 8 px margin per side, and never goes below zero.
// A popup that would overrun the bottom moves above the anchor, a further anchor_height up, when
// that fits, and otherwise is pinned to the bottom margin. Example: bounds 0..600 tall, anchor y
// 500, height 200 and anchor_height 28 give 700 > 592, so above = 272 and y = 272. Both
// coordinates are then clamped into the margins.
Rect place_popup(Point anchor, double width, double height, Rect bounds, double anchor_height) {
    double margin = 8;
    width = std::min(width, std::max(bounds.width() - 2 * margin, 0.0));
    height = std::min(height, std::max(bounds.height() - 2 * margin, 0.0));
    double x = anchor.x, y = anchor.y;
    // Below the anchor when it fits, else above it, else wherever it stays inside.
    if (y + height > bounds.y1 - margin) {
        double above = anchor.y - anchor_height - height;
        y = above >= bounds.y0 + margin ? above : bounds.y1 - margin - height;
    }
    // The max keeps each clamp's upper limit from falling below its lower one when the popup fills
    // the whole room.
    x = std::clamp(x, bounds.x0 + margin, std::max(bounds.x1 - margin - width, bounds.x0 + margin));
    y = std::clamp(y, bounds.y0 + margin, std::max(bounds.y1 - margin - height, bounds.y0 + margin));
    return Rect::from_size(x, y, width, height);
}

namespace {

// Shadow, fill, border and outline are drawn in this order with one shared radius; popups call
// this before clipping to the same rounded rectangle.
void panel(PaintFrame& f, Rect r, double radius) {
    orvu_ui::surface::shadow(f.p, f.theme, r, radius, 1);
    f.p.fill_rounded_rect(r, radius, f.c.panel);
    orvu_ui::chrome::shell::panel_border(f.p, f.theme, r, radius);
    orvu_ui::surface::edge_outline(f.p, f.theme, r, radius);
}

}  // namespace

void ChatApp::draw_emoji_picker(PaintFrame& f) {
    ViewState& v = m_view;
    if (!v.emoji_picker_open) return;
    constexpr double pad = 12;
    // Ten columns of roomy cells; a short window gets twelve columns (each section one row)
    // and then smaller cells, a narrow one eight columns, so that every emoji stays reachable.
    struct Grid {
        double columns, cell;
    };
    // The height is pad plus the 26 px title, then for each section a 20 px name, ceil(count /
    // columns) rows of cells and 4 px. For example, 25 emoji at 10 columns with 34 px cells add 20
    // + 3 × 34 + 4 = 126.
    auto height_of = [](Grid g) {
        double height = pad + 26;
        for (const auto& section : emoji_sections())
            height += 20 + std::ceil(double(section.emoji.size()) / g.columns) * g.cell + 4;
        return height + pad - 4;
    };
    double room_w = v.bounds.width() - 16, room_h = v.bounds.height() - 16;
    Grid grid{10, 34};
    // The first grid whose width and height both fit wins. If none fits, the loop ends with grid
    // set to the last candidate, {8, 30}, and that is used.
    for (Grid g : {Grid{10, 34}, Grid{12, 34}, Grid{12, 30}, Grid{12, 27}, Grid{8, 34}, Grid{8, 30}}) {
        grid = g;
        if (pad * 2 + g.columns * g.cell <= room_w && height_of(g) <= room_h) break;
    }
    const double cell = grid.cell, columns = grid.columns;
    // The height passed here is the full grid height; place_popup then shrinks it to the window if
    // needed, and the clip hides what no longer fits.
    Rect r = place_popup(v.emoji_picker_anchor, pad * 2 + columns * cell, height_of(grid), v.bounds, 28);
    f.hit_around(v.bounds, r, HitTarget::of(HitTag::Dismiss));
    f.opaque(r);
    panel(f, r, 14);
    f.push_clip(r, 14);
    f.label(v.emoji_picker_target ? "Add reaction" : "Emoji", r.x0 + pad, r.y0 + pad, 13, f.c.text,
            r.width() - 24, FontWeight::Semibold);
    double y = r.y0 + pad + 26;
    for (const auto& section : emoji_sections()) {
        f.label(section.name, r.x0 + pad, y + 2, 10.5, f.c.text_secondary, r.width() - 24,
                FontWeight::Semibold);
        y += 20;
        for (size_t i = 0; i < section.emoji.size(); ++i) {
            // Emoji i goes to column i % columns and row i / columns. For example, with 12
            // columns, i = 13 lands in column 1 of row 1.
            double cx = r.x0 + pad + double(i % size_t(columns)) * cell;
            double cy = y + double(i / size_t(columns)) * cell;
            Rect c{cx, cy, cx + cell, cy + cell};
            f.centered(section.emoji[i], c, cell < 34 ? 17 : 20, f.c.text);
            // The hit id carries the emoji's own text, so a choice needs no lookup back into the
            // table.
            f.hit(c, HitTarget::with_id(HitTag::EmojiChoice, std::string(section.emoji[i])));
        }
        y += std::ceil(double(section.emoji.size()) / columns) * cell + 4;
    }
    f.pop_clip();
}

// Nothing is drawn without a target or when its message is not found. The entries list the current
// text first, then the stored history read backwards, so the newest edits come first.
void ChatApp::draw_edit_history(PaintFrame& f) {
    ViewState& v = m_view;
    if (!v.history_popup_target) return;
    const auto* m = find_message(*v.history_popup_target);
    if (!m) return;
    constexpr double width = 380, pad = 16;
    double text_w = width - 2 * pad;
    struct Entry {
        std::string caption;
        // The text points into the message found above and is only read during this call.
        const std::string* text;
    };
    std::vector<Entry> entries{
        {"Now · " + orvu::chat::format_time_of_day(wall_clock_seconds(m->ts, m_live)), &m->text}};
    for (auto it = m->history.rbegin(); it != m->history.rend(); ++it)
        entries.push_back(
            {"Edited · " + orvu::chat::format_time_of_day(wall_clock_seconds(it->ts, m_live)), &it->text});
    double height = pad + 24;
    std::vector<double> text_h;
    for (const auto& e : entries) {
        // Each wrapped height is measured once here and reused while drawing, so the measured
        // layout and the drawn one advance y by the same amounts.
        text_h.push_back(f.text.measure_wrapped(*e.text, 13, FontWeight::Regular, text_w).height);
        height += f.line(11) + 4 + text_h.back() + 12;
    }
    height += pad - 12;
    // Long histories keep the popup inside the window; the newest entries come first.
    height = std::min(height, 420.0);
    Rect r = place_popup(v.history_popup_anchor, width, height, v.bounds, 26);
    f.hit_around(v.bounds, r, HitTarget::of(HitTag::Dismiss));
    f.opaque(r);
    panel(f, r, 14);
    f.push_clip(r, 14);
    f.label("Edit history", r.x0 + pad, r.y0 + pad - 2, 13, f.c.text, r.width() - 2 * pad,
            FontWeight::Semibold);
    double y = r.y0 + pad + 24;
    // The wrap width follows the popup when place_popup has narrowed it to fit a small window.
    double tw = std::min(text_w, r.width() - 2 * pad);
    // Drawing stops once y passes the bottom of a popup whose height was capped.
    for (size_t i = 0; i < entries.size() && y < r.y1; ++i) {
        f.label(entries[i].caption, r.x0 + pad, y, 11, i == 0 ? f.c.accent_text : f.c.text_secondary, tw,
                FontWeight::Semibold);
        y += f.line(11) + 4;
        f.text.draw_wrapped(f.p, *entries[i].text, {r.x0 + pad, y}, 13, FontWeight::Regular, tw, f.c.text);
        y += text_h[i] + 12;
        if (i + 1 < entries.size())
            f.p.hairline_h(r.x0 + pad, r.x1 - pad, y - 6, orvu_ui::surface::hairline(f.theme));
    }
    f.pop_clip();
}

void ChatApp::draw_attachment_tray(PaintFrame& f) {
    ViewState& v = m_view;
    if (!v.attachment_tray_open) return;
    // The tray starts 14 px inside the main column, is at most 420 px wide, and is skipped when
    // under 60 px remain.
    double left = f.g.main_left + 14, right = std::min(f.g.main_right - 14, f.g.main_left + 14 + 420);
    if (right - left < 60) return;
    double row_h = 52;
    // At least one row is kept so an empty tray has room for its loading or "No files" line.
    size_t rows = std::max<size_t>(v.attachment_candidates.size(), 1);
    // The tray covers the place of the notice above the composer, so the notice that tells
    // how picking goes (loading, failures) is its last line instead. An empty tray waiting for
    // its listing says so in its one row.
    bool waiting = v.attachment_candidates.empty() && v.attachment_listing_pending;
    bool footer = v.status_notice && !waiting;
    double footer_h = footer ? 34 : 0;
    // Example: three candidates with a notice give 16 + 22 + 3 × 52 + 10 + 34 = 238 px.
    double height = 16 + 22 + double(rows) * row_h + 10 + footer_h;
    // Above the composer's top: find it from the composer's recorded region.
    double bottom = v.bounds.y1 - 12 - 76 - 8;
    // The bottom defaults to a fixed offset from the window's bottom. A recorded FocusMain region
    // moves it to 8 px above that region; when several regions match, the last one wins.
    for (const auto& region : v.hit_regions)
        if (region.target.tag == HitTag::FocusMain) bottom = region.rect.y0 - 8;
    // The top never goes above 8 px below the window top, so a long list is clipped rather than
    // leaving the window.
    Rect r{left, std::max(bottom - height, v.bounds.y0 + 8), right, bottom};
    f.hit_around(v.bounds, r, HitTarget::of(HitTag::Dismiss));
    f.opaque(r);
    panel(f, r, 14);
    f.push_clip(r, 14);
    f.label("Attach a workspace file", r.x0 + 14, r.y0 + 12, 13, f.c.text, r.width() - 28,
            FontWeight::Semibold);
    double y = r.y0 + 16 + 22;
    if (v.attachment_candidates.empty()) {
        // While waiting, the row shows the notice when there is one, and the loading text
        // otherwise.
        std::string text = waiting ? v.status_notice.value_or("Loading attachments…") : "No files to attach";
        f.label_mid(text, r.x0 + 14, y + row_h / 2, 12.5, f.c.text_secondary, r.width() - 28);
    }
    for (const auto& c : v.attachment_candidates) {
        Rect row{r.x0 + 6, y, r.x1 - 6, y + row_h - 4};
        Rect thumb{row.x0 + 8, row.y0 + 6, row.x0 + 8 + 52, row.y1 - 6};
        bool picture = !c.is_video;
        // Only pictures are looked up in the image store. A video gets an empty lookup, so it
        // always shows the placeholder tile.
        auto lookup = picture ? m_images->get(c.path) : orvu_ui::ImageStore::Lookup{};
        if (lookup.ready())
            orvu_ui::paint_image_cover(f.p, *lookup.image, thumb, 6);
        else {
            f.p.fill_rounded_rect(thumb, 6, f.c.tile_tone);
            f.centered(c.is_video ? "🎬" : "📄", thumb, 14, f.c.text);
        }
        double tx = thumb.x1 + 12;
        double mid = (row.y0 + row.y1) / 2;
        f.label(c.name, tx, mid - f.line(13), 13, f.c.text, row.x1 - tx - 8, FontWeight::Medium);
        f.label(orvu_ui::format::bytes(c.size), tx, mid + 1, 11, f.c.text_secondary, row.x1 - tx - 8);
        f.hit(row, HitTarget::with_id(HitTag::AttachPick, c.path));
        y += row_h;
    }
    if (footer) {
        double line_y = r.y1 - footer_h;
        f.p.hairline_h(r.x0 + 12, r.x1 - 12, line_y, orvu_ui::surface::hairline(f.theme));
        draw_notice_line(f, *v.status_notice, v.status_notice_progress, r.x0 + 14, line_y + footer_h / 2,
                         r.width() - 28);
    }
    f.pop_clip();
}

void ChatApp::draw_context_menu(PaintFrame& f) {
    ViewState& v = m_view;
    if (!v.context_menu) return;
    orvu_ui::ContextMenu& menu = v.context_menu->menu;
    // The menu closes itself when an item is chosen or a press lands elsewhere.
    if (!menu.is_open()) {
        v.context_menu.reset();
        return;
    }
    // The menu is moved inside the bounds before its rect is marked opaque, so the opaque area
    // matches where it is drawn.
    menu.keep_inside(v.bounds);
    f.opaque(menu.rect());
    menu.draw(f.ctx);
}

}  // namespace chat

// The command palette: a panel below the header with the field, the prompt or the error
// line, the ranked rows and a hint of the keys.

#include <algorithm>

#include "apps/chat/app/chat_app.hpp"
#include "apps/chat/app/paint_frame.hpp"

namespace chat {

using orvu_ui::FontWeight;
using orvu_ui::Rect;

// Nothing is drawn while the palette is closed, or when the window leaves under 120 px once a 16
// px margin is taken off each side. Otherwise the panel is at most 640 px wide and centred
// horizontally in the bounds.
void ChatApp::draw_palette(PaintFrame& f) {
    ViewState& v = m_view;
    PaletteState& p = v.palette;
    if (!p.open) return;
    constexpr double pad = 12, field_h = 40, row_h = 46, hint_h = 30;
    const Rect b = v.bounds;
    double width = std::min(640.0, b.width() - 32);
    if (width < 120) return;
    bool message_line = p.prompting || p.error;
    // Rows start at first_shown and are capped at palette_visible_rows. The inner min keeps the
    // subtraction from wrapping when first_shown lies past the end: 5 entries with first_shown 7
    // give 5 - 5 = 0 rows.
    size_t rows =
        std::min(p.entries.size() - std::min(p.first_shown, p.entries.size()), palette_visible_rows);
    // A prompt hides the list entirely, while an empty list still reserves one row for its "Type
    // to search" or "Nothing matches" line.
    double list_h = p.prompting ? 0 : (p.entries.empty() ? row_h : double(rows) * row_h);
    double height = pad + field_h + (message_line ? 26 : 0) + 8 + list_h + hint_h + pad / 2;
    // The top sits 8% of the window height down, kept between 8 and 72 px, so a 500 px tall window
    // puts it at 40. The height is then cut so the panel ends at least 8 px above the bottom.
    double top = b.y0 + std::min(72.0, std::max(8.0, b.height() * 0.08));
    height = std::min(height, b.height() - top - 8);
    Rect r = Rect::from_size(b.x0 + (b.width() - width) / 2, top, width, height);

    // Dim what lies under it; a click there closes the palette.
    f.p.fill_rect(b, f.c.scrim);
    f.hit_around(b, r, HitTarget::of(HitTag::Dismiss));
    f.opaque(r);
    orvu_ui::surface::shadow(f.p, f.theme, r, 14, 1);
    f.p.fill_rounded_rect(r, 14, f.c.panel);
    orvu_ui::chrome::shell::panel_border(f.p, f.theme, r, 14);
    orvu_ui::surface::edge_outline(f.p, f.theme, r, 14);
    // Clipping to the rounded panel keeps rows and the hint inside when the height was cut.
    f.push_clip(r, 14);

    double y = r.y0 + pad;
    Rect field{r.x0 + pad, y, r.x1 - pad, y + field_h};
    orvu_ui::surface::card(f.p, f.theme, field, 9, 0.5);
    p.input.set_rect(field.inset(4));
    p.input.draw(f.ctx, orvu_ui::TextInput::style_for(f.theme));
    y = field.y1 + 4;
    // An error takes the message line in preference to the prompt text.
    if (message_line) {
        if (p.error)
            f.label(*p.error, r.x0 + pad + 2, y + 2, 12.5, f.c.danger, r.width() - 2 * pad);
        else
            f.label(p.prompt_label + " \u2014 Enter to apply, Esc to cancel", r.x0 + pad + 2, y + 2, 12.5,
                    f.c.text_secondary, r.width() - 2 * pad);
        y += 26;
    }
    y += 4;
    if (!p.prompting) {
        if (p.entries.empty()) {
            // Field text made only of spaces, tabs or line breaks counts as empty, so it asks for
            // input instead of reporting no matches.
            f.label_mid(p.input.text().find_first_not_of(" \t\r\n") == std::string::npos ? "Type to search"
                                                                                         : "Nothing matches",
                        r.x0 + pad + 10, y + row_h / 2, 13, f.c.text_secondary, r.width() - 2 * pad);
            y += row_h;
        }
        // The loop walks the same window of entries that the row count measured, so the list
        // height and the drawn rows agree.
        for (size_t i = p.first_shown; i < p.entries.size() && i < p.first_shown + rows; ++i) {
            const PaletteEntry& e = p.entries[i];
            Rect row{r.x0 + 6, y, r.x1 - 6, y + row_h - 2};
            if (i == p.highlighted) f.p.fill_rounded_rect(row, 9, f.c.accent.with_opacity(0.28));
            double section_w = f.width_of(e.section, 11, FontWeight::Semibold) + 16;
            double text_w = row.width() - section_w - 24;
            auto title_color = e.destructive ? f.c.danger : f.c.text;
            f.label(e.title, row.x0 + 12, row.y0 + 5, 14, title_color, text_w, FontWeight::Medium);
            f.label(e.subtitle, row.x0 + 12, row.y0 + 5 + f.line(14), 12, f.c.text_secondary, text_w);
            f.label_mid(e.section, row.x1 - section_w, (row.y0 + row.y1) / 2, 11, f.c.text_secondary,
                        section_w, FontWeight::Semibold);
            // The hit id is the entry's absolute index in entries, not its position on screen.
            f.hit(row, HitTarget::with_id(HitTag::PaletteRow, std::to_string(i)));
            y += row_h;
        }
    }
    std::string hint = p.prompting ? "Enter to apply \u00B7 Esc to close"
                                   : "\u2191\u2193 to move \u00B7 Enter to run \u00B7 Esc to close";
    // The result count is appended only when some entries lie outside the shown window.
    if (!p.prompting && p.entries.size() > rows)
        hint += " \u00B7 " + std::to_string(p.entries.size()) + " results";
    // The hint is centred half a hint height below the last row. The min keeps that centre at
    // least hint_h / 2 above the panel's bottom, so it stays visible in a shortened panel.
    f.label_mid(hint, r.x0 + pad + 2, std::min(y + hint_h / 2, r.y1 - hint_h / 2), 11.5, f.c.text_secondary,
                r.width() - 2 * pad);
    f.pop_clip();
}

}  // namespace chat

/*
 * Shows the store's notice about the workspace file as a banner with Copy path and Dismiss
 * buttons. update copies the notice text, path and revision from the store. layout derives every
 * rectangle from the window width and measured text, and strip_height, draw, on_press and on_move
 * each recompute it, so drawing and hit testing agree. The hover flags that on_move sets are read
 * back by draw.
 */
#include "window/storage_banner.hpp"

#include <algorithm>

#include "orvu_ui/button.hpp"
#include "orvu_ui/clipboard.hpp"
#include "orvu_ui/painter.hpp"

namespace orvu_ui {

namespace {

constexpr const char* copy_label = "Copy path";
constexpr const char* dismiss_label = "Dismiss";
// Logical pixels between the two buttons.
constexpr double button_gap = 8;

}  // namespace

// Returns early only when both revision and text match the held copy. A reset m_text never equals
// a present notice, so a notice still in the store is taken up again.
void StorageBanner::update(const persist::Store& store) {
    if (!store.notice()) {
        m_text.reset();
        return;
    }
    if (store.notice_revision() == m_revision && m_text == store.notice()) return;
    m_revision = store.notice_revision();
    m_text = *store.notice();
    // Without a path the held path is empty, and Copy path puts an empty string on the clipboard.
    m_path = store.notice_path().value_or(std::filesystem::path());
}

StorageBanner::Layout StorageBanner::layout(TextRenderer& text, double width) const {
    const Spacing space;
    double copy_w =
        text.measure_weighted(copy_label, text_px, FontWeight::Medium).width + 2 * space.panel_inset;
    double dismiss_w =
        text.measure_weighted(dismiss_label, text_px, FontWeight::Medium).width + 2 * space.panel_inset;
    double inner_x0 = space.outer_margin + space.panel_inset;
    // Keeps the inner area at least 40 pixels wide however narrow the window is.
    double inner_x1 = std::max(inner_x0 + 40, width - space.outer_margin - space.panel_inset);
    double buttons_w = copy_w + button_gap + dismiss_w;
    // The buttons sit to the right of the text when there is room, under it otherwise.
    bool side_by_side = inner_x1 - inner_x0 - buttons_w - space.panel_inset >= 280;
    double text_w = side_by_side ? inner_x1 - inner_x0 - buttons_w - space.panel_inset : inner_x1 - inner_x0;
    Size wrapped = text.measure_wrapped(m_text.value_or(""), text_px, FontWeight::Regular, text_w);
    double top = space.outer_margin;
    Layout out;
    out.text = Rect::from_size(inner_x0, top + space.panel_inset, text_w, wrapped.height);
    // Beside the text, the buttons align with its top; stacked, they start one spacing below the
    // wrapped text. Either way they are right-aligned at inner_x1.
    double buttons_y = side_by_side ? top + space.panel_inset : out.text.y1 + space.spacing;
    double buttons_x = inner_x1 - buttons_w;
    out.copy_button = Rect::from_size(buttons_x, buttons_y, copy_w, button_height);
    out.dismiss_button =
        Rect::from_size(buttons_x + copy_w + button_gap, buttons_y, dismiss_w, button_height);
    // The box ends one inset below whichever is lower, text or buttons; its right edge is kept at
    // least 40 pixels past the margin.
    double bottom = std::max(out.text.y1, out.copy_button.y1) + space.panel_inset;
    out.box =
        Rect{space.outer_margin, top, std::max(space.outer_margin + 40, width - space.outer_margin), bottom};
    return out;
}

double StorageBanner::strip_height(TextRenderer& text, double width) const {
    if (!visible()) return 0;
    // The box starts at outer_margin, so adding it again gives an equal margin below the box.
    return layout(text, width).box.y1 + Spacing{}.outer_margin;
}

void StorageBanner::draw(Painter& painter, TextRenderer& text, const Theme& theme, double width) const {
    if (!visible()) return;
    Layout parts = layout(text, width);
    Color fill = theme.colors.panel;
    // The shadow goes first, 2 pixels lower, so the fill and the danger-colored outline cover it.
    painter.fill_rounded_rect(parts.box.translated(0, 2), 10, theme.colors.shadow);
    painter.fill_rounded_rect(parts.box, 10, fill);
    painter.stroke_rounded_rect(parts.box, 10, theme.colors.danger, 1.5);
    text.draw_wrapped(painter, *m_text, {parts.text.x0, parts.text.y0}, text_px, FontWeight::Regular,
                      parts.text.width(), theme.on_surface(fill));
    Button::paint(painter, theme, parts.copy_button, copy_label, ButtonStyle::Default,
                  {m_hover_copy, false, true}, 8, text_px);
    Button::paint(painter, theme, parts.dismiss_button, dismiss_label, ButtonStyle::Default,
                  {m_hover_dismiss, false, true}, 8, text_px);
}

bool StorageBanner::on_press(Point at, TextRenderer& text, double width, persist::Store& store) {
    if (!visible()) return false;
    Layout parts = layout(text, width);
    // A press outside the box returns false so the application gets it; a press inside returns
    // true even if it misses both buttons.
    if (!parts.box.contains(at)) return false;
    if (parts.copy_button.contains(at)) clipboard::set_text(m_path.string());
    if (parts.dismiss_button.contains(at)) {
        store.dismiss_notice();
        // Resetting m_text hides the banner at once, before the next update.
        m_text.reset();
    }
    return true;
}

void StorageBanner::on_move(Point at, TextRenderer& text, double width) {
    if (!visible()) {
        // Both flags are cleared while hidden, so a later banner never shows a stale highlight.
        m_hover_copy = m_hover_dismiss = false;
        return;
    }
    Layout parts = layout(text, width);
    m_hover_copy = parts.copy_button.contains(at);
    m_hover_dismiss = parts.dismiss_button.contains(at);
}

}  // namespace orvu_ui

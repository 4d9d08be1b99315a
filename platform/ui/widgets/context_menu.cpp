/*
 * Holds a list of items and shows them as a popup menu. open_at and open_at_clamped size the menu
 * from its widest label and place it at a point. handle_event moves a highlight with keys or the
 * pointer and returns the chosen index, and draw paints the panel and its rows. Items must be
 * pushed before opening, because lay_out closes the menu when the list is empty. The same choices
 * are exposed as accessibility nodes, and perform_semantic_action picks one by node id. Choosing
 * closes the menu and leaves acting on the index to the caller.
 */
#include "orvu_ui/context_menu.hpp"

#include <algorithm>

#include "orvu_ui/color.hpp"
#include "orvu_ui/painter.hpp"
#include "orvu_ui/surface.hpp"
#include "orvu_ui/text.hpp"
#include "orvu_ui/theme.hpp"

namespace orvu_ui {

namespace {

constexpr double label_size = 14;
constexpr double padding = 6;       // between the menu's edge and its items
constexpr double icon_column = 26;  // the glyph before each label
constexpr double label_inset = 10;
constexpr double min_width = 180;
constexpr double max_width = 360;
constexpr double radius = 10;
// Prepended to each item id to form accessibility node ids; perform_semantic_action matches
// against the same form.
constexpr const char* node_prefix = "context-menu:item:";

}  // namespace

void ContextMenu::clear() {
    m_items.clear();
    // Closing here ensures no open menu, rect or highlight refers to items that were removed.
    close();
}

void ContextMenu::push(ContextMenuItem item) {
    m_items.push_back(std::move(item));
}

void ContextMenu::open_at(Point point) {
    lay_out(point, std::nullopt);
}

void ContextMenu::open_at_clamped(Point point, Rect bounds) {
    // An empty bounds rect means no clamping, the same as open_at.
    if (bounds.is_empty())
        lay_out(point, std::nullopt);
    else
        lay_out(point, bounds);
}

void ContextMenu::keep_inside(Rect bounds) {
    if (!m_open || bounds.is_empty()) return;
    bool fits =
        m_rect.x0 >= bounds.x0 && m_rect.y0 >= bounds.y0 && m_rect.x1 <= bounds.x1 && m_rect.y1 <= bounds.y1;
    // A menu that already fits is left alone; otherwise it is laid out again from its original
    // anchor point.
    if (fits) return;
    auto highlighted = m_highlighted;
    lay_out(m_anchor, bounds);
    // lay_out resets the highlight, so it is saved and restored across the relayout.
    m_highlighted = highlighted;
}

void ContextMenu::close() {
    m_open = false;
    m_highlighted.reset();
}

void ContextMenu::lay_out(Point at, std::optional<Rect> bounds) {
    if (m_items.empty()) {
        close();
        return;
    }
    TextRenderer& text = TextRenderer::shared();
    double widest = 0;
    for (const auto& item : m_items) widest = std::max(widest, text.measure(item.label, label_size).width);
    // For example, a widest label of 100 gives 100+26+20+12 = 158, raised to 180. A widest label
    // of 400 gives 458, capped at 360.
    double width = std::clamp(widest + icon_column + 2 * label_inset + 2 * padding, min_width, max_width);
    double height = static_cast<double>(m_items.size()) * m_item_height + 2 * padding;
    m_anchor = at;
    double x = at.x, y = at.y;
    if (bounds) {
        // Flip to the other side of the point when the menu would overflow, then clamp.
        if (x + width > bounds->x1) x = at.x - width;
        if (y + height > bounds->y1) y = at.y - height;
        // With bounds 0..800, an anchor x of 700 and a width of 200, the menu flips to x = 500. A
        // menu wider than the bounds is pinned to the left edge by the max.
        x = std::clamp(x, bounds->x0, std::max(bounds->x0, bounds->x1 - width));
        y = std::clamp(y, bounds->y0, std::max(bounds->y0, bounds->y1 - height));
    }
    m_rect = Rect{x, y, x + width, y + height};
    m_open = true;
    m_highlighted.reset();
}

Rect ContextMenu::item_rect(size_t index) const {
    // Rows stack below the top padding at m_item_height each; the index is not range-checked.
    double top = m_rect.y0 + padding + static_cast<double>(index) * m_item_height;
    return Rect{m_rect.x0 + padding, top, m_rect.x1 - padding, top + m_item_height};
}

std::optional<size_t> ContextMenu::item_at(Point logical) const {
    for (size_t i = 0; i < m_items.size(); ++i)
        if (item_rect(i).contains(logical)) return i;
    return std::nullopt;
}

ContextMenu::Outcome ContextMenu::handle_event(const Event& event, const EventContext& context) {
    if (!m_open) return {};
    // A missing or nonpositive scale counts as 1. Pointer coordinates are divided by it to get
    // logical units.
    double scale = context.scale > 0 ? context.scale : 1;
    if (const auto* key = std::get_if<KeyEvent>(&event)) {
        if (!key->pressed) return {};
        size_t count = m_items.size();
        switch (key->key) {
            case Key::ArrowDown:
                // The arrows wrap around. With three items, Down from 2 gives 0, and Up with
                // nothing highlighted gives 2. count is at least one here, since the menu only
                // opens with items and clear() closes it.
                m_highlighted = m_highlighted ? (*m_highlighted + 1) % count : 0;
                return {true, std::nullopt};
            case Key::ArrowUp:
                m_highlighted = m_highlighted ? (*m_highlighted + count - 1) % count : count - 1;
                return {true, std::nullopt};
            case Key::Home:
                m_highlighted = 0;
                return {true, std::nullopt};
            case Key::End:
                m_highlighted = count - 1;
                return {true, std::nullopt};
            case Key::Enter: {
                auto chosen = m_highlighted;
                // Enter with nothing highlighted is consumed but chooses nothing, and the menu
                // stays open.
                if (chosen) close();
                return {true, chosen};
            }
            case Key::Escape:
                close();
                return {true, std::nullopt};
            default:
                return {};
        }
    }
    if (const auto* pointer = std::get_if<PointerEvent>(&event)) {
        Point at{pointer->x / scale, pointer->y / scale};
        switch (pointer->kind) {
            case PointerEvent::Kind::Move: {
                // Moves outside the menu are not consumed and keep the current highlight. Moves
                // over the padding clear it, because item_at returns nothing there.
                if (!m_rect.contains(at)) return {};
                m_highlighted = item_at(at);
                return {true, std::nullopt};
            }
            case PointerEvent::Kind::Leave:
                m_highlighted.reset();
                return {};
            case PointerEvent::Kind::Press:
                if (!m_rect.contains(at)) {
                    // A press elsewhere dismisses the menu; the press itself is the caller's.
                    close();
                    return {};
                }
                if (pointer->button == PointerButton::Primary) {
                    auto chosen = item_at(at);
                    if (chosen) close();
                    return {true, chosen};
                }
                // Non-primary presses inside the menu are consumed without choosing.
                return {true, std::nullopt};
            case PointerEvent::Kind::Release:
                // A release is reported as consumed only when it falls inside the menu.
                return {m_rect.contains(at), std::nullopt};
        }
    }
    return {};
}

void ContextMenu::draw(PaintContext& context) {
    if (!m_open) return;
    const Theme& theme = context.theme;
    Painter& painter = context.painter;
    // The shadow is drawn before the panel fill, and the rim after it, so the fill covers the
    // shadow's centre and the rim stays visible.
    surface::shadow(painter, theme, m_rect, radius, 2);
    painter.fill_rounded_rect(m_rect, radius, theme.colors.panel);
    surface::edge_outline(painter, theme, m_rect, radius);
    for (size_t i = 0; i < m_items.size(); ++i) {
        const ContextMenuItem& item = m_items[i];
        Rect row = item_rect(i);
        bool highlighted = m_highlighted == i;
        Color ink = item.destructive ? theme.colors.danger : theme.colors.text;
        if (highlighted) {
            Color fill =
                item.destructive ? theme.colors.danger.with_alpha(40) : Colors::lift(theme.colors.panel, 0.5);
            painter.fill_rounded_rect(row, 6, fill);
        }
        double line = context.text.measure(item.label, label_size).height;
        // Centres the label vertically in its row using its measured height.
        double y = row.y0 + (row.height() - line) / 2;
        if (!item.icon.empty()) {
            // The icon box starts 4 units left of the label inset and spans the icon column.
            Rect icon_box{row.x0 + label_inset - 4, row.y0, row.x0 + label_inset - 4 + icon_column, row.y1};
            context.text.draw_text_centered(painter, item.icon, icon_box, label_size, FontWeight::Regular,
                                            item.destructive ? ink : theme.colors.text_secondary);
        }
        double x = row.x0 + label_inset + icon_column;
        // The label is truncated to end one label inset before the row's right edge.
        context.text.draw_truncated(painter, item.label, Point{x, y}, label_size, FontWeight::Regular,
                                    row.x1 - label_inset - x, ink);
    }
}

std::vector<ContextMenuNode> ContextMenu::accessibility_nodes() const {
    std::vector<ContextMenuNode> nodes;
    // A closed menu exposes no nodes.
    if (!m_open) return nodes;
    for (size_t i = 0; i < m_items.size(); ++i)
        nodes.push_back(
            {node_prefix + m_items[i].id, m_items[i].label, item_rect(i), m_items[i].destructive});
    return nodes;
}

std::optional<size_t> ContextMenu::perform_semantic_action(std::string_view node_id) {
    if (!m_open) return std::nullopt;
    for (size_t i = 0; i < m_items.size(); ++i) {
        // With duplicate ids, the first matching item is the one chosen.
        if (node_id == node_prefix + m_items[i].id) {
            close();
            return i;
        }
    }
    return std::nullopt;
}

}  // namespace orvu_ui

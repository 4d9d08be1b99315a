// The paint pass: layout modes, then every part of the window in paint order.

#include <algorithm>

#include "apps/chat/app/chat_app.hpp"
#include "apps/chat/app/input_rules.hpp"
#include "apps/chat/app/paint_frame.hpp"

namespace chat {

using orvu_ui::Rect;

void ChatApp::update_layout_mode(double scale, orvu_ui::Instant now) {
    ViewState& v = m_view;
    v.ui_scale = scale;
    // Bounds are logical already: the mode does not change with the scale.
    auto mode = layout_mode_for_width(v.bounds.width());
    if (!mode) return;
    v.narrow = mode->narrow;
    v.medium = mode->medium;
    v.nav_pane.set_compact(v.narrow);
    v.details_pane.set_compact(v.medium);
    bool nav_moving = v.nav_pane.step(now);
    bool details_moving = v.details_pane.step(now);
    v.panes_animating = nav_moving || details_moving;
}

void ChatApp::paint(orvu_ui::PaintContext& context) {
    ViewState& v = m_view;
    v.hit_regions.clear();
    v.painted = PaintedInputs{};
    v.message_rows.clear();
    v.sidebar_area = {};
    update_layout_mode(context.scale, context.now);
    m_last_paint = context.now;
    update_roster_transition(context.now, context.theme);
    if (v.swipe_spring && context.now - v.swipe_spring->released >= swipe_spring_time) v.swipe_spring.reset();
    // Nothing to draw in a window without area.
    if (v.bounds.width() <= 0 || v.bounds.height() <= 0) return;

    LayoutMode mode{v.narrow, v.medium};
    PaintFrame f{context,
                 context.painter,
                 context.text,
                 context.theme,
                 context.theme.colors,
                 v.ui_scale,
                 shell_geometry(v.bounds, mode, v.nav_pane, v.details_pane, v.open_thread.has_value()),
                 v.hit_regions,
                 {}};
    f.push_clip(v.bounds);
    f.p.fill_rect({f.g.main_left, v.bounds.y0, f.g.main_right, v.bounds.y1}, f.c.surface);
    draw_header(f);
    draw_message_column(f);
    // A pane that covers the content (medium and narrow mode) lies above the navigation
    // pane, so everything on it, its back button included, can be seen and clicked.
    if (f.g.details_covers) {
        draw_navigation_pane(f);
        draw_details_pane(f);
    } else {
        draw_details_pane(f);
        draw_navigation_pane(f);
    }
    draw_call_surfaces(f);
    draw_emoji_picker(f);
    draw_edit_history(f);
    draw_attachment_tray(f);
    draw_context_menu(f);
    draw_palette(f);
    draw_focus_outline(f);
    m_tooltips.tick(context.now);
    m_tooltips.draw_hover_tooltip(f.p, f.theme, v.bounds);
    f.pop_clip();
}

void ChatApp::draw_focus_outline(PaintFrame& f) {
    ViewState& v = m_view;
    if (!v.synthetic_focus) return;
    auto nodes = focus_nodes();
    if (*v.synthetic_focus < nodes.size())
        f.p.stroke_rounded_rect(nodes[*v.synthetic_focus]->rect, 9, f.c.focus, 2);
    else
        v.synthetic_focus.reset();
}

}  // namespace chat

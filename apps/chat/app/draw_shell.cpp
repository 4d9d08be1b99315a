// The header of the main column, the workspace rail, the sidebar and the identity bar.

#include <algorithm>

#include "apps/chat/app/chat_app.hpp"
#include "apps/chat/app/chat_catalog.hpp"
#include "apps/chat/app/input_rules.hpp"
#include "apps/chat/app/paint_frame.hpp"
#include "apps/chat/sync/sync_host.hpp"

namespace chat {

using orvu_ui::Color;
using orvu_ui::Colors;
using orvu_ui::FontWeight;
using orvu_ui::Point;
using orvu_ui::Rect;

namespace {

// A compact pill button: fill, outline and a centred label.
void pill_button(PaintFrame& f, Rect r, std::string_view label, bool filled, Color fill, double lift) {
    // A filled pill uses the given fill with a white label; an unfilled one is a card with the
    // given lift and a text-coloured label. Both inset the label 4 px.
    if (filled) {
        f.p.fill_rounded_rect(r, 8, fill);
        f.centered(label, r.inset(4), 13, Color::white(), FontWeight::Medium);
    } else {
        orvu_ui::surface::card(f.p, f.theme, r, 8, lift);
        f.centered(label, r.inset(4), 13, f.c.text, FontWeight::Medium);
    }
}

std::string catalog_text(std::string_view key) {
    return chat_catalog().t(key);
}

// The unread count in a pill ending at `right`, vertically centred on `mid`; returns where
// the row's name must end.
double unread_pill(PaintFrame& f, uint32_t unread, double right, double mid) {
    // A zero count draws nothing and leaves the full width to the name. Otherwise the pill is the
    // text width plus 10, but at least 18 px wide, and the name must end 6 px before its left
    // edge.
    if (unread == 0) return right;
    std::string count = std::to_string(unread);
    double w = std::max(18.0, f.width_of(count, 11, FontWeight::Bold) + 10);
    Rect pill{right - w, mid - 9, right, mid + 9};
    f.p.fill_rounded_rect(pill, 9, f.c.accent);
    f.centered(count, pill, 11, Color::white(), FontWeight::Bold);
    return pill.x0 - 6;
}

}  // namespace

// Controls are laid out from the right edge leftwards: call 14 px in, people 8 px left of it,
// search 8 px left of that. People and call appear only while the people button's left edge stays
// more than 120 px from the header's left. Search also needs its own left edge more than 260 px
// in. The title ends 12 px before the leftmost control shown, or 12 px from the right edge when
// none fit.
void ChatApp::draw_header(PaintFrame& f) {
    const ViewState& v = m_view;
    Rect h = f.g.header;
    if (h.is_empty()) return;
    double mid = (h.y0 + h.y1) / 2;
    // Buttons are at most 34 px tall and leave at least 4 px above and below in a short header.
    double bh = std::min(34.0, h.height() - 8);

    // Right side first: the controls decide how much room the title has.
    std::string call_label = v.call.in_call ? "● In call" : "📹 Call";
    double call_w = f.width_of(call_label, 13, FontWeight::Medium) + 28;
    Rect call{h.x1 - 14 - call_w, mid - bh / 2, h.x1 - 14, mid + bh / 2};
    std::string people_label = "👥 " + std::to_string(m_snapshot.people.size());
    double people_w = f.width_of(people_label, 13, FontWeight::Medium) + 24;
    Rect members{call.x0 - 8 - people_w, call.y0, call.x0 - 8, call.y1};
    bool room_for_buttons = members.x0 > h.x0 + 120;
    // The command palette's button, when the title keeps some room beside it.
    std::string search_label = "\U0001F50D Search  Ctrl+K";
    double search_w = f.width_of(search_label, 13, FontWeight::Medium) + 24;
    Rect search{members.x0 - 8 - search_w, call.y0, members.x0 - 8, call.y1};
    bool room_for_search = room_for_buttons && search.x0 > h.x0 + 260;
    double title_right = room_for_search ? search.x0 - 12 : room_for_buttons ? members.x0 - 12 : h.x1 - 12;

    if (f.g.show_menu_button) {
        Rect menu{h.x0 + 10, mid - 18, h.x0 + 46, mid + 18};
        orvu_ui::surface::card(f.p, f.theme, menu, 9, 0.35);
        f.centered("☰", menu, 16, f.c.text);
        f.hit(menu, HitTarget::of(HitTag::ToggleLeftFlap));
    }

    const auto* channel = find_channel(v.selected_channel);
    // A missing channel leaves just "#" as the title; voice channels get the speaker prefix.
    std::string title = channel ? std::string(channel->is_voice ? "🔊 " : "# ") + channel->name : "#";
    std::string subtitle;
    if (channel) {
        // In the inbox, the subtitle names the channel's workspace, falling back to a fixed name
        // when it is not found, joined to the topic when one exists. Elsewhere the subtitle is the
        // topic alone, which may be empty.
        if (v.inbox_open) {
            const auto* w = find_workspace(channel->workspace);
            std::string ws = w ? w->name : "Orvu workspace";
            subtitle = channel->topic.empty() ? "From " + ws : ws + " · " + channel->topic;
        } else {
            subtitle = channel->topic;
        }
    }
    double title_w = title_right - f.g.title_left;
    double title_line = f.line(17);
    // With no subtitle, the title centres on the header's middle. With one, the two lines are
    // centred together as a block of title_line + sub_line.
    if (subtitle.empty()) {
        f.label_mid(title, f.g.title_left, mid, 17, f.c.text, title_w, FontWeight::Semibold);
    } else {
        double sub_line = f.line(12);
        double top = mid - (title_line + sub_line) / 2;
        f.label(title, f.g.title_left, top, 17, f.c.text, title_w, FontWeight::Semibold);
        f.label(subtitle, f.g.title_left, top + title_line, 12, f.c.text_secondary, title_w);
    }

    if (room_for_buttons) {
        // The people button is drawn tinted instead of as a pill while the details pane is open
        // and the layout is not medium.
        bool details_open_wide = !v.medium && v.details_pane.effectively_open();
        if (details_open_wide) {
            f.p.fill_rounded_rect(members, 8, f.c.accent.with_opacity(0.22));
            f.centered(people_label, members.inset(4), 13, f.c.text, FontWeight::Medium);
        } else {
            pill_button(f, members, people_label, false, f.c.accent, 0.35);
        }
        f.hit(members, HitTarget::of(HitTag::ToggleRightFlap));
        if (room_for_search) {
            // Search shows filled while the palette is open, and call while a call is active.
            pill_button(f, search, search_label, v.palette.open, f.c.accent, 0.35);
            f.hit(search, HitTarget::of(HitTag::OpenPalette));
        }
        pill_button(f, call, call_label, v.call.in_call, f.c.accent, 0.72);
        f.hit(call, HitTarget::of(HitTag::StartCall));
    }
    f.p.hairline_h(h.x0, h.x1, h.y1 - 1, orvu_ui::surface::hairline(f.theme));
}

void ChatApp::draw_navigation_pane(PaintFrame& f) {
    const ViewState& v = m_view;
    if (!f.g.nav_visible) return;
    Rect b = v.bounds;
    Rect pane = f.g.nav;
    // In narrow layouts the scrim fades in with the pane: progress 0.5 gives opacity 0.55 × 0.5 =
    // 0.275. Clicks outside the pane dismiss it.
    if (v.narrow && v.nav_pane.progress > 0.001) {
        f.p.fill_rect(b, f.c.scrim.with_opacity(0.55 * std::clamp(v.nav_pane.progress, 0.0, 1.0)));
        f.hit_around(b, pane, HitTarget::of(HitTag::Dismiss));
    }
    f.opaque(pane);
    f.push_clip(pane);
    // The rail takes 68 px and the sidebar up to 248 px, each cut at the pane's right edge. A
    // partly open pane therefore shows the rail first, and an empty sidebar is skipped.
    Rect rail{pane.x0, pane.y0, std::min(pane.x0 + 68, pane.x1), pane.y1};
    draw_rail(f, rail);
    Rect sidebar{rail.x1, pane.y0, std::min(rail.x1 + 248, pane.x1), pane.y1};
    if (!sidebar.is_empty()) draw_sidebar(f, sidebar);
    f.pop_clip();
    // The right edge is only drawn in narrow layouts.
    if (v.narrow) orvu_ui::surface::edge_on(f.p, f.theme, pane, orvu_ui::Edge::Right);
}

void ChatApp::draw_rail(PaintFrame& f, Rect rail) {
    const ViewState& v = m_view;
    f.p.fill_rect(rail, f.c.rail);
    // The inbox button is a filled accent square while the inbox is open, and a ringed disc
    // otherwise.
    Rect inbox = Rect::from_size(rail.x0 + 10, rail.y0 + 16, 48, 48);
    if (v.inbox_open) {
        f.p.fill_rounded_rect(inbox, 16, f.c.accent);
        f.centered("✉", inbox, 20, Color::white());
    } else {
        f.p.fill_disc(inbox.center(), 24, f.c.surface_raised);
        f.p.stroke_ring(inbox.center(), 24, orvu_ui::surface::hairline(f.theme), 1);
        f.centered("✉", inbox, 20, f.c.text_secondary);
    }
    std::string badge = inbox_badge_text(total_unread());
    // An empty badge text draws no badge. The pill overhangs the button's top-right corner by 6 px
    // right and 4 px up. A rail-coloured shape 2 px larger is painted first, so the badge looks
    // cut out of the button.
    if (!badge.empty()) {
        double w = std::max(21.0, f.width_of(badge, 9, FontWeight::Bold) + 10);
        Rect pill{inbox.x1 - w + 6, inbox.y0 - 4, inbox.x1 + 6, inbox.y0 + 17};
        f.p.fill_rounded_rect(pill.grown(2), 12.5, f.c.rail);
        f.p.fill_rounded_rect(pill, 10.5, f.c.badge);
        f.centered(badge, pill, 9, Color::white(), FontWeight::Bold);
    }
    f.hit(inbox, HitTarget::of(HitTag::Inbox));
    double sep_y = inbox.y1 + 10;
    f.p.hairline_h(rail.x0 + 16, rail.x0 + 52, sep_y, orvu_ui::surface::hairline(f.theme));

    // The workspace tile shows only when return_workspace is found. While the inbox is closed it
    // is filled with the workspace colour and marked by a bar on the rail's left edge.
    const auto* ws = find_workspace(v.return_workspace);
    Rect tile = Rect::from_size(rail.x0 + 10, sep_y + 10, 48, 48);
    if (ws) {
        if (!v.inbox_open) {
            f.p.fill_rounded_rect({rail.x0, tile.y0 + 8, rail.x0 + 4, tile.y1 - 8}, 2, f.c.text);
            f.p.fill_rounded_rect(tile, 16, f.theme.workspace_color(static_cast<uint32_t>(ws->color_idx)));
            f.centered(ws->glyph, tile, 17, Color::white(), FontWeight::Semibold);
        } else {
            f.p.fill_disc(tile.center(), 24, f.c.surface_raised);
            f.p.stroke_ring(tile.center(), 24, orvu_ui::surface::hairline(f.theme), 1);
            f.centered(ws->glyph, tile, 17, f.c.text_secondary, FontWeight::Semibold);
        }
        f.hit(tile, HitTarget::of(HitTag::CurrentContext));
    }
}

void ChatApp::draw_sidebar(PaintFrame& f, Rect sb) {
    ViewState& v = m_view;
    // The sidebar's area is stored in the view state on every paint.
    v.sidebar_area = sb;
    f.p.fill_rect(sb, f.c.sidebar);
    double bar_h = 60;
    // The identity bar takes the bottom 60 px, or the whole sidebar when it is shorter, and the
    // rows get what lies above it.
    Rect bar{sb.x0, std::max(sb.y1 - bar_h, sb.y0), sb.x1, sb.y1};
    Rect rows{sb.x0, sb.y0, sb.x1, bar.y0};
    // The rows clip above the identity bar and scroll when they do not fit.
    f.push_clip(rows);
    double content_bottom = 0;
    if (v.inbox_open) {
        draw_sidebar_inbox(f, rows, sb.y0);
    } else {
        content_bottom = draw_sidebar_workspace(f, rows, sb.y0);
    }
    f.pop_clip();
    (void)content_bottom;
    draw_identity_bar(f, bar);
}

void ChatApp::draw_sidebar_inbox(PaintFrame& f, Rect area, double top) {
    ViewState& v = m_view;
    double x0 = area.x0, x1 = area.x1;
    f.label("Inbox", x0 + 16, top + 13, 17, f.c.text, x1 - x0 - 32, FontWeight::Semibold);
    f.label("Conversations across Orvu workspaces", x0 + 16, top + 13 + f.line(17) + 2, 10.5,
            f.c.text_secondary, x1 - x0 - 32);
    // At the height of the main header's line, so the two read as one.
    f.p.hairline_h(x0, x1, top + header_height - 1, orvu_ui::surface::hairline(f.theme));

    // Measure first, then clamp the scroll offset so the last row can reach the bottom.
    double list_top = top + 66;
    // The measured height must count the same rows the drawing loop draws. That means 28 px per
    // workspace heading and 38 px per channel that is neither voice nor archived, with those
    // channels skipped in both loops.
    double height = 0;
    for (const auto& ws : m_snapshot.workspaces) {
        height += 28;
        for (const auto& c : m_snapshot.channels)
            if (c.workspace == ws.id && !c.is_voice && !c.archived) height += 38;
    }
    double visible = area.y1 - list_top;
    // The clamp writes the offset back into the view state. Example: 500 px of content in 300
    // visible px allows a scroll of 0..200, and content shorter than the view pins the scroll at
    // 0.
    v.sidebar_scroll = std::clamp(v.sidebar_scroll, 0.0, std::max(height - visible, 0.0));
    f.push_clip({area.x0, list_top, area.x1, area.y1});
    double y = list_top - v.sidebar_scroll;
    for (const auto& ws : m_snapshot.workspaces) {
        f.label(orvu_ui::text::uppercase(ws.name), x0 + 16, y + 10, 10, f.c.text_secondary, x1 - x0 - 32,
                FontWeight::Semibold);
        y += 28;
        for (const auto& c : m_snapshot.channels) {
            if (c.workspace != ws.id || c.is_voice || c.archived) continue;
            Rect row{x0 + 8, y, x1 - 8, y + 36};
            bool selected = c.id == v.selected_channel;
            if (selected) {
                f.p.fill_rounded_rect(row, 8, f.c.accent.with_opacity(0.16));
                f.p.fill_rounded_rect({row.x0, row.y0 + 9, row.x0 + 3, row.y1 - 9}, 2, f.c.accent);
            }
            double mid = (row.y0 + row.y1) / 2;
            f.label_mid("#", row.x0 + 12, mid, 14, f.c.text_secondary, 20);
            // The unread pill is drawn first so the name's width can end before it.
            double right = unread_pill(f, c.unread, row.x1 - 10, mid);
            // Selected or unread channels use the primary text colour, and unread ones are also
            // semibold.
            f.label_mid(c.name, row.x0 + 32, mid, 13.5, selected || c.unread ? f.c.text : f.c.text_secondary,
                        right - (row.x0 + 32), c.unread ? FontWeight::Semibold : FontWeight::Regular);
            f.hit(row, HitTarget::with_id(HitTag::Channel, c.id));
            y += 38;
        }
    }
    f.pop_clip();
}

// The header, an optional sync line and the add-category chip are drawn first. A flat row list is
// then built, measured, and used to clamp the scroll, and only the rows inside the view are drawn.
// The return value is list_top plus the full list height, including rows scrolled out of view.
double ChatApp::draw_sidebar_workspace(PaintFrame& f, Rect area, double top) {
    ViewState& v = m_view;
    double x0 = area.x0, x1 = area.x1;
    const auto* ws = find_workspace(v.selected_workspace);
    auto sidebar_list = sidebar_channels(v.selected_workspace);

    // Header: name, channel count, who is online, and the add-category chip.
    // Name, count and who is online fit the header's height; its line meets the main header's.
    double y = top + header_height / 2 - (f.line(16) + 2 + 18) / 2;
    f.label(ws ? ws->name : std::string("Workspace"), x0 + 16, y, 16, f.c.text, x1 - x0 - 32,
            FontWeight::Semibold);
    y += f.line(16) + 2;
    f.label(std::to_string(sidebar_list.size()) + " channels", x0 + 16, y, 11.5, f.c.text_secondary, 90);
    // Online counts only people whose status is Online.
    uint64_t online = static_cast<uint64_t>(
        std::count_if(m_snapshot.people.begin(), m_snapshot.people.end(),
                      [](const auto& p) { return p.status == orvu::chat::PersonStatus::Online; }));
    std::string chip = std::to_string(online) + " " + people_noun(m_snapshot.people, online) + " online";
    // The chip is capped at the sidebar width minus 120 px. It is drawn only when wider than 30
    // px, so a narrow sidebar leaves it out.
    double chip_w = std::min(f.width_of(chip, 10.5, FontWeight::Medium) + 22, x1 - x0 - 120);
    Rect chip_r{x1 - 14 - chip_w, y - 2, x1 - 14, y + 18};
    if (chip_w > 30) {
        f.p.fill_rounded_rect(chip_r, 9, f.c.live.with_opacity(0.14));
        f.p.fill_disc({chip_r.x0 + 9, (chip_r.y0 + chip_r.y1) / 2}, 3, f.c.live);
        f.label_mid(chip, chip_r.x0 + 16, (chip_r.y0 + chip_r.y1) / 2, 10.5, f.c.text, chip_w - 20,
                    FontWeight::Medium);
    }
    f.p.hairline_h(x0, x1, top + header_height - 1, orvu_ui::surface::hairline(f.theme));
    y = top + header_height + 10;
    // Sync: connected peers, syncing, or offline; nothing for a workspace that does not sync.
    if (std::string sync_status = m_sync ? m_sync->status_text() : std::string(); !sync_status.empty()) {
        f.label(sync_status, x0 + 16, y - 2, 11, f.c.text_secondary, x1 - x0 - 32);
        y += 18;
    }
    std::string add = catalog_text("chat-sidebar-add-category");
    double add_w = f.width_of(add, 11, FontWeight::Medium) + 20;
    Rect add_r{x0 + 16, y, x0 + 16 + add_w, y + 24};
    orvu_ui::surface::card(f.p, f.theme, add_r, 7, 0.35);
    f.centered(add, add_r, 11, f.c.text_secondary, FontWeight::Medium);
    // The add-category chip is drawn even when the workspace is not found, but only gets a hit
    // region when it is.
    if (ws) f.hit(add_r, HitTarget::with_id(HitTag::AddCategory, ws->id));
    double list_top = add_r.y1 + 8;

    // The rows: uncategorised channels, then each category with its channels.
    struct Row {
        // The kind decides which pointers are set: Heading uses category, ChannelRow uses channel,
        // and Roster uses channel and participant. Heights are 34, 36 and 30 px by kind.
        enum Kind { Heading, ChannelRow, Roster } kind;
        const orvu::chat::Category* category = nullptr;
        const orvu::chat::Channel* channel = nullptr;
        const orvu::chat::VoiceParticipant* participant = nullptr;
        double height = 0;
    };
    std::vector<Row> rows;
    // A voice channel with an entry in voice_rosters is followed at once by one 30 px row per
    // participant.
    auto add_channel = [&](const orvu::chat::Channel* c) {
        rows.push_back({Row::ChannelRow, nullptr, c, nullptr, 36});
        if (!c->is_voice) return;
        auto roster = m_snapshot.voice_rosters.find(c->id);
        if (roster == m_snapshot.voice_rosters.end()) return;
        for (const auto& p : roster->second) rows.push_back({Row::Roster, nullptr, c, &p, 30});
    };
    // Uncategorised channels come first, in the order sidebar_channels gives them.
    for (auto* c : sidebar_list)
        if (c->category.empty()) add_channel(c);
    std::vector<const orvu::chat::Category*> categories;
    for (const auto& c : m_snapshot.categories)
        if (c.workspace == v.selected_workspace) categories.push_back(&c);
    // The stable sort keeps snapshot order among categories with equal order. A collapsed category
    // keeps its heading but adds none of its channels.
    std::stable_sort(categories.begin(), categories.end(),
                     [](auto* a, auto* b) { return a->order < b->order; });
    for (auto* cat : categories) {
        rows.push_back({Row::Heading, cat, nullptr, nullptr, 34});
        if (cat->collapsed) continue;
        for (auto* c : sidebar_list)
            if (c->category == cat->id) add_channel(c);
    }
    double height = 0;
    for (const auto& r : rows) height += r.height;
    // 12 px of padding lets the last row clear the bottom when scrolled fully down.
    height += 12;
    double visible = area.y1 - list_top;
    v.sidebar_scroll = std::clamp(v.sidebar_scroll, 0.0, std::max(height - visible, 0.0));

    f.push_clip({area.x0, list_top, area.x1, area.y1});
    y = list_top - v.sidebar_scroll;
    for (const auto& r : rows) {
        Rect row{x0 + 8, y, x1 - 8, y + r.height};
        double mid = (row.y0 + row.y1) / 2;
        // A row counts as renamed only when its kind matches rename_kind and its id matches the
        // rename target, so a category and a channel sharing an id are never confused.
        bool renamed =
            v.rename_target && ((r.kind == Row::Heading && v.rename_kind == RenameKind::Category &&
                                 r.category->id == *v.rename_target) ||
                                (r.kind == Row::ChannelRow && v.rename_kind == RenameKind::Channel &&
                                 r.channel->id == *v.rename_target));
        // The row an open menu acts on stays marked while the menu is up.
        bool menu_subject =
            v.context_menu && !v.context_menu->id.empty() &&
            ((r.kind == Row::Heading && v.context_menu->subject == OpenMenu::Subject::Category &&
              r.category->id == v.context_menu->id) ||
             (r.kind == Row::ChannelRow && v.context_menu->subject == OpenMenu::Subject::Channel &&
              r.channel->id == v.context_menu->id));
        // Rows outside the view are not drawn but still advance y. A renamed row out of view
        // shifts the scroll by its overshoot: a row ending 40 px below the area adds 40. The
        // stored scroll changes here, but rows this frame keep their positions.
        if (row.y1 < list_top || row.y0 > area.y1) {
            // A row being renamed scrolls into view (a channel just added may lie below).
            if (renamed) {
                v.sidebar_scroll += row.y0 < list_top ? row.y0 - list_top : row.y1 - area.y1;
            }
            y += r.height;
            continue;
        }
        // The outline is skipped on a renamed row, whose field draws its own accent outline.
        if (menu_subject && !renamed) f.p.stroke_rounded_rect(row, 8, f.c.accent.with_opacity(0.8), 1.5);
        if (r.kind == Row::Heading && renamed) {
            Rect field = row.inset(2);
            f.p.fill_rounded_rect(field, 8, f.c.surface);
            f.p.stroke_rounded_rect(field, 8, f.c.accent, 1.6);
            // The field's rect is set from the row on every paint, and painted.rename_input
            // records that the field was drawn this frame.
            v.rename_input.set_rect(
                {field.x0 + 10, mid - f.line(13) / 2, field.x1 - 10, mid + f.line(13) / 2});
            v.rename_input.draw(f.ctx, orvu_ui::TextInput::style_for(f.theme));
            f.hit(field, HitTarget::of(HitTag::FocusRename));
            v.painted.rename_input = true;
        } else if (r.kind == Row::Heading) {
            // The toggle's hit region stops at the plus button's left edge, so the two targets
            // never overlap.
            Rect plus{row.x1 - 28, mid - 12, row.x1 - 4, mid + 12};
            f.label_mid(r.category->collapsed ? "▸" : "▾", row.x0 + 6, mid + 2, 10, f.c.text_secondary, 14);
            f.label_mid(orvu_ui::text::uppercase(r.category->name), row.x0 + 20, mid + 2, 10.5,
                        f.c.text_secondary, plus.x0 - (row.x0 + 24), FontWeight::Semibold);
            f.hit({row.x0, row.y0, plus.x0, row.y1},
                  HitTarget::with_id(HitTag::CategoryToggle, r.category->id));
            f.centered("+", plus, 16, f.c.text_secondary);
            f.hit(plus, HitTarget::add_channel(r.category->id, v.selected_workspace));
        } else if (r.kind == Row::ChannelRow) {
            const auto& c = *r.channel;
            bool selected = c.id == v.selected_channel;
            if (renamed) {
                Rect field = row.inset(2);
                f.p.fill_rounded_rect(field, 8, f.c.surface);
                f.p.stroke_rounded_rect(field, 8, f.c.accent, 1.6);
                v.rename_input.set_rect(
                    {field.x0 + 10, mid - f.line(13) / 2, field.x1 - 10, mid + f.line(13) / 2});
                v.rename_input.draw(f.ctx, orvu_ui::TextInput::style_for(f.theme));
                f.hit(field, HitTarget::of(HitTag::FocusRename));
                v.painted.rename_input = true;
            } else {
                // A swiped row slides left with the pointer over a backdrop that turns to the
                // delete colour once letting go would delete; its press region stays put.
                Rect place = row;
                double slide = swipe_offset(c.id, f.ctx.now);
                if (slide > 0) {
                    bool deletes = swipe_outcome(slide) == SwipeOutcome::Delete;
                    f.p.fill_rounded_rect(place, 8, f.c.danger.with_opacity(deletes ? 0.85 : 0.3));
                    f.label_mid("🗑", place.x1 - 30, mid, 13, deletes ? Color::white() : f.c.text_secondary,
                                24);
                    f.push_clip(place);
                    row = row.translated(-slide, 0);
                    f.p.fill_rounded_rect(row, 8, f.c.sidebar);
                }
                if (selected) f.p.fill_rounded_rect(row, 8, f.c.accent.with_opacity(0.18));
                Color ink = selected || c.unread ? f.c.text : f.c.text_secondary;
                // Archived channels keep their colour at 55% opacity.
                if (c.archived) ink = ink.with_opacity(0.55);
                f.label_mid(c.is_voice ? "🔊" : "#", row.x0 + 12, mid, 14, f.c.text_secondary, 22);
                double right = unread_pill(f, c.unread, row.x1 - 10, mid);
                f.label_mid(c.name, row.x0 + 36, mid, 14, ink, right - (row.x0 + 36),
                            c.unread || selected ? FontWeight::Semibold : FontWeight::Regular);
                if (slide > 0) f.pop_clip();
                row = place;
                f.hit(row, HitTarget::with_id(c.is_voice ? HitTag::VoiceChannel : HitTag::Channel, c.id));
            }
        } else {
            const auto& part = *r.participant;
            const auto* person = find_person(part.user);
            // The name comes from display_name, except that the local user with a person record
            // shows the record's own name. Initials and colour come from the person record when
            // found, and otherwise from the name and the user id.
            std::string name =
                display_name(part.user, m_snapshot.all_people, m_identity.id, m_identity_aliases);
            if (person && is_local_author(part.user, m_identity.id, m_identity_aliases)) name = person->name;
            std::string initials = person ? person->initials : orvu_ui::Avatar::initials_for_name(name);
            Color color =
                person ? orvu_ui::presence::user_color(f.theme, static_cast<uint32_t>(person->color_idx))
                       : orvu_ui::presence::user_color(f.theme, part.user);
            Point centre{row.x0 + 44, mid};
            orvu_ui::Avatar::draw_at(f.p, f.theme, centre, 12, initials, color, std::nullopt, f.c.sidebar);
            if (part.talking) f.p.stroke_ring(centre, 14, f.c.live, 2);
            double right = row.x1 - 8;
            // The deafened and then muted icons are placed from the right edge, each taking 20 px,
            // and the name fills what remains.
            if (part.deafened) {
                f.label_mid("🎧", right - 16, mid, 11, f.c.danger, 18);
                right -= 20;
            }
            if (part.muted) {
                f.label_mid("🔇", right - 16, mid, 11, f.c.danger, 18);
                right -= 20;
            }
            f.label_mid(name, centre.x + 20, mid, 12, f.c.text_secondary, right - (centre.x + 20));
        }
        y += r.height;
    }
    f.pop_clip();
    return list_top + height;
}

void ChatApp::draw_identity_bar(PaintFrame& f, Rect bar) {
    const ViewState& v = m_view;
    if (bar.is_empty()) return;
    // The bar is the sidebar colour lifted by 0.12, and the avatar always shows Online presence.
    f.p.fill_rect(bar, Colors::lift(f.c.sidebar, 0.12));
    f.p.hairline_h(bar.x0, bar.x1, bar.y0, orvu_ui::surface::hairline(f.theme));
    double mid = (bar.y0 + bar.y1) / 2;
    Point centre{bar.x0 + 30, mid};
    orvu_ui::Avatar::draw_at(
        f.p, f.theme, centre, 16, m_identity.initials,
        orvu_ui::presence::user_color(f.theme, static_cast<uint32_t>(m_identity.color_idx)),
        orvu_ui::PresenceState::Online, Colors::lift(f.c.sidebar, 0.12));
    double bw = 32;
    Rect phones{bar.x1 - 12 - bw, mid - 16, bar.x1 - 12, mid + 16};
    Rect mic{phones.x0 - 6 - bw, mid - 16, phones.x0 - 6, mid + 16};
    // An active control, meaning muted or deafened, is filled with the badge colour and a white
    // glyph; an inactive one is a card with a text-coloured glyph.
    auto square = [&](Rect r, std::string_view glyph, bool active) {
        if (active)
            f.p.fill_rounded_rect(r, 8, f.c.badge);
        else
            orvu_ui::surface::card(f.p, f.theme, r, 8, 0.35);
        f.centered(glyph, r, 14, active ? Color::white() : f.c.text);
    };
    square(mic, v.call.muted ? "🔇" : "🎤", v.call.muted);
    square(phones, v.call.deafened ? "🔕" : "🎧", v.call.deafened);
    double text_x = centre.x + 26;
    // The name and status fill the space between the avatar and the mic button, and the two lines
    // are centred as one block on the bar.
    double text_w = mic.x0 - 8 - text_x;
    double top = mid - (f.line(13) + f.line(11)) / 2;
    f.label(m_identity.name, text_x, top, 13, f.c.text, text_w, FontWeight::Semibold);
    // The status text comes from the catalog and is drawn in the live colour during a call.
    f.label(catalog_text(v.call.in_call ? "chat-identity-in-voice" : "chat-identity-available"), text_x,
            top + f.line(13), 11, v.call.in_call ? f.c.live : f.c.text_secondary, text_w);
}

}  // namespace chat

// The message column: author groups, rows with their edit marker, attachment, reactions
// and thread summary, the day label, scrolling, "Jump to latest", the empty channel and
// the composer.

#include <algorithm>
#include <map>

#include "apps/chat/app/chat_app.hpp"
#include "apps/chat/app/message_painter.hpp"
#include "apps/chat/app/paint_frame.hpp"
#include "apps/chat/attachments/attachment_display.hpp"
#include "apps/chat/doc/time_helpers.hpp"

namespace chat {

using orvu_ui::Color;
using orvu_ui::Colors;
using orvu_ui::FontWeight;
using orvu_ui::Point;
using orvu_ui::Rect;

namespace {

// Vertical space added above the first row of each author group; the paint pass also uses it so a
// row's highlight starts just inside this gap.
constexpr double group_gap = 14;

}  // namespace

// Groups replies by their parent id in one pass. For each reply it adds to the count, appends the
// author only if not already listed (so authors keep first-seen order), and overwrites last_ts, so
// last_ts is the timestamp of whichever reply comes last in the span. Replies by a, b, a give
// count 3 and authors [a, b]. Messages without a parent are skipped, so a message with no replies
// has no entry.
ThreadSummaries thread_summaries(std::span<const orvu::chat::Message> messages) {
    ThreadSummaries out;
    for (const auto& m : messages) {
        if (!m.parent) continue;
        auto& s = out[*m.parent];
        ++s.count;
        if (std::find(s.authors.begin(), s.authors.end(), m.author) == s.authors.end())
            s.authors.push_back(m.author);
        s.last_ts = m.ts;
    }
    return out;
}

// Both measures and, when paint is true, draws one message row, returning its height. Every branch
// advances y the same way whether or not it paints, because the layout pass calls this with paint
// false, caches the result, and the paint pass places rows by those cached heights. A change to
// spacing here must therefore stay identical in both modes.
double ChatApp::message_row(PaintFrame& f, const orvu::chat::Message& m, bool first, double top, double left,
                            const RowColumns& col, const ThreadSummaries& threads, bool paint) {
    ViewState& v = m_view;
    double y = top;
    bool mine = is_local_author(m.author, m_identity.id, m_identity_aliases);
    // The first row of a group carries the header: the gap, a radius-20 avatar centred 36 right of
    // left, then the name and time on one line of 14.5 text plus 2.
    if (first) {
        y += group_gap;
        if (paint) {
            const auto* person = find_person(m.author);
            std::string name =
                display_name(m.author, m_snapshot.all_people, m_identity.id, m_identity_aliases);
            // Initials come from the known person if found, else from the local identity for the
            // user's own messages, else from the display name.
            std::string initials = person ? person->initials
                                   : mine ? m_identity.initials
                                          : orvu_ui::Avatar::initials_for_name(name);
            Color color =
                person ? orvu_ui::presence::user_color(f.theme, static_cast<uint32_t>(person->color_idx))
                       : orvu_ui::presence::user_color(f.theme, m.author);
            orvu_ui::Avatar::draw_at(f.p, f.theme, {left + 16 + 20, y + 20}, 20, initials, color);
            // The name is capped at col.width - 60 so the time label, drawn 8 to its right in 60
            // units, still fits in the column.
            double name_w = std::min(f.width_of(name, 14.5, FontWeight::Semibold), col.width - 60);
            f.label(name, col.left, y, 14.5, f.c.text, name_w + 1, FontWeight::Semibold);
            f.label(orvu::chat::format_time_of_day(wall_clock_seconds(m.ts, m_live)), col.left + name_w + 8,
                    y + 3, 11.5, f.c.text_secondary, 60);
        }
        y += f.line(14.5) + 2;
    }
    double body_top = y;
    // While this message is being edited, its text is replaced by the edit input inside a box 20
    // taller than the input (10 padding above and below), offset 2 from the row top.
    bool editing = v.editing_message && *v.editing_message == m.id;
    if (editing) {
        double input_h = v.edit_input.measure_height(f.text, col.width - 24);
        Rect box{col.left, y + 2, col.left + col.width, y + 2 + input_h + 20};
        if (paint) {
            f.p.fill_rounded_rect(box, 10, Colors::lift(f.c.surface, 0.2));
            f.p.stroke_rounded_rect(box, 10, f.c.accent, 1.6);
            v.edit_input.set_rect({box.x0 + 12, box.y0 + 10, box.x1 - 12, box.y0 + 10 + input_h});
            f.push_clip(box);
            v.edit_input.draw(f.ctx, orvu_ui::TextInput::style_for(f.theme));
            f.pop_clip();
            f.hit(box, HitTarget::of(HitTag::FocusEdit));
            v.painted.edit_input = true;
        }
        // Below the box, after an 8 gap, comes a 30-tall row: Save is 70 wide at the right edge,
        // Cancel 80 wide and 8 to its left, and the hint text gets what remains, minus 8.
        y = box.y1 + 8;
        double row_h = 30;
        if (paint) {
            double mid = y + row_h / 2;
            Rect save{col.left + col.width - 70, y, col.left + col.width, y + row_h};
            Rect cancel{save.x0 - 8 - 80, y, save.x0 - 8, y + row_h};
            f.label_mid("Enter to save · Esc to cancel", col.left, mid, 11, f.c.text_secondary,
                        cancel.x0 - col.left - 8);
            orvu_ui::Button::paint(f.p, f.theme, cancel, "Cancel", orvu_ui::ButtonStyle::Default, {}, 7,
                                   12.5);
            f.hit(cancel, HitTarget::of(HitTag::EditCancel));
            f.p.fill_rounded_rect(save, 7, f.c.accent);
            f.centered("Save", save, 12.5, Color::white(), FontWeight::Semibold);
            f.hit(save, HitTarget::of(HitTag::EditSave));
        }
        y += row_h;
    } else if (!m.text.empty()) {
        double h = 0;
        if (!m.mentions.empty()) {
            auto layout = shape_mentions(f.text, f.c, m, 15, col.width);
            h = layout.height();
            if (paint) f.text.draw_rich(f.p, layout, {col.left, y}, f.c.text);
        } else {
            h = f.text.measure_wrapped(m.text, 15, FontWeight::Regular, col.width).height;
            if (paint)
                f.text.draw_wrapped(f.p, m.text, {col.left, y}, 15, FontWeight::Regular, col.width, f.c.text);
        }
        y += h;
    }
    // The menu target spans from the row top, including the group header, down to the end of the
    // text body; it is not added while editing, since the edit box and buttons have their own
    // targets.
    if (paint && !editing)
        f.hit({col.left, top, col.left + col.width, y}, HitTarget::with_id(HitTag::MessageMenu, m.id));
    (void)body_top;

    // The edited marker is at least 18 tall and its target is anchored just below itself, 4 down
    // from its bottom edge.
    if (m.edited && !editing) {
        y += 2;
        double h = std::max(18.0, f.line(11.5));
        std::string marker = "(edited) · view history";
        double w = f.width_of(marker, 11.5);
        Rect r{col.left, y, col.left + std::min(w, col.width), y + h};
        if (paint) {
            f.label_mid(marker, r.x0, (r.y0 + r.y1) / 2, 11.5, f.c.text_secondary, col.width);
            f.hit(r, HitTarget::anchored(HitTag::EditHistory, m.id, {r.x0, r.y1 + 4}));
        }
        y += h;
    }
    // Whether the attachment can be viewed depends on the permission, and the same flag feeds both
    // painting and height, so the cached heights carry the read permission in their key.
    if (m.attachment) {
        y += 6;
        bool viewable = attachment_viewable(m_permission, m.attachment->blob());
        if (paint) {
            AttachmentPaint ap{f.p, f.text, f.theme, *m_images};
            paint_attachment(ap, *m.attachment, {col.left, y}, col.width, viewable);
        }
        y += attachment_row_height(*m.attachment, col.width, viewable);
    }
    if (!m.reactions.empty()) {
        y += 6;
        double x = col.left;
        double chip_h = 26;
        auto place = [&](double w) {
            if (x > col.left && x + w > col.left + col.width) {
                x = col.left;
                y += chip_h + 6;
            }
            Rect r{x, y, x + w, y + chip_h};
            x += w + 6;
            return r;
        };
        for (const auto& g : m.reactions) {
            std::string label = g.emoji + "  " + std::to_string(g.users.size());
            // Capping at the column width keeps a single chip from being wider than a line.
            double w = std::min(f.width_of(label, 12.5, FontWeight::Medium) + 20, col.width);
            Rect r = place(w);
            // Placement still runs when not painting, so the measured height includes any wrapped
            // lines.
            if (!paint) continue;
            // A chip is shown as the user's own reaction if any of its users is the local identity
            // or one of its aliases.
            bool reacted = std::any_of(g.users.begin(), g.users.end(), [&](const std::string& u) {
                return is_local_author(u, m_identity.id, m_identity_aliases);
            });
            if (reacted) {
                f.p.fill_rounded_rect(r, 10, f.c.accent.with_opacity(0.2));
                f.p.stroke_rounded_rect(r, 10, f.c.accent, 1);
            } else {
                orvu_ui::surface::card(f.p, f.theme, r, 10, 0.35);
            }
            f.centered(label, r.inset(4), 12.5, reacted ? f.c.accent_text : f.c.text, FontWeight::Medium);
            f.hit(r, HitTarget::reaction(m.id, g.emoji));
        }
        // The add-reaction chip is placed like the others, so it too can wrap onto a new line; the
        // final y += chip_h accounts for the last line.
        Rect add = place(34);
        if (paint) {
            orvu_ui::surface::card(f.p, f.theme, add, 10, 0.35);
            f.centered("☺", add, 14, f.c.text_secondary);
            f.hit(add, HitTarget::anchored(HitTag::AddReaction, m.id, {add.x0, add.y1 + 4}));
        }
        y += chip_h;
    }
    // The thread summary row is 28 tall. Its width is estimated from at most four avatars 18 apart
    // plus 6, then the reply count, a 10 gap and the last-reply time, capped at the column width.
    // For example, six authors give 4 * 18 + 6 = 78 for the avatars.
    auto thread = threads.find(m.id);
    if (thread != threads.end()) {
        y += 6;
        double h = 28;
        double x = col.left;
        double mid = y + h / 2;
        std::string count =
            std::to_string(thread->second.count) + (thread->second.count == 1 ? " reply" : " replies");
        std::string last = "last reply " +
                           orvu::chat::format_time_of_day(wall_clock_seconds(thread->second.last_ts, m_live));
        double avatars_w = std::min<size_t>(thread->second.authors.size(), 4) * 18 + 6;
        double w = avatars_w + f.width_of(count, 13, FontWeight::Semibold) + 10 + f.width_of(last, 11) + 12;
        Rect r{x - 4, y, x + std::min(w, col.width), y + h};
        if (paint) {
            if (v.open_thread && *v.open_thread == m.id)
                f.p.fill_rounded_rect(r, 8, f.c.accent.with_opacity(0.12));
            double ax = x + 11;
            size_t shown = 0;
            for (const auto& author : thread->second.authors) {
                // The post-increment test stops the loop before a fifth avatar, matching the four
                // counted in avatars_w.
                if (shown++ == 4) break;
                const auto* person = find_person(author);
                std::string name =
                    display_name(author, m_snapshot.all_people, m_identity.id, m_identity_aliases);
                orvu_ui::Avatar::draw_at(
                    f.p, f.theme, {ax, mid}, 11,
                    person ? person->initials : orvu_ui::Avatar::initials_for_name(name),
                    person ? orvu_ui::presence::user_color(f.theme, static_cast<uint32_t>(person->color_idx))
                           : orvu_ui::presence::user_color(f.theme, author));
                ax += 18;
            }
            double tx = x + avatars_w;
            double cw = f.width_of(count, 13, FontWeight::Semibold);
            f.label_mid(count, tx, mid, 13, f.c.accent_text, r.x1 - tx, FontWeight::Semibold);
            f.label_mid(last, tx + cw + 10, mid + 1, 11, f.c.text_secondary, r.x1 - (tx + cw + 10));
            f.hit(r, HitTarget::with_id(HitTag::OpenThread, m.id));
        }
        y += h;
    }
    // The row under the pointer offers a reaction and a thread, so that a message without
    // either can get its first.
    Rect row{col.left, top, col.left + col.width, y + 6};
    if (paint) v.message_rows.push_back({row, m.id});
    // The hover toolbar sits at the row's top right: a 30-wide thread button 2 in from the edge,
    // and a 30-wide reaction button 4 to its left, both on one card.
    if (paint && !editing && row.contains(v.pointer)) {
        Rect thread_button{row.x1 - 32, top + 2, row.x1 - 2, top + 28};
        Rect react_button{thread_button.x0 - 34, top + 2, thread_button.x0 - 4, top + 28};
        orvu_ui::surface::card(f.p, f.theme, {react_button.x0 - 4, top, thread_button.x1 + 2, top + 30}, 9,
                               0.6);
        f.centered("☺", react_button, 15, f.c.text_secondary);
        f.hit(react_button,
              HitTarget::anchored(HitTag::AddReaction, m.id, {react_button.x0, react_button.y1 + 4}));
        f.centered("💬", thread_button, 13, f.c.text_secondary);
        f.hit(thread_button, HitTarget::with_id(HitTag::OpenThread, m.id));
    }
    // The height returned includes the 6 gap below the row, so the next row begins just below it.
    return y + 6 - top;
}

// Sizes the composer from its draft first, because the scrolling viewport runs from the header
// down to 6 above the composer. It then lays out every row (measured or reused), lets the scroll
// state settle for the content and viewport heights, paints only the visible rows under a clip,
// and finally draws the jump pill, the status notice and the composer on top.
void ChatApp::draw_message_column(PaintFrame& f) {
    ViewState& v = m_view;
    double left = f.g.main_left, right = f.g.main_right;
    if (right - left <= 0) return;
    Rect b = v.bounds;

    // Composer rectangle, from the height of the draft at the input's own wrap width.
    Rect box_outer{left + 14, b.y1 - 12, right - 14, b.y1 - 12};
    double wrap = composer_wrap_width(box_outer.width());
    double th = v.composer.measure_height(f.text, wrap);
    double ch = composer_height(th);
    // The max keeps the right edge from falling left of the left edge in a very narrow main area.
    Rect composer{left + 14, b.y1 - 12 - ch, std::max(right - 14, left + 14), b.y1 - 12};

    // The max keeps the viewport's bottom from rising above the header when the composer grows
    // tall.
    Rect viewport{left, f.g.header.y1, right, std::max(composer.y0 - 6, f.g.header.y1)};
    // Rows leave a 70-wide gutter for avatars and an 18 right margin, and the column is never
    // narrower than 80.
    RowColumns col{left + 70, std::max(right - (left + 70) - 18, 80.0)};

    // Lay out: day label, then the groups.
    auto groups = author_groups(m_snapshot.messages);
    auto threads = thread_summaries(m_snapshot.messages);
    struct Placed {
        size_t index;
        bool first;
        double top;
        double height;
    };
    std::vector<Placed> placed;
    double day_h = 34;
    // Layout starts below an 8 margin and the 34-tall day-label band, so row tops are offsets from
    // the content origin.
    double y = 8 + day_h;
    // Row heights depend only on the snapshot, the column and the scale (and the editor's
    // text while editing), so an unchanged frame reuses them instead of measuring again.
    RowHeightKey key{m_snapshot_generation,
                     col.width,
                     f.s,
                     f.text.revision(),
                     v.editing_message.has_value(),
                     m_permission.check(orvu_ui::PermissionRequest::Read)};
    // Cached heights are reused only when no edit is open (the editor's text changes heights on
    // each key), the key matches and the cache has one entry per message. Entries are indexed by
    // message position.
    bool reuse = !v.editing_message && m_row_heights_key && *m_row_heights_key == key &&
                 m_row_heights.size() == m_snapshot.messages.size();
    // On a miss, the cache is refilled from scratch by the loop below.
    if (!reuse) m_row_heights.assign(m_snapshot.messages.size(), 0);
    for (const auto& group : groups)
        for (size_t k = 0; k < group.size(); ++k) {
            const auto& m = m_snapshot.messages[group[k]];
            double h =
                reuse ? m_row_heights[group[k]] : message_row(f, m, k == 0, y, left, col, threads, false);
            m_row_heights[group[k]] = h;
            placed.push_back({group[k], k == 0, y, h});
            y += h;
        }
    m_row_heights_key = key;
    // Total content height, with a 12 bottom margin.
    double H = y + 12;
    double V = viewport.height();
    std::optional<std::pair<double, double>> reveal_row;
    // When a reveal is pending, the target message's top offset and height are passed so scrolling
    // can bring it into view.
    if (v.scroll.reveal_pending && v.reveal_message)
        for (const auto& p : placed)
            if (m_snapshot.messages[p.index].id == *v.reveal_message) reveal_row = {{p.top, p.height}};
    scroll_step(v.scroll, H, V, reveal_row);
    // Placed tops are content offsets; origin turns them into window coordinates for this frame's
    // scroll position.
    double origin = viewport.y0 + content_top(v.scroll, H, V);

    f.push_clip(viewport);
    const auto* channel = find_channel(v.selected_channel);
    // Day label above the first group ("Today" over an empty channel), hairlines on each side.
    auto draw_day_label = [&] {
        // Days are counted on the reader's calendar.
        std::optional<int64_t> first;
        // The label uses the first group's first message; an empty channel passes no time.
        if (!groups.empty()) first = wall_clock_seconds(m_snapshot.messages[groups[0][0]].ts, m_live);
        std::string day = day_label(first, wall_clock_seconds(now_seconds(), m_live));
        // The label is centred in the day-label band, so it scrolls with the content.
        double mid = origin + 8 + day_h / 2;
        double dw = f.width_of(day, 11.5, FontWeight::Semibold) + 20;
        double cx = (left + right) / 2;
        Rect pill{cx - dw / 2, mid - 11, cx + dw / 2, mid + 11};
        // The hairlines run from 20 inside each edge to 6 short of the pill.
        f.p.hairline_h(left + 20, pill.x0 - 6, mid, orvu_ui::surface::hairline(f.theme));
        f.p.hairline_h(pill.x1 + 6, right - 20, mid, orvu_ui::surface::hairline(f.theme));
        f.centered(day, pill, 11.5, f.c.text_secondary, FontWeight::Semibold);
    };
    if (channel) draw_day_label();
    // The empty-channel block has a 46-tall glyph, the channel name on a 20 line, then the wrapped
    // invitation at most 220 wide, and is centred vertically in the viewport as a whole.
    if (groups.empty() && channel) {
        // The empty channel: an invitation to write the first message.
        double cw = std::min(220.0, std::max(right - left - 40, 0.0));
        double cx = (left + right) / 2;
        std::string name = "#" + channel->name;
        std::string line = can_write()
                               ? "This is the start of " + name + ". Write the first message to begin."
                               : "There are no messages in " + name + " yet.";
        double text_h = f.text.measure_wrapped(line, 13, FontWeight::Regular, cw).height;
        double total = 46 + f.line(20) + 8 + text_h;
        double top = (viewport.y0 + viewport.y1) / 2 - total / 2;
        Rect glyph{cx - 28, top, cx + 28, top + 46};
        f.p.fill_rounded_rect(glyph, 16, Colors::lift(f.c.surface, 0.35));
        f.centered("#", glyph, 30, f.c.text_secondary, FontWeight::Semibold);
        f.centered(name, {cx - cw / 2, glyph.y1 + 6, cx + cw / 2, glyph.y1 + 6 + f.line(20)}, 20, f.c.text,
                   FontWeight::Semibold);
        f.text.draw_wrapped(f.p, line, {cx - cw / 2, glyph.y1 + 14 + f.line(20)}, 13, FontWeight::Regular, cw,
                            f.c.text_secondary, orvu_ui::TextAlign::Center);
    } else if (channel) {
        for (const auto& p : placed) {
            double top = origin + p.top;
            // Rows entirely above or below the viewport are skipped; their cached heights still
            // keep the offsets of later rows correct.
            if (top > viewport.y1 || top + p.height < viewport.y0) continue;
            const auto& m = m_snapshot.messages[p.index];
            // A group's first row starts its backing group_gap - 4 below its top, so most of the
            // gap stays unshaded.
            Rect backing{left + 8, top + (p.first ? group_gap - 4 : 0), right - 8, top + p.height};
            if (v.reveal_message && *v.reveal_message == m.id)
                f.p.fill_rounded_rect(backing, 8, Colors::lift(f.c.surface, 0.45));
            // The message an open menu acts on stays marked while the menu is up.
            if (v.context_menu && v.context_menu->subject == OpenMenu::Subject::Message &&
                v.context_menu->id == m.id) {
                // This is painted after the reveal highlight, so a message that is both revealed
                // and under an open menu shows the menu marking on top.
                f.p.fill_rounded_rect(backing, 8, f.c.accent.with_opacity(0.12));
                f.p.stroke_rounded_rect(backing, 8, f.c.accent.with_opacity(0.6), 1);
            }
            message_row(f, m, p.first, top, left, col, threads, true);
        }
    }
    f.pop_clip();

    // The pill is 32 tall, 14 above the composer, and at least 152 wide. It is drawn only when its
    // top still lies below the viewport's top.
    if (!v.scroll.stick_to_bottom) {
        std::string jump = "↓ Jump to latest";
        double w = std::max(152.0, f.width_of(jump, 12.5, FontWeight::Semibold) + 32);
        double cx = (left + right) / 2;
        Rect pill{cx - w / 2, composer.y0 - 14 - 32, cx + w / 2, composer.y0 - 14};
        if (pill.y0 > viewport.y0) {
            // A shadow shifted 2 down and grown by 1 under the pill.
            f.p.fill_rounded_rect(pill.translated(0, 2).grown(1), 13, Color::black().with_opacity(0.29));
            f.p.fill_rounded_rect(pill, 12, f.c.accent);
            f.centered(jump, pill, 12.5, Color::white(), FontWeight::Semibold);
            f.hit(pill, HitTarget::of(HitTag::JumpToLatest));
        }
    }
    // The notice is hidden while the attachment tray is open. A progress notice reserves no icon
    // width and has a neutral outline; a failure gets 20 more for the warning mark and a danger
    // tint. Either way the width is capped at the composer's.
    if (v.status_notice && !v.attachment_tray_open) {
        double icon_w = v.status_notice_progress ? 0 : 20;
        double w = std::min(f.width_of(*v.status_notice, 12) + 28 + icon_w, composer.width());
        Rect note{composer.x0, composer.y0 - 8 - 28, composer.x0 + w, composer.y0 - 8};
        if (note.y0 > viewport.y0) {
            f.p.fill_rounded_rect(note, 10, f.c.panel);
            if (v.status_notice_progress) {
                chat::surface_outline(f, note, 10);
            } else {
                f.p.fill_rounded_rect(note, 10, f.c.danger.with_opacity(0.10));
                f.p.stroke_rounded_rect(note, 10, f.c.danger.with_opacity(0.7), 1);
            }
            draw_notice_line(f, *v.status_notice, v.status_notice_progress, note.x0 + 14,
                             (note.y0 + note.y1) / 2, w - 28);
        }
    }
    // The composer is drawn when a channel is selected or when the workspace has any channel.
    if (channel || !m_snapshot.channels.empty()) draw_composer(f, composer, v.composer, ComposerSide::Main);
}

// A progress notice is plain text at x. A failure puts a radius-8 danger disc with "!" at x and
// shifts the text 22 right, narrowing it by the same amount.
void draw_notice_line(PaintFrame& f, std::string_view notice, bool progress, double x, double mid_y,
                      double width) {
    if (progress) {
        f.label_mid(notice, x, mid_y, 12, f.c.text, width);
        return;
    }
    // A failure: a warning mark and the text in the danger colour.
    Rect mark{x, mid_y - 8, x + 16, mid_y + 8};
    f.p.fill_disc(mark.center(), 8, f.c.danger);
    f.centered("!", mark, 11, orvu_ui::Color::white(), FontWeight::Bold);
    f.label_mid(notice, x + 22, mid_y, 12, f.c.danger, width - 22, FontWeight::Medium);
}

void surface_outline(PaintFrame& f, Rect r, double radius) {
    orvu_ui::chrome::shell::panel_border(f.p, f.theme, r, radius);
}

// Subtracts 52 for the left button and 90 for the right buttons, never going below 40; a 600-wide
// box wraps at 458. The column sizing and the composer both call this, so the measured height and
// the drawn text agree.
double composer_wrap_width(double box_width) {
    // "+" (10 + 32 + 10) on the left, "🙂" and "➤" (8 + 32 + 6 + 36 + 8) on the right.
    return std::max(box_width - 52 - 90, 40.0);
}

// Without write access the input is unfocused and a locked card replaces the composer, with no hit
// targets. Otherwise it draws the box, its focus border, the buttons aligned to the draft's last
// line, and the input, scrolled when the draft is taller than the box.
void ChatApp::draw_composer(PaintFrame& f, Rect box, InputField& input, ComposerSide side) {
    if (box.is_empty()) return;
    if (!can_write()) {
        input.set_focused(false);
        orvu_ui::surface::card(f.p, f.theme, box, 14, 0.35);
        f.label_mid("🔒 View-only access to this workspace", box.x0 + 16, (box.y0 + box.y1) / 2, 14,
                    f.c.text_secondary, box.width() - 32);
        return;
    }
    f.p.fill_rounded_rect(box, 14, Colors::lift(f.c.surface, 0.18));
    if (input.is_focused())
        f.p.stroke_rounded_rect(box, 14, f.c.accent, 1.6);
    else
        f.p.stroke_rounded_rect(box, 14, orvu_ui::surface::hairline(f.theme), 1);
    f.hit(box, HitTarget::of(side == ComposerSide::Main ? HitTag::FocusMain : HitTag::FocusThread));

    double wrap = composer_wrap_width(box.width());
    double th = input.measure_height(f.text, wrap);
    // The text sits centred in the box, which grows with it; the buttons keep to its last
    // line. (The thread composer's box does not scale with the paint scale, so the padding
    // comes from the box itself.)
    double pad = std::max((box.height() - th) / 2, 6.0);
    // The buttons follow the middle of the draft's last line, but stay at least 22 above the box
    // bottom. With box.y0 100, pad 12, th 20 and a 20 line, last_mid is 122.
    double last_mid = std::min(box.y0 + pad + th - f.line(15) / 2, box.y1 - 22);
    Rect plus{box.x0 + 10, last_mid - 16, box.x0 + 42, last_mid + 16};
    Rect send{box.x1 - 8 - 36, last_mid - 18, box.x1 - 8, last_mid + 18};
    Rect emoji{send.x0 - 6 - 32, last_mid - 16, send.x0 - 6, last_mid + 16};
    f.p.fill_disc(plus.center(), 16, Colors::lift(f.c.surface, 0.45));
    f.centered("+", plus, 18, f.c.text);
    f.hit(plus, HitTarget::composer(HitTag::Attach, side));

    // The text rectangle uses the same wrap width the height was measured at, so wrapping matches
    // the measurement.
    Rect text_rect{box.x0 + 52, box.y0 + pad, box.x0 + 52 + wrap, box.y0 + pad + th};
    input.set_rect(text_rect);
    // A draft taller than the box scrolls just enough to keep the caret's line in view.
    double& scroll = side == ComposerSide::Main ? m_view.composer_scroll : m_view.thread_composer_scroll;
    // When the draft overflows by more than half a unit, scroll moves just enough to keep the
    // caret's span inside [scroll, scroll + visible], is clamped to 0..th - visible, and the input
    // is shifted up by it. For example, with visible 80, scroll 0 and the caret's span ending at
    // 110, scroll becomes 30.
    double visible = box.height() - 2 * pad;
    if (th > visible + 0.5) {
        Rect caret = input.caret_rect();
        if (caret.y0 < scroll) scroll = caret.y0;
        if (caret.y1 > scroll + visible) scroll = caret.y1 - visible;
        scroll = std::clamp(scroll, 0.0, th - visible);
        input.set_rect({text_rect.x0, text_rect.y0 - scroll, text_rect.x1, text_rect.y1 - scroll});
    } else {
        // A draft that fits needs no offset, and resetting it means a later overflow starts from
        // the top.
        scroll = 0;
    }
    // The clip is inset 4 so scrolled text does not draw over the box's rounded border.
    f.push_clip({box.x0 + 4, box.y0 + 4, box.x1 - 4, box.y1 - 4});
    input.draw(f.ctx, orvu_ui::TextInput::style_for(f.theme));
    f.pop_clip();
    (side == ComposerSide::Main ? m_view.painted.composer : m_view.painted.thread_composer) = true;

    f.centered("🙂", emoji, 16, f.c.text);
    f.hit(emoji, HitTarget::composer(HitTag::ComposerEmoji, side, {emoji.x0, emoji.y0}));
    // Send is shown as active only when the draft has a character other than whitespace; its
    // target is registered either way.
    bool has_text = input.text().find_first_not_of(" \t\r\n") != std::string::npos;
    f.p.fill_rounded_rect(send, 10, has_text ? f.c.accent : Colors::lift(f.c.surface, 0.45));
    f.centered("➤", send, 15, has_text ? Color::white() : f.c.text_secondary);
    f.hit(send, HitTarget::composer(HitTag::Send, side));
}

}  // namespace chat

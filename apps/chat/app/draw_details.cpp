// The details pane: the thread view and the people view, with the scrim in medium and
// narrow mode.

#include <algorithm>

#include "apps/chat/app/chat_app.hpp"
#include "apps/chat/app/paint_frame.hpp"
#include "apps/chat/attachments/attachment_display.hpp"
#include "apps/chat/doc/time_helpers.hpp"

namespace chat {

using orvu_ui::Color;
using orvu_ui::Colors;
using orvu_ui::FontWeight;
using orvu_ui::Point;
using orvu_ui::Rect;

// Each mention becomes a span from start to start + len, with semibold accent text on an 18%
// accent background. The spans are shaped with the message text at the given size and wrap width.
orvu_ui::RichTextLayout shape_mentions(orvu_ui::TextRenderer& text, const orvu_ui::Palette& colors,
                                       const orvu::chat::Message& m, double size_px, double wrap) {
    std::vector<orvu_ui::RichSpan> spans;
    for (const auto& mention : m.mentions) {
        orvu_ui::RichSpan span;
        span.start = mention.start;
        span.end = mention.start + mention.len;
        span.color = colors.accent_text;
        span.background = colors.accent.with_opacity(0.18);
        span.weight = FontWeight::Semibold;
        spans.push_back(span);
    }
    return orvu_ui::RichTextLayout::shape(text, m.text, spans, size_px, wrap);
}

// Paints the details pane. In medium mode it also lays a scrim over the window, scaled by the
// pane's progress, and gives the scrim the Dismiss target. The pane itself is opaque and clipped,
// and shows the thread view when a thread is open, otherwise the people view.
void ChatApp::draw_details_pane(PaintFrame& f) {
    ViewState& v = m_view;
    // In wide mode a closing pane gives the header its buttons back at once.
    bool visible = v.medium ? f.g.details_visible : v.details_pane.effectively_open();
    if (!visible) return;
    Rect pane = f.g.details;
    if (v.medium && v.details_pane.progress > 0.001) {
        // The scrim opacity is 0.55 × progress; for example, progress 0.5 gives 0.275.
        f.p.fill_rect(v.bounds, f.c.scrim.with_opacity(0.55 * std::clamp(v.details_pane.progress, 0.0, 1.0)));
        f.hit_around(v.bounds, pane, HitTarget::of(HitTag::Dismiss));
    }
    // The scrim can still show while the pane's own rectangle is empty, which is why this check
    // comes after it.
    if (pane.is_empty()) return;
    f.opaque(pane);
    f.p.fill_rect(pane, f.c.sidebar);
    orvu_ui::surface::edge_on(f.p, f.theme, pane, orvu_ui::Edge::Left);
    f.push_clip(pane);
    if (v.open_thread)
        draw_thread_view(f, pane);
    else
        draw_people_view(f, pane);
    f.pop_clip();
}

// Lays out one message, and paints it only when paint is true. With paint false it only measures,
// so both modes must follow the same layout path for the measured and painted heights to agree. It
// returns the height used from y.
double ChatApp::thread_message(PaintFrame& f, const orvu::chat::Message& m, double y, double x0,
                               const RowColumns& col, bool paint) {
    const auto* person = find_person(m.author);
    bool mine = is_local_author(m.author, m_identity.id, m_identity_aliases);
    std::string name = display_name(m.author, m_snapshot.all_people, m_identity.id, m_identity_aliases);
    // An author without a known person gets a colour derived from the author id itself.
    Color color = person ? orvu_ui::presence::user_color(f.theme, static_cast<uint32_t>(person->color_idx))
                         : orvu_ui::presence::user_color(f.theme, m.author);
    if (paint) {
        if (person || mine)
            orvu_ui::Avatar::draw_at(f.p, f.theme, {x0 + 16 + 14, y + 14}, 14,
                                     person ? person->initials : m_identity.initials, color, std::nullopt,
                                     f.c.sidebar);
        double nw = std::min(f.width_of(name, 13.5, FontWeight::Semibold), col.width - 50);
        Color ink =
            person ? orvu_ui::presence::user_text_color(f.theme, static_cast<uint32_t>(person->color_idx))
                   : orvu_ui::presence::user_text_color(f.theme, m.author);
        f.label(name, col.left, y, 13.5, ink, nw + 1, FontWeight::Semibold);
        f.label(orvu::chat::format_time_of_day(wall_clock_seconds(m.ts, m_live)), col.left + nw + 8, y + 2,
                11, f.c.text_secondary, 50);
    }
    double cy = y + 19;
    ViewState& v = m_view;
    if (v.editing_message && *v.editing_message == m.id) {
        // A reply is edited in place in the thread, as a message is in the list.
        double input_h = v.edit_input.measure_height(f.text, col.width - 24);
        Rect box{col.left, cy + 2, col.left + col.width, cy + 2 + input_h + 20};
        Rect save{box.x1 - 64, box.y1 + 8, box.x1, box.y1 + 36};
        Rect cancel{save.x0 - 8 - 72, save.y0, save.x0 - 8, save.y1};
        if (paint) {
            f.p.fill_rounded_rect(box, 10, Colors::lift(f.c.surface, 0.2));
            f.p.stroke_rounded_rect(box, 10, f.c.accent, 1.6);
            v.edit_input.set_rect({box.x0 + 12, box.y0 + 10, box.x1 - 12, box.y0 + 10 + input_h});
            f.push_clip(box);
            v.edit_input.draw(f.ctx, orvu_ui::TextInput::style_for(f.theme));
            f.pop_clip();
            f.hit(box, HitTarget::of(HitTag::FocusEdit));
            v.painted.edit_input = true;
            orvu_ui::Button::paint(f.p, f.theme, cancel, "Cancel", orvu_ui::ButtonStyle::Default, {}, 7,
                                   12.5);
            f.hit(cancel, HitTarget::of(HitTag::EditCancel));
            f.p.fill_rounded_rect(save, 7, f.c.accent);
            f.centered("Save", save, 12.5, Color::white(), FontWeight::Semibold);
            f.hit(save, HitTarget::of(HitTag::EditSave));
        }
        // In edit mode the method returns early, so the edited message's attachment and reactions
        // take no space.
        return save.y1 + 10 - y;
    }
    if (!m.text.empty()) {
        double h = 0;
        if (!m.mentions.empty()) {
            auto layout = shape_mentions(f.text, f.c, m, 14, col.width);
            h = layout.height();
            if (paint) f.text.draw_rich(f.p, layout, {col.left, cy}, f.c.text);
        } else {
            h = f.text.measure_wrapped(m.text, 14, FontWeight::Regular, col.width).height;
            if (paint)
                f.text.draw_wrapped(f.p, m.text, {col.left, cy}, 14, FontWeight::Regular, col.width,
                                    f.c.text);
        }
        cy += h;
    }
    // The root and every reply open the message menu, as the list's rows do.
    if (paint) f.hit({col.left, y, col.left + col.width, cy}, HitTarget::with_id(HitTag::MessageMenu, m.id));
    cy += 4;
    if (m.attachment) {
        bool viewable = attachment_viewable(m_permission, m.attachment->blob());
        if (paint) {
            AttachmentPaint ap{f.p, f.text, f.theme, *m_images};
            paint_attachment(ap, *m.attachment, {col.left, cy}, col.width, viewable);
        }
        cy += attachment_row_height(*m.attachment, col.width, viewable);
    }
    if (!m.reactions.empty()) {
        double x = col.left;
        for (const auto& g : m.reactions) {
            std::string label = g.emoji + " " + std::to_string(g.users.size());
            double w = f.width_of(label, 11.5) + 16;
            // A chip wraps only when it is not first in its row. A chip wider than the column
            // therefore gets a row of its own instead of wrapping forever.
            if (x > col.left && x + w > col.left + col.width) {
                x = col.left;
                cy += 22 + 5;
            }
            if (paint) {
                Rect chip{x, cy, x + w, cy + 22};
                orvu_ui::surface::card(f.p, f.theme, chip, 11, 0.35);
                f.label_mid(label, chip.x0 + 8, (chip.y0 + chip.y1) / 2, 11.5, f.c.text, w - 8);
            }
            x += w + 5;
        }
        // Chip rows are 22 tall with a 5 px gap, and 4 px are added after the last row.
        cy += 22 + 4;
    }
    return cy - y;
}

namespace {

// The pane's header is as tall as the main column's, so their separators meet in one line.
constexpr double pane_header = header_height;

// Where the close button of both views sits: a 32 square at the header's right, centred like
// the main header's buttons.
Rect close_button_rect(Rect pane) {
    double mid = pane.y0 + pane_header / 2;
    return {pane.x1 - 12 - 32, mid - 16, pane.x1 - 12, mid + 16};
}

// Title over subtitle, centred in the header as the main column's are.
void pane_title(PaintFrame& f, std::string_view title, std::string_view subtitle, double x, double right,
                double y0) {
    // With a subtitle, the two lines are centred together about the header's middle: top = mid -
    // (title_line + sub_line) / 2.
    double width = right - x;
    double title_line = f.line(15), sub_line = f.line(11.5);
    double mid = y0 + pane_header / 2;
    if (subtitle.empty()) {
        f.label_mid(title, x, mid, 15, f.c.text, width, FontWeight::Semibold);
        return;
    }
    double top = mid - (title_line + sub_line) / 2;
    f.label(title, x, top, 15, f.c.text, width, FontWeight::Semibold);
    f.label(subtitle, x, top + title_line, 11.5, f.c.text_secondary, width);
}

void pane_separator(PaintFrame& f, Rect pane) {
    // The separator sits on the header's last pixel row, y0 + pane_header - 1.
    f.p.hairline_h(pane.x0, pane.x1, pane.y0 + pane_header - 1, orvu_ui::surface::hairline(f.theme));
}

}  // namespace

// Paints the thread pane. It sizes the reply composer first, measures the root and every reply,
// shifts the content up when it overflows so the newest reply ends at the bottom, paints the
// visible messages under a clip, then draws the composer.
void ChatApp::draw_thread_view(PaintFrame& f, Rect pane) {
    ViewState& v = m_view;
    double x0 = pane.x0, y0 = pane.y0, x1 = pane.x1, y1 = pane.y1;
    // Over the content (medium and narrow) the pane goes back to it from its left; beside it,
    // it closes from the same place as the people view.
    bool back = v.medium;
    Rect button = close_button_rect(pane);
    // In medium mode the button reads "← Back" and sits at the left, sized to its text, and the
    // title follows it. Otherwise "✕" sits at the right. Both close the thread.
    if (back) {
        double w = f.width_of("← Back", 13) + 24;
        button = {x0 + 12, button.y0, x0 + 12 + w, button.y1};
    }
    double title_x = back ? button.x1 + 14 : x0 + 16;
    double title_right = back ? x1 - 16 : button.x0 - 8;
    const auto* channel = find_channel(v.selected_channel);
    pane_title(f, "Thread", channel ? "#" + channel->name : std::string(), title_x, title_right, y0);
    orvu_ui::Button::paint(f.p, f.theme, button, back ? "← Back" : "✕", orvu_ui::ButtonStyle::Default, {}, 8,
                           13);
    f.hit(button, HitTarget::of(HitTag::CloseThread));
    pane_separator(f, pane);

    // The reply composer first: the replies fill the space above it. Its height comes from
    // the text wrapped where the input really wraps it, so no line is cut.
    double th = v.thread_composer.measure_height(f.text, composer_wrap_width(x1 - x0 - 24));
    // The composer's height is 76 plus the text beyond one 19 px line, within 76 to 200. For
    // example, th = 79 gives 136, and th = 300 gives 200.
    double ch = std::clamp(76 + std::max(th - 19, 0.0), 76.0, 200.0);
    Rect composer{x0 + 12, y1 - 12 - ch, x1 - 12, y1 - 12};

    const auto* root = v.open_thread ? find_message(*v.open_thread) : nullptr;
    std::vector<const orvu::chat::Message*> replies;
    for (const auto& m : m_snapshot.messages)
        if (m.parent && v.open_thread && *m.parent == *v.open_thread) replies.push_back(&m);

    double top = y0 + pane_header + 12;
    Rect area{x0, y0 + pane_header, x1, composer.y0 - 8};
    f.push_clip(area);
    RowColumns col{x0 + 58, std::max(x1 - (x0 + 58) - 14, 60.0)};
    // Heights first, so that when everything does not fit the newest replies stay in view.
    double root_h = root ? thread_message(f, *root, 0, x0, col, false) : 0;
    std::vector<double> heights;
    // The 30 added for the divider is counted only with a root, matching the y += 30 below.
    double total = root ? root_h + 30 : 0;
    for (auto* r : replies) {
        heights.push_back(thread_message(f, *r, 0, x0, col, false) + 10);
        total += heights.back();
    }
    // For example, with 900 px of content and 700 px of room below the 12 px padding, the shift is
    // 200, so the first message starts 200 px above the top.
    double shift = std::max(total - (area.y1 - top), 0.0);
    double y = top - shift;
    if (root) {
        thread_message(f, *root, y, x0, col, true);
        y += root_h;
        size_t n = replies.size();
        std::string divider = std::to_string(n) + (n == 1 ? " reply" : " replies");
        double mid = y + 15;
        double dw = f.width_of(divider, 11.5);
        double cx = (x0 + x1) / 2;
        f.centered(divider, {cx - dw / 2 - 2, mid - 10, cx + dw / 2 + 2, mid + 10}, 11.5, f.c.text_secondary);
        f.p.hairline_h(x0 + 16, cx - dw / 2 - 10, mid, orvu_ui::surface::hairline(f.theme));
        f.p.hairline_h(cx + dw / 2 + 10, x1 - 16, mid, orvu_ui::surface::hairline(f.theme));
        y += 30;
    }
    for (size_t i = 0; i < replies.size(); ++i) {
        // Replies that end above the area are skipped. Later ones are painted and cut off by the
        // clip.
        if (y + heights[i] >= area.y0) thread_message(f, *replies[i], y, x0, col, true);
        y += heights[i];
    }
    f.pop_clip();

    // Without write access the composer is still drawn but never focused. It is also unfocused
    // while a message is being edited.
    if (can_write()) {
        v.thread_composer.set_focused(v.thread_focus && !v.editing_message);
        draw_composer(f, composer, v.thread_composer, ComposerSide::Thread);
    } else {
        v.thread_composer.set_focused(false);
        draw_composer(f, composer, v.thread_composer, ComposerSide::Thread);
    }
}

// Lists people in the order given by ordered_members. Each row is 46 px, with avatar and presence,
// a name suffix, and either the person's voice channel in the live colour or their status.
void ChatApp::draw_people_view(PaintFrame& f, Rect pane) {
    ViewState& v = m_view;
    double x0 = pane.x0, y0 = pane.y0, x1 = pane.x1, y1 = pane.y1;
    const auto& people = m_snapshot.people;
    // A single agent among the people is enough to title the pane "Collaborators".
    bool agents = std::any_of(people.begin(), people.end(), [](const auto& p) { return p.is_agent; });
    const auto* ws = find_workspace(v.selected_workspace);
    std::string subtitle = std::to_string(people.size()) + " " + people_noun(people, people.size()) + " · " +
                           (ws ? ws->name : std::string());
    Rect close = close_button_rect(pane);
    pane_title(f, agents ? "Collaborators" : "People", subtitle, x0 + 16, close.x0 - 8, y0);
    orvu_ui::Button::paint(f.p, f.theme, close, "✕", orvu_ui::ButtonStyle::Default, {}, 8, 13);
    f.hit(close, HitTarget::of(HitTag::ToggleRightFlap));
    pane_separator(f, pane);

    auto members = ordered_members(people, m_snapshot.voice_rosters, m_snapshot.channels);
    double y = y0 + pane_header + 8;
    for (const auto& member : members) {
        // There is no scroll offset here: a row that would pass the pane's bottom ends the list.
        if (y + 46 > y1) break;
        const auto& p = member.person;
        Rect row{x0 + 8, y, x1 - 8, y + 46};
        if (v.selected_person && *v.selected_person == p.id)
            f.p.fill_rounded_rect(row, 10, Colors::lift(f.c.surface, 0.55));
        double mid = y + 23;
        // Any status other than Online, Idle or Dnd shows as Offline.
        orvu_ui::PresenceState presence =
            p.status == orvu::chat::PersonStatus::Online ? orvu_ui::PresenceState::Online
            : p.status == orvu::chat::PersonStatus::Idle ? orvu_ui::PresenceState::Idle
            : p.status == orvu::chat::PersonStatus::Dnd  ? orvu_ui::PresenceState::DoNotDisturb
                                                         : orvu_ui::PresenceState::Offline;
        orvu_ui::Avatar::draw_at(f.p, f.theme, {x0 + 16 + 16, mid}, 16, p.initials,
                                 orvu_ui::presence::user_color(f.theme, static_cast<uint32_t>(p.color_idx)),
                                 presence, f.c.sidebar);
        // The text column clears the 32-wide avatar.
        double tx = x0 + 58;
        double tw = x1 - x0 - 58 - 12;
        std::string name = p.name;
        // The local user's "(you)" takes precedence over "(agent)".
        if (is_local_author(p.id, m_identity.id, m_identity_aliases))
            name += " (you)";
        else if (p.is_agent)
            name += " (agent)";
        f.label(name, tx, y + 9 - 2, 14, f.c.text, tw, FontWeight::Medium);
        std::string status = member.voice_channel ? "🔊 In voice · " + *member.voice_channel
                                                  : std::string(status_label(p.status));
        f.label(status, tx, y + 25, 11.5, member.voice_channel ? f.c.live : f.c.text_secondary, tw);
        y += 46;
    }
}

}  // namespace chat

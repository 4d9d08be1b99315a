// The floating call card: attached in the window or on the desktop, its roster grid and its
// drag.

#include <algorithm>
#include <cmath>

#include "apps/chat/app/call_layout.hpp"
#include "apps/chat/app/chat_app.hpp"
#include "apps/chat/app/paint_frame.hpp"

namespace chat {

using orvu_ui::Color;
using orvu_ui::FloatingHostEvent;
using orvu_ui::FloatingSurface;
using orvu_ui::Point;
using orvu_ui::Rect;

// Returns the host area recorded by store_host_area, or the whole window bounds while that area is
// empty, so placement maths always gets a usable rectangle.
Rect ChatApp::call_host_area() const {
    const Rect& a = m_call_surfaces.host_area;
    return a.is_empty() ? m_view.bounds : a;
}

// Callers use the roster's progress as a fraction, so roster.t is clamped into [0, 1] here,
// whatever value it stores.
double ChatApp::roster_openness() const {
    return std::clamp(double(m_call_surfaces.roster.t), 0.0, 1.0);
}

// The placement resolves the video's rectangle from the window bounds and the host area, so every
// card measurement starts from this rectangle.
Rect ChatApp::call_video_rect() const {
    return m_view.call.placement.rect(m_view.bounds, call_host_area());
}

// The card is sized around the video rectangle for the current roster openness; each caller goes
// through this method so the card stays in step with the roster's state.
Rect ChatApp::call_card_rect() const {
    return card_rect(call_video_rect(), roster_openness());
}

// Per-frame roster animation. The roster is open only when participants_open is set and there are
// fewer than 13 rows. A staged override pins t. The first frame of a call snaps straight to the
// target. A change of target starts a new transition. Otherwise the running transition is sampled
// at now.
void ChatApp::update_roster_transition(orvu_ui::Instant now, const orvu_ui::Theme& theme) {
    auto& r = m_call_surfaces.roster;
    auto& call = m_view.call;
    if (call.in_call) {
        size_t rows = call_roster(call, m_identity.id, call_participants()).size();
        // The threshold of 13 rows is repeated in draw_call_card's toggle label. The two must
        // agree, or the label and the animation disagree.
        bool target = call.participants_open && rows < 13;
        // The override comes from stage_floating_scenario. It freezes t and stops animation until
        // it is cleared.
        if (r.override_value) {
            r.t = *r.override_value;
            r.animating = false;
        } else {
            // On the first frame the transition starts at its end state, so joining a call with
            // the roster already open shows no opening animation.
            if (!r.initialised) {
                r.transition = target ? orvu_ui::Transition::open() : orvu_ui::Transition::closed();
                r.initialised = true;
            } else if (target != r.last_target) {
                orvu_ui::Motion motion = theme.standard_motion;
                // With reduced motion the duration is zero, so the transition reaches its end
                // state at once.
                if (theme.reduced_motion) motion.duration = std::chrono::milliseconds(0);
                r.transition.set_open(target, now, motion);
            }
            // This is remembered so the next frame can tell whether the target changed.
            r.last_target = target;
            r.t = r.transition.value(now);
            r.animating = r.transition.is_animating(now);
        }
        // While attached, the placement's chrome follows t, so the video's offset inside the card
        // tracks the roster opening. The expanded overlay has no card, so it is skipped there.
        if (!call.expanded) call.placement.set_attached_chrome(card_chrome(r.t));
    } else if (!r.override_value) {
        r.initialised = false;
        r.animating = false;
    }
}

// Paints the card: frame, drag band, header, the local video area, the roster toggle, the faded
// participant grid, then the buttons. Every paint and hit sits inside the placement's presentation
// transform.
void ChatApp::draw_call_card(PaintFrame& f) {
    ViewState& v = m_view;
    const auto& call = v.call;
    const double S = f.theme.space.spacing;
    const Rect V = call_video_rect();
    const double t = roster_openness();
    const Rect C = card_rect(V, t);
    auto& pl = v.call.placement;

    // This is popped at the end of the method. Every clip and opacity pushed in between must be
    // popped first.
    f.p.push_transform(pl.presentation_transform(C, f.theme.reduced_motion, f.ctx.now));
    orvu_ui::surface::shadow(f.p, f.theme, C, 16, 2);
    orvu_ui::surface::soft_outline(f.p, f.theme, C, 16);
    f.p.fill_rounded_rect(C, 16, f.c.panel);
    orvu_ui::chrome::shell::panel_border(f.p, f.theme, C, 16);
    // The card's body takes the clicks that miss its controls.
    f.opaque(C);

    // The top 30 px of the card form the drag band. Its hit target is CallDragHandle, which leads
    // into press_call_drag.
    Rect band{C.x0, C.y0, C.x1, C.y0 + 30};
    orvu_ui::surface::floating_drag_grip(f.p, f.theme, band);
    f.hit(band, HitTarget::of(HitTag::CallDragHandle));

    const auto& participants = call_participants();
    auto rows = call_roster(call, m_identity.id, participants);
    // The count never reads 0: an empty roster for the channel still shows 1.
    std::string count = std::to_string(std::max<size_t>(participants.size(), 1));
    // The title stops 66 px short of the right edge. This leaves room for the live dot at x1 - 58
    // and the count, 40 wide, at x1 - 48.
    f.label(call_title(), C.x0 + 16, C.y0 + 10, 13, f.c.text, C.x1 - 66 - (C.x0 + 16));
    f.p.fill_disc({C.x1 - 58, C.y0 + 17}, 3.5, f.c.live);
    f.label(count, C.x1 - 48, C.y0 + 10, 11.5, f.c.text_secondary, 40);

    // The local video area always shows the camera-off card. A muted call gets a faint 1 px
    // outline; an unmuted one gets a 2.5 px ring in the live colour.
    paint_camera_off(f, V, 10);
    if (call.muted)
        f.p.stroke_rounded_rect(V, 10, f.c.hairline_base.with_alpha(0x33), 1);
    else
        f.p.stroke_rounded_rect(V, 10, f.c.live, 2.5);
    paint_name_chip(f, V, "You", call.muted);
    // A media notice is drawn over the video, in the danger colour, inset 10 px on each side.
    if (call.media_notice) f.label(*call.media_notice, V.x0 + 10, V.y0 + 12, 10, f.c.danger, V.width() - 20);

    // This is the same open rule as update_roster_transition, so the label matches where the
    // animation is heading.
    bool open = call.participants_open && rows.size() < 13;
    f.label(card_roster_line(open, rows.size()), C.x0 + 14, V.y1 + 13, 11, f.c.text_secondary,
            C.width() - 28);
    // The toggle's hit strip runs from 8 to 30 px below the video, across the card less 12 px on
    // each side.
    f.hit({C.x0 + 12, V.y1 + 8, C.x1 - 12, V.y1 + 30}, HitTarget::of(HitTag::CallParticipantsToggle));

    // The grid needs at least one row beyond rows[0]. It is skipped once t is effectively zero, so
    // a closed roster costs nothing.
    if (rows.size() >= 2 && t > 0.001) {
        // The grid sits between the toggle strip and 48 px above the card's bottom. The max keeps
        // the clip from inverting when the card is short.
        Rect clip{C.x0 + 8, V.y1 + 30, C.x1 - 8, std::max(C.y1 - 48, V.y1 + 30)};
        // The opacity is a smoothstep of t. For example, t = 0.25 gives 0.0625 × 2.5 ≈ 0.16, and t
        // = 0.5 gives 0.5.
        f.p.push_opacity(t * t * (3 - 2 * t));
        f.p.push_clip(clip);
        size_t columns = roster_grid_columns(C.width());
        // rows[0] is not drawn in the grid. Grid slot i holds rows[i + 1].
        for (size_t i = 0; i + 1 < rows.size(); ++i) {
            const auto& row = rows[i + 1];
            const auto* person = find_person(row.user);
            // An unknown user is skipped, but its slot index is still used, so an empty gap is
            // left in the grid.
            if (!person) continue;
            Point c = roster_grid_slot(C, V, i, columns);
            // The loop stops at the first slot whose ring top (c.y minus the ring radius of 18)
            // lies below the clip.
            if (c.y - 18 > clip.y1) break;
            orvu_ui::Avatar::draw_at(f.p, f.theme, c, 15, person->initials,
                                     orvu_ui::presence::user_color(f.theme, uint32_t(person->color_idx)));
            if (row.live) f.p.stroke_ring(c, 18, f.c.live, 2);
            // The badge sits 10.8 px right of and below the avatar centre. Muted wins over
            // audio-only when both are set.
            if (row.muted)
                f.p.fill_disc({c.x + 10.8, c.y + 10.8}, 6.5, f.c.danger);
            else if (row.audio_only)
                f.p.fill_disc({c.x + 10.8, c.y + 10.8}, 6.5, f.c.audio_only);
        }
        f.p.pop_clip();
        f.p.pop_opacity();
    }

    // The buttons are painted last, so they cover the roster grid where the two overlap.
    for (const auto& b : card_buttons(call, C, S)) paint_call_button(f, b);
    f.p.pop_transform();
}

// Paints the card into the host's floating surface context. This happens only under the same
// condition floating_surfaces uses to announce that surface. A fresh PaintFrame is built over the
// host's painter, with this window's shell geometry and hit regions.
void ChatApp::draw_floating_surfaces(orvu_ui::PaintContext& context) {
    ViewState& v = m_view;
    const auto& pl = v.call.placement;
    if (!v.call.in_call || v.call.expanded || !(pl.is_detached() || pl.handoff_pending())) return;
    PaintFrame f{context,
                 context.painter,
                 context.text,
                 context.theme,
                 context.theme.colors,
                 v.ui_scale,
                 shell_geometry(v.bounds, LayoutMode{v.narrow, v.medium}, v.nav_pane, v.details_pane,
                                v.open_thread.has_value()),
                 v.hit_regions,
                 {}};
    draw_call_card(f);
}

// Describes at most one surface: the call's id, the video rectangle, the card grown by 8, and
// whether a handoff is pending. The Placed handler subtracts the same 8 px margin.
std::vector<FloatingSurface> ChatApp::floating_surfaces() const {
    const auto& call = m_view.call;
    const auto& pl = call.placement;
    if (!call.in_call || call.expanded || !(pl.is_detached() || pl.handoff_pending())) return {};
    return {FloatingSurface{"chat-call:" + call.channel, call_video_rect(), call_card_rect().grown(8),
                            pl.handoff_pending()}};
}

// The id format "chat-call:" + channel must match floating_surfaces and the filter in
// floating_host_event, or host events are ignored.
std::optional<std::string> ChatApp::current_surface_id() const {
    if (!m_view.call.in_call) return std::nullopt;
    return "chat-call:" + m_view.call.channel;
}

// Taking the request clears it, so each pending request is handed out once.
std::optional<CallSurfaceState::SurfaceRequest> ChatApp::take_surface_request() {
    return std::exchange(m_call_surfaces.pending_request, std::nullopt);
}

void ChatApp::store_host_area(Rect area) {
    m_call_surfaces.host_area = area;
}

// Applies host events only for this call's surface id. Placed detaches the call if needed and
// moves the video. Mapped counts only once the call is detached. Adopted and Return hand the call
// back to the window. Every kind that is applied ends by asking for a relayout.
void ChatApp::floating_host_event(const FloatingHostEvent& e) {
    auto& call = m_view.call;
    if (!call.in_call || e.surface != "chat-call:" + call.channel) return;
    auto& pl = call.placement;
    switch (e.kind) {
        case FloatingHostEvent::Kind::Placed: {
            auto r = orvu_ui::floating_surface::protocol_rect(e.rect);
            if (r.is_error()) return;
            // The host's rectangle is the card grown by 8; the video lies inside its chrome.
            auto chrome = pl.attached_chrome();
            // For example, a placed rect at x0 = 100 with chrome.left = 12 puts the video at x =
            // 120. The video's size comes from the placement, not from the host.
            Rect video = Rect::from_size(r.value().x0 + 8 + chrome.left, r.value().y0 + 8 + chrome.top,
                                         pl.video_size().width, pl.video_size().height);
            // The first Placed event for an attached call detaches it at the host's position.
            if (!pl.is_detached()) pl.detach_to_desktop(video, orvu_ui::Clock::now());
            pl.host_moved(video);
            pl.set_presented(e.flag);
            break;
        }
        case FloatingHostEvent::Kind::Mapped: {
            auto r = orvu_ui::floating_surface::protocol_rect(e.rect);
            if (r.is_error() || !pl.is_detached()) return;
            pl.set_mapped(true);
            pl.set_presented(true);
            break;
        }
        case FloatingHostEvent::Kind::Adopted:
            pl.confirm_app_adoption(m_view.bounds, orvu_ui::Clock::now());
            break;
        case FloatingHostEvent::Kind::Return:
            pl.reattach_to_app(m_view.bounds, call_host_area(), orvu_ui::Clock::now());
            break;
    }
    // This is reached for every event kind that did not return early, including Adopted and
    // Return.
    m_relayout_requested = true;
}

// The current video size is stored before begin_drag, so a later detach knows the size to use.
// This method always reports that it handled the press.
bool ChatApp::press_call_drag(Point pointer) {
    auto& pl = m_view.call.placement;
    Rect video = call_video_rect();
    pl.set_video_size({video.width(), video.height()});
    pl.begin_drag(pointer, m_view.bounds, call_host_area());
    return true;
}

// This returns false when no drag is active. When update_drag returns true, a surface request is
// built: the card grown by 8, the video rectangle, and the video's size. The request waits for
// take_surface_request, and a later move overwrites it.
bool ChatApp::move_call_drag(Point pointer) {
    auto& call = m_view.call;
    auto& pl = call.placement;
    if (!pl.drag_active()) return false;
    if (pl.update_drag(pointer, m_view.bounds, call_host_area())) {
        Rect video = call_video_rect();
        m_call_surfaces.pending_request = CallSurfaceState::SurfaceRequest{"chat-call:" + call.channel,
                                                                           "active-call:" + call.channel,
                                                                           "Active call",
                                                                           "so.orvu.chat",
                                                                           call_card_rect().grown(8),
                                                                           video,
                                                                           video.width(),
                                                                           video.height()};
    }
    m_relayout_requested = true;
    return true;
}

// Ends the drag against the current host area.
void ChatApp::release_call_drag() {
    m_view.call.placement.end_drag(call_host_area());
}

// Sets up named call states for visual review. "floating-call-attached" only pins the handoff. The
// other names detach the call at (760, 300) at its current size, present and map it, then add
// hover, collapse, drag or adoption steps according to the name.
void ChatApp::stage_floating_scenario(std::string_view name) {
    auto& call = m_view.call;
    auto& pl = call.placement;
    if (name == "floating-call-attached") {
        pl.pin_handoff_for_visual_review(1000);
        return;
    }
    Rect video = call_video_rect();
    double w = video.width(), h = video.height();
    pl.set_video_size({w, h});
    pl.detach_to_desktop({760, 300, 760 + w, 300 + h});
    pl.set_presented(true);
    if (pl.is_detached()) pl.set_mapped(true);
    if (name == "floating-call-hover") m_view.hovered_control = HitTag::CallLeave;
    // n is capped at 1000 and maps to an openness of 1 - n/1000. For example, n = 250 gives 0.75,
    // and n = 1500 gives 0. The override keeps update_roster_transition from moving t afterwards.
    if (auto n = collapse_amount(name)) {
        call.participants_open = false;
        m_call_surfaces.roster.override_value =
            float(std::clamp(1.0 - std::min(*n, 1000u) / 1000.0, 0.0, 1.0));
        m_call_surfaces.roster.t = *m_call_surfaces.roster.override_value;
        m_call_surfaces.roster.animating = false;
        // The chrome is set here directly, so the staged openness shows in the placement before
        // the next update.
        pl.set_attached_chrome(card_chrome(m_call_surfaces.roster.t));
    }
    bool returning = name == "floating-call-returning" || name == "floating-call-returned";
    if (returning) {
        // This simulates a drag that starts 18 px above the detached video's top at its centre and
        // moves it to (720, 210).
        pl.begin_drag({760 + w / 2, 282}, m_view.bounds, call_host_area());
        pl.update_drag({720, 210}, m_view.bounds, call_host_area());
    }
    // The host's adoption event is synthesized through the real handler, so the same code path
    // runs as for a live event.
    if (name == "floating-call-returned")
        floating_host_event({FloatingHostEvent::Kind::Adopted, "chat-call:" + call.channel, {}, false});
    // Returning states are pinned for 500, the others for 1000.
    pl.pin_handoff_for_visual_review(returning ? 500 : 1000);
}

}  // namespace chat

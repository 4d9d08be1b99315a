/*
 * Builds the chat app in a demo or a live form and keeps its per-frame glue: call card sizing,
 * animation and wake-up timing, identity and peer names taken from presence, input focus and
 * snapshot lookups. Document changes leave only through dispatch, which encodes a ChatAction for
 * the action host. register_chat_actions is the other end, decoding that payload into a step that
 * applies it to a document. create_live starts from create_base and overrides its demo identity
 * and view.
 */
#include "apps/chat/attachments/attachment_save.hpp"
#include "apps/chat/app/chat_app.hpp"
#include "apps/chat/app/input_rules.hpp"

#include <orvu_ui/action_host.hpp>
#include <orvu_ui/frame_request.hpp>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "apps/chat/app/call_hooks.hpp"
#include "apps/chat/attachments/attachment_display.hpp"
#include "apps/chat/calls/call_session.hpp"
#include "apps/chat/doc/apply_action.hpp"
#include "apps/chat/media/p2p_transport.hpp"
#include "apps/chat/sync/sync_host.hpp"
#include "apps/chat/resources/action_context.hpp"

namespace chat {

using orvu::chat::ChatAction;

// m_calls is built from *m_call_host, so the adapter must exist first; member initialisers run in
// declaration order, not in this list's order.
ChatApp::ChatApp()
    : m_images(std::make_unique<orvu_ui::ImageStore>()),
      m_call_host(std::make_unique<CallHostAdapter>(*this)),
      m_calls(std::make_unique<calls::CallSession>(*m_call_host, m_view.call)) {
    register_attachment_loaders(*m_images);
}

ChatApp::~ChatApp() = default;

std::unique_ptr<ChatApp> ChatApp::create_base() {
    std::unique_ptr<ChatApp> app(new ChatApp());
    // A fixed demo identity and selection; create_live replaces all of it.
    app->m_identity = LocalIdentity{"u_me", "You", "OD", 0};
    ViewState& v = app->m_view;
    v.selected_workspace = "ws_acme";
    v.return_workspace = "ws_acme";
    v.selected_channel = "c_crit";
    v.open_thread = "m_concept";
    v.thread_composer.set_placeholder("Reply…");
    v.edit_input.set_placeholder("Edit message…");
    v.composer.set_placeholder("Message #");
    return app;
}

std::unique_ptr<ChatApp> ChatApp::create_live(const StartupEnv& env) {
    auto app = create_base();
    app->m_live = true;
    // Without a data directory, m_data_dir stays empty and no sync host is opened below.
    app->m_data_dir = resolve_data_dir(env);
    app->m_identity = resolve_local_identity(app->m_data_dir, env);
    // What peers send shows at once: the network thread asks the idle window for a frame.
    if (app->m_data_dir) app->m_sync = SyncHost::open(*app->m_data_dir, [] { orvu_ui::request_frame(); });
    // An attachment directory is taken only from a set, non-empty ORVU_CHAT_ATTACH_DIR.
    if (env.variable)
        if (auto dir = env.variable("ORVU_CHAT_ATTACH_DIR"); dir && !dir->empty())
            app->m_attachment_dir = *dir;
    if (env.variable) app->m_download_dir = orvu::chat::download_dir(env.variable);
    // The first sync selects the document's first workspace; nothing of the demo's view
    // (its open thread above all) is carried into a live session.
    ViewState& v = app->m_view;
    v.selected_workspace.clear();
    v.return_workspace.clear();
    v.selected_channel.clear();
    v.focused_message.reset();
    v.open_thread.reset();
    v.thread_focus = false;
    // Calls reach peers over the network only in a desktop session; elsewhere (a bare
    // terminal, screenshot mode) the loopback transport stays.
    if (env.variable && (env.variable("DBUS_SESSION_BUS_ADDRESS") || env.variable("WAYLAND_DISPLAY"))) {
        app->m_calls->set_transport_factory([]() -> orvu::Result<std::unique_ptr<media::MediaTransport>> {
            return TRY(media::P2pTransport::start());
        });
    }
    return app;
}

int64_t ChatApp::now_seconds() const {
    // Outside a live session the time is the fixed reference_time, so demo rendering does not
    // depend on the clock.
    return m_live ? clock_now_seconds() : reference_time;
}

orvu::Result<void> ChatApp::build_layout(const orvu_ui::LayoutContext&) {
    return {};
}

void ChatApp::apply_layout(orvu_ui::Rect rect) {
    m_view.bounds = rect;
    auto& call = m_view.call;
    // Only the floating card is sized here. Its video takes 25% of the width and 23% of the height
    // (320 × 184 in a 1280 × 800 window), and its chrome follows the roster's openness.
    if (!call.expanded) {
        call.placement.set_video_size({0.25 * rect.width(), 0.23 * rect.height()});
        call.placement.set_attached_chrome(card_chrome(roster_openness()));
    }
}

// Any motion in progress or pending background work asks for another frame.
bool ChatApp::needs_animation_frame() const {
    const auto& placement = m_view.call.placement;
    // A worker's result is collected by the sync step of the next frame.
    return m_view.panes_animating || m_view.swipe_spring.has_value() || !m_images->is_idle() ||
           m_call_surfaces.roster.animating || placement.drag_active() ||
           placement.is_handoff_animating(orvu_ui::Clock::now()) || m_view.attachment_listing_pending ||
           m_view.pending_import || m_attachment_workers.busy();
}

double ChatApp::swipe_offset(std::string_view channel, orvu_ui::Instant now) const {
    const ViewState& v = m_view;
    // A live press wins over a spring; the offset is press.x minus current.x, so dragging left
    // gives a positive value.
    if (v.channel_press.active && v.channel_press.channel == channel)
        return swipe_row_offset(v.channel_press.press.x - v.channel_press.current.x);
    // After release, the offset for that channel comes from the release offset and the time since
    // release.
    if (v.swipe_spring && v.swipe_spring->channel == channel)
        return swipe_spring_offset(v.swipe_spring->from, now - v.swipe_spring->released);
    return 0;
}

std::optional<orvu_ui::Instant> ChatApp::wake_at() const {
    // Takes the earliest of the next tooltip, the next draft due and, live only, the next minute
    // turn; none means no timed wake.
    std::optional<orvu_ui::Instant> due = m_tooltips.shows_at();
    if (auto draft = m_drafts.next_due(); draft && (!due || *draft < *due)) due = draft;
    if (m_live) {
        // Day labels ("Today") follow the clock: look again when the minute turns.
        auto now = std::chrono::system_clock::now();
        // Adding 1 ms before rounding up makes an exact minute boundary wake at the following
        // minute, not now.
        auto next_minute = std::chrono::ceil<std::chrono::minutes>(now + std::chrono::milliseconds(1));
        // The system-clock distance to that minute is carried over to orvu_ui::Clock, the clock
        // the other due times use.
        auto minute = orvu_ui::Clock::now() + (next_minute - now);
        if (!due || minute < *due) due = minute;
    }
    return due;
}

void ChatApp::draw(orvu_ui::PaintContext& context) {
    paint(context);
}

void ChatApp::draw_with_contexts(orvu_ui::PaintContext& context, const orvu_ui::PermissionContext& permission,
                                 const orvu_ui::PresenceCtx& presence) {
    // Stored before painting, so can_write and call commands see the host's current permissions.
    m_permission = permission;
    // Empty or whitespace-only text counts as blank and is ignored.
    auto blank = [](const std::string& text) {
        return text.find_first_not_of(" \t\r\n\f\v") == std::string::npos;
    };
    // A new actor id keeps the old one as an alias, added once, so messages written under it still
    // count as local. The colour is recomputed for the new id.
    if (presence.actor_id && !blank(*presence.actor_id) && *presence.actor_id != m_identity.id) {
        if (std::find(m_identity_aliases.begin(), m_identity_aliases.end(), m_identity.id) ==
            m_identity_aliases.end())
            m_identity_aliases.push_back(m_identity.id);
        m_identity.id = *presence.actor_id;
        m_identity.color_idx = color_index_of(m_identity.id);
    }
    if (presence.display_name && !blank(*presence.display_name) &&
        *presence.display_name != m_identity.name) {
        m_identity.name = *presence.display_name;
        std::string initials = orvu_ui::Avatar::initials_for_name(m_identity.name);
        // A name without initials falls back to Y.
        m_identity.initials = initials.empty() ? "Y" : initials;
    }
    // Names and colours are only added or overwritten: entries stay for peers no longer listed,
    // and peers with blank names are skipped.
    for (const auto& [id, peer] : presence.peers()) {
        if (blank(peer.name)) continue;
        m_peer_names[id] = peer.name;
        m_peer_colors[id] = presence.color_for(id, context.theme);
    }
    paint(context);
}

void ChatApp::apply_focus_rule() {
    ViewState& v = m_view;
    // The palette holds the keys while it is open.
    v.palette.input.set_focused(v.palette.open);
    if (v.palette.open) {
        v.composer.set_focused(false);
        v.thread_composer.set_focused(false);
        v.edit_input.set_focused(false);
        v.rename_input.set_focused(false);
        return;
    }
    bool editing = v.editing_message.has_value();
    bool renaming = v.rename_target.has_value();
    // Editing or renaming takes the keys from both composers. With thread focus but no open
    // thread, neither composer is focused.
    v.composer.set_focused(!v.thread_focus && !editing && !renaming);
    v.thread_composer.set_focused(v.thread_focus && v.open_thread && !editing && !renaming);
    v.edit_input.set_focused(editing);
    v.rename_input.set_focused(renaming);
}

bool ChatApp::can_write() const {
    return m_permission.check(orvu_ui::PermissionRequest::WorkspaceWrite);
}

bool ChatApp::dispatch(ChatAction action) {
    // Without an action host nothing is dispatched, and the result is false.
    if (!m_actions) return false;
    // The action goes out encoded, with the context derived from it. A failure is logged to stderr
    // and reported as false, not retried.
    auto result = m_actions->dispatch_with_context(orvu::chat::encode_chat_action(action),
                                                   orvu::chat::chat_action_context(action));
    if (result.is_error()) {
        std::fprintf(stderr, "warning: action dispatch failed: %s\n", result.error().text().c_str());
        return false;
    }
    return true;
}

// Lookups scan the snapshot linearly and return pointers into it, which dangle once its vectors
// change.
const orvu::chat::Channel* ChatApp::find_channel(std::string_view id) const {
    for (const auto& c : m_snapshot.channels)
        if (c.id == id) return &c;
    return nullptr;
}
const orvu::chat::Workspace* ChatApp::find_workspace(std::string_view id) const {
    for (const auto& w : m_snapshot.workspaces)
        if (w.id == id) return &w;
    return nullptr;
}
const orvu::chat::Category* ChatApp::find_category(std::string_view id) const {
    for (const auto& c : m_snapshot.categories)
        if (c.id == id) return &c;
    return nullptr;
}
const orvu::chat::Message* ChatApp::find_message(std::string_view id) const {
    for (const auto& m : m_snapshot.messages)
        if (m.id == id) return &m;
    return nullptr;
}
const orvu::chat::Person* ChatApp::find_person(std::string_view id) const {
    // all_people is searched before people, so a person in both is returned from all_people.
    for (const auto& p : m_snapshot.all_people)
        if (p.id == id) return &p;
    for (const auto& p : m_snapshot.people)
        if (p.id == id) return &p;
    return nullptr;
}

std::vector<const orvu::chat::Channel*> ChatApp::sidebar_channels(std::string_view workspace) const {
    std::vector<const orvu::chat::Channel*> out;
    // Appends one category's channels in this workspace, ordered by their order field; stable_sort
    // keeps snapshot order among equals.
    auto in_category = [&](std::string_view category) {
        std::vector<const orvu::chat::Channel*> list;
        for (const auto& c : m_snapshot.channels)
            if (c.workspace == workspace && c.category == category) list.push_back(&c);
        std::stable_sort(list.begin(), list.end(), [](auto* a, auto* b) { return a->order < b->order; });
        out.insert(out.end(), list.begin(), list.end());
    };
    // Uncategorised channels (empty category) come first, then each category's channels in
    // category order.
    in_category("");
    std::vector<const orvu::chat::Category*> categories;
    for (const auto& c : m_snapshot.categories)
        if (c.workspace == workspace) categories.push_back(&c);
    std::stable_sort(categories.begin(), categories.end(),
                     [](auto* a, auto* b) { return a->order < b->order; });
    for (auto* c : categories) in_category(c->id);
    return out;
}

uint64_t ChatApp::total_unread() const {
    return orvu::chat::total_unread(m_snapshot.channels);
}

std::optional<std::string> ChatApp::accessible_label(const HitTarget& t) const {
    auto channel_label = [&](const std::string& id) {
        const auto* c = find_channel(id);
        // An unknown channel is still labelled, as # and its id.
        std::string label = c ? std::string(c->is_voice ? "🔊" : "#") + " " + c->name : "# " + id;
        // In the inbox the label names the channel's workspace, or a generic name when that
        // workspace is not found.
        if (m_view.inbox_open) {
            const auto* w = c ? find_workspace(c->workspace) : nullptr;
            label += ", from " + (w ? w->name : std::string("Orvu workspace"));
        }
        if (c && c->unread > 0) label += ", " + std::to_string(c->unread) + " unread";
        return label;
    };
    switch (t.tag) {
        case HitTag::Inbox: {
            uint64_t n = total_unread();
            return n > 0 ? "Inbox, " + std::to_string(n) + " unread" : std::string("Inbox");
        }
        case HitTag::CurrentContext: {
            const auto* w = find_workspace(m_view.return_workspace);
            return (w ? w->name : std::string("Current workspace")) + " channels, current workspace";
        }
        case HitTag::Channel:
        case HitTag::VoiceChannel:
            return channel_label(t.id);
        case HitTag::CategoryToggle: {
            const auto* c = find_category(t.id);
            bool folded = c && c->collapsed;
            return std::string(folded ? "Expand" : "Collapse") + " " +
                   (c ? c->name : std::string("category"));
        }
        case HitTag::AddChannel:
            return "Add channel";
        case HitTag::AddCategory:
            return "Add category";
        case HitTag::FocusRename:
            return "Rename field";
        case HitTag::Reaction: {
            bool mine = false;
            // The label says Remove when any user of that emoji's reaction is the local author,
            // aliases included.
            if (const auto* m = find_message(t.id))
                for (const auto& g : m->reactions)
                    if (g.emoji == t.second)
                        for (const auto& u : g.users)
                            if (is_local_author(u, m_identity.id, m_identity_aliases)) mine = true;
            return std::string(mine ? "Remove" : "Add") + " " + t.second + " reaction";
        }
        case HitTag::AddReaction:
            return "Add reaction";
        case HitTag::OpenThread:
            return "Open message thread";
        case HitTag::EditHistory:
            return "Show edit history";
        case HitTag::EditSave:
            return "Save message edit";
        case HitTag::EditCancel:
            return "Cancel message edit";
        case HitTag::FocusEdit:
            return "Edit message";
        case HitTag::EmojiChoice:
            return "Choose " + t.id;
        case HitTag::FocusMain:
            return "Message composer";
        case HitTag::FocusThread:
            return "Thread reply composer";
        case HitTag::Send:
            return "Send message";
        case HitTag::JumpToLatest:
            return "Jump to latest message";
        case HitTag::ComposerEmoji:
            return "Insert emoji";
        case HitTag::Attach:
            return "Attach a workspace file";
        case HitTag::AttachPick: {
            auto slash = t.id.find_last_of('/');
            // Labels the file by its last path component; a trailing slash leaves that empty, so
            // the whole id is used.
            std::string name = slash == std::string::npos ? t.id : t.id.substr(slash + 1);
            return "Attach " + (name.empty() ? t.id : name);
        }
        case HitTag::StartCall:
            return "Start or open call";
        case HitTag::CloseThread:
            return "Close thread";
        case HitTag::CallParticipantsToggle:
            return "Show call participants";
        case HitTag::CallMute:
            return "Mute microphone";
        case HitTag::CallDeafen:
            return "Deafen call audio";
        case HitTag::CallAudioOnly:
            return "Turn camera off";
        case HitTag::CallShareScreen:
            return "Share screen";
        case HitTag::CallExpand:
            return "Expand or restore call";
        case HitTag::CallLeave:
            return "Leave call";
        case HitTag::ToggleLeftFlap:
            return "Show conversation navigation";
        case HitTag::ToggleRightFlap:
            return "Show people or thread";
        case HitTag::OpenPalette:
            return "Search and commands";
        case HitTag::PaletteRow: {
            // Row ids are decimal indexes into the palette entries; an index past the end gets no
            // label.
            size_t index = std::strtoul(t.id.c_str(), nullptr, 10);
            const auto& entries = m_view.palette.entries;
            if (index >= entries.size()) return std::nullopt;
            return entries[index].title + ", " + entries[index].subtitle;
        }
        // These targets have no spoken label.
        case HitTag::MessageMenu:
        case HitTag::CallDragHandle:
        case HitTag::Dismiss:
            return std::nullopt;
    }
    // Any tag the switch does not name gets no label.
    return std::nullopt;
}

orvu_actions::Result<void> register_chat_actions(orvu_actions::ActionRegistry& registry) {
    // Shared by every action this registry applies: a send then re-reads only the lists that
    // changed since the last send to check its id.
    auto cache = std::make_shared<orvu::chat::ChannelCache>();
    return registry.register_kind(
        "chat.action",
        [cache](std::string_view kind,
                std::string_view payload) -> orvu_actions::Result<orvu_actions::ApplyStep> {
            // Decoding happens when the kind's handler runs; a bad payload fails with a Decode
            // error before any document is touched.
            auto decoded = orvu::chat::decode_chat_action(payload);
            if (decoded.is_error())
                return orvu_actions::ActionError{orvu_actions::ActionError::Code::Decode, std::string(kind),
                                                 decoded.error().message};
            // The decoded action moves into the step, which applies it to a document later and
            // reports failures as Apply errors under the same kind.
            orvu_actions::ApplyStep step = [action = decoded.release_value(), kind = std::string(kind),
                                            cache](automerge::Document& doc) -> orvu_actions::Result<void> {
                auto applied = orvu::chat::apply_chat_action(doc, action, *cache);
                if (applied.is_error())
                    return orvu_actions::ActionError{orvu_actions::ActionError::Code::Apply, kind,
                                                     applied.error().message};
                return {};
            };
            return step;
        });
}

}  // namespace chat

#pragma once

#include <orvu_ui.hpp>

#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/chat/actions/chat_action.hpp"
#include "apps/chat/app/draft_writer.hpp"
#include "apps/chat/app/hit_target.hpp"
#include "apps/chat/app/input_field.hpp"
#include "apps/chat/app/layout_modes.hpp"
#include "apps/chat/app/local_identity.hpp"
#include "apps/chat/app/message_painter.hpp"
#include "apps/chat/app/palette.hpp"
#include "apps/chat/app/view_rules.hpp"
#include "apps/chat/attachments/attachment_workers.hpp"
#include "apps/chat/calls/call_command.hpp"
#include "apps/chat/calls/local_call_state.hpp"
#include "apps/chat/app/call_layout.hpp"
#include "apps/chat/doc/queries.hpp"
#include "apps/chat/doc/records.hpp"
#include "apps/chat/doc/search_index.hpp"
#include "apps/chat/resources/resource_tree.hpp"

namespace orvu_ui {
class ActionHost;
}

namespace chat::calls {
class CallSession;
}

namespace chat {

class SyncHost;

struct PaintFrame;

// What the view shows of the workspace document, rebuilt by every refresh.
struct Snapshot {
    std::vector<orvu::chat::Workspace> workspaces;
    std::vector<orvu::chat::Channel> channels;  // with unread counts, 0 for the selected one
    std::vector<orvu::chat::Category> categories;
    std::vector<orvu::chat::Message> messages;  // of the selected channel, oldest first
    orvu::chat::MessageLists inbox_messages;    // filled on demand: ChatApp::inbox_messages()
    std::vector<orvu::chat::Person> all_people;
    std::vector<orvu::chat::Person> people;  // participants; the local user always present
    orvu::chat::VoiceRosters voice_rosters;
};

using AttachmentCandidate = orvu::chat::AttachmentCandidate;

// The one attachment import in flight: its request, and where and by whom it is sent.
struct PendingImport {
    uint64_t request = 0;
    std::string channel;
    std::string author;
};

// An open context menu: its subject, its commands (numbers of the command table) and the
// toolkit menu that shows them, item i standing for commands[i].
struct OpenMenu {
    enum class Subject { Channel, Category, Message, Workspace };
    Subject subject = Subject::Workspace;
    std::string id;
    std::vector<int> commands;
    orvu_ui::ContextMenu menu;
};

// What is being renamed in the sidebar.
enum class RenameKind : uint8_t { Channel, Category };

// A primary press on a channel row, followed until the release decides between a click, a
// swipe that deletes and nothing. The channel's id is kept: a sync between press and release
// may reorder the rows.
struct ChannelPress {
    bool active = false;
    orvu_ui::Point press;
    orvu_ui::Point current;
    size_t index = 0;
    std::string channel;
};

// The text inputs that the last paint drew; keys only go to an input on screen.
struct PaintedInputs {
    bool composer = false;
    bool thread_composer = false;
    bool edit_input = false;
    bool rename_input = false;
};

// What a channel's context menu or a swipe asks for.
enum class ChannelActionKind : uint8_t { Rename, Delete, MoveUp, MoveDown, ArchiveToggle };

// The view state of the window: selection, editing, transient surfaces, geometry.
struct ViewState {
    // Selection and navigation.
    std::string selected_workspace;
    std::string return_workspace;  // the workspace the inbox's back button returns to
    std::string selected_channel;
    bool inbox_open = false;
    std::optional<std::string> open_thread;  // root message id
    bool thread_focus = false;
    std::optional<std::string> reveal_message;
    std::optional<std::string> selected_person;
    std::optional<std::string> focused_message;

    // Editing and drafts.
    InputField composer{15};
    InputField thread_composer{15};
    InputField edit_input{15};
    InputField rename_input{13};
    std::string composer_draft;
    std::string thread_draft;
    std::optional<std::string> editing_message;
    std::optional<std::string> rename_target;
    RenameKind rename_kind = RenameKind::Channel;
    std::optional<std::string> composer_override;  // forced by a screenshot scenario

    // Transient surfaces.
    std::optional<OpenMenu> context_menu;
    bool emoji_picker_open = false;
    std::optional<std::string> emoji_picker_target;
    orvu_ui::Point emoji_picker_anchor;
    std::optional<std::string> history_popup_target;
    orvu_ui::Point history_popup_anchor;
    bool attachment_tray_open = false;
    std::optional<std::string> status_notice;
    // The notice tells of work under way ("Loading attachments…"); otherwise it reports a
    // failure or a refusal and is drawn as an error.
    bool status_notice_progress = false;
    std::vector<AttachmentCandidate> attachment_candidates;
    std::optional<uint64_t> attachment_listing_pending;  // request id of a listing in flight
    uint64_t listing_counter = 0;                        // next listing request id
    std::optional<PendingImport> pending_import;
    uint64_t import_counter = 0;  // next import request id
    // Files dropped while an import runs, each with its conversation: imported in turn.
    std::vector<std::pair<std::string, std::string>> queued_drops;

    // Geometry and scrolling.
    orvu_ui::Rect bounds;
    double ui_scale = 1;
    bool narrow = false;
    bool medium = false;
    Pane nav_pane = Pane::navigation();
    Pane details_pane = Pane::details();
    bool panes_animating = false;
    orvu_ui::Point pointer;
    ScrollState scroll;
    double sidebar_scroll = 0;   // how far the sidebar's rows are scrolled up
    double composer_scroll = 0;  // how far a draft taller than its composer is scrolled up
    double thread_composer_scroll = 0;
    orvu_ui::Rect sidebar_area;  // where the last paint drew the sidebar (empty when hidden)
    // The message rows the last paint drew: the one under the pointer shows its actions.
    std::vector<std::pair<orvu_ui::Rect, std::string>> message_rows;
    std::vector<HitRegion> hit_regions;
    std::optional<size_t> synthetic_focus;
    ChannelPress channel_press;
    // A channel row let go short of deleting, springing back to its place.
    struct SwipeSpring {
        std::string channel;
        double from = 0;
        orvu_ui::Instant released{};
    };
    std::optional<SwipeSpring> swipe_spring;
    std::optional<HitTag> hovered_control;  // the call control under the pointer
    PaintedInputs painted;                  // which text inputs the last paint showed

    // The command palette (Control+K or the header's button).
    PaletteState palette;

    // Calls.
    LocalCallState call;
};

// The application object and root widget: it owns the view state and, each frame, a
// snapshot of the workspace document.
class ChatApp : public orvu_ui::Widget {
  public:
    ~ChatApp() override;

    // The state both the window and the screenshot mode start from: the demo identity and
    // the demo selection.
    [[nodiscard]] static std::unique_ptr<ChatApp> create_base();

    // The window's application object: the resolved local identity, an empty selection,
    // and the live flag that makes sync seed a fresh document for the local user.
    [[nodiscard]] static std::unique_ptr<ChatApp> create_live(const StartupEnv& env);

    // --- Widget ---
    void sync(orvu_ui::SyncContext& context) override;
    orvu::Result<void> build_layout(const orvu_ui::LayoutContext& context) override;
    void apply_layout(orvu_ui::Rect rect) override;
    void draw(orvu_ui::PaintContext& context) override;
    void draw_floating_surfaces(orvu_ui::PaintContext& context) override;
    [[nodiscard]] bool needs_animation_frame() const override;
    [[nodiscard]] std::optional<orvu_ui::Instant> wake_at() const override;
    [[nodiscard]] bool tooltip_visible() const { return m_tooltips.visible().has_value(); }
    // How far a channel row is drawn to the left of its place now: following a swipe, or
    // springing back after one.
    [[nodiscard]] double swipe_offset(std::string_view channel, orvu_ui::Instant now) const;
    // Routes one input event (keys, text, pointer, wheel) to the inputs, the popups and the
    // hit regions of the last paint; answers whether it was used.
    bool handle_event(const orvu_ui::Event& event, const orvu_ui::EventContext& context) override;
    // Navigation and file import (chat operations) and the call resource's commands.
    orvu_ui::OperationOutcome perform_operation(const orvu_actions::EncodedAction& encoded) override;

    // --- Resources ---
    // The resource tree over the current document, for the local person.
    [[nodiscard]] std::vector<orvu_actions::Resource> resource_roots();
    [[nodiscard]] std::optional<orvu_actions::Resource> resolve_resource(std::string_view address);
    [[nodiscard]] std::optional<orvu_actions::Resource> resolve_open_only(std::string_view address);
    // Runs what an action of the tree produced: a chat action is dispatched with its context,
    // anything else is performed here. Answers the error text of a refusal or failure.
    std::optional<std::string> run_encoded(const orvu_actions::EncodedAction& encoded);
    // The one entry point of call commands (join, leave, mute, deafen, audio only).
    orvu_ui::OperationOutcome run_call_command(const orvu::chat::ChatAction& command);
    // The command palette: opening resets it; filtering ranks the actions in view and the
    // search results for the field's text; running performs the entry at an index.
    void open_palette();
    void close_palette();
    void palette_filter();
    void palette_run(size_t index);
    // Where attachments may be imported from (ORVU_CHAT_ATTACH_DIR, "/var/workspace" by default).
    [[nodiscard]] const std::filesystem::path& attachment_dir() const { return m_attachment_dir; }
    // The attachment tray and imports: opening the tray starts a listing; an import reads a
    // file on a worker and, once stored, sends it as a message; the sync step collects the
    // workers' results. start_import answers whether the import was accepted.
    void open_attachment_tray();
    bool start_import(std::string_view channel, std::string_view path);
    // A file dropped on the window: attached to the conversation under the pointer (a
    // sidebar row) or else the open one. The person chose it, so it may lie anywhere; it is
    // still opened without following a link in its last step.
    bool drop_file(std::string_view path);
    // "Save attachment…": a stored attachment the person may see is copied, on a worker,
    // into the download directory under a name no file has yet.
    [[nodiscard]] bool can_save_attachment(std::string_view message) const;
    void save_attachment(std::string_view message);
    [[nodiscard]] const std::optional<std::filesystem::path>& download_dir() const { return m_download_dir; }
    void collect_attachment_results();
    // Waits for every running attachment worker (tests).
    void wait_attachment_workers() { m_attachment_workers.wait_idle(); }

    // --- Input and commands ---
    // The click handler of every hit target; the same path serves keyboard activation.
    // Clears the reveal and the selected person, closes the context menu, and refreshes.
    void click(const HitTarget& target);
    // Sends the active composer's draft; the draft stays unless the message was stored.
    void send();
    void start_edit(std::string_view message);
    void save_edit();
    void cancel_edit();
    void insert_emoji(std::string_view emoji);
    // `known_name` names an item just created, which the snapshot may not hold yet.
    void start_rename(std::string_view id, RenameKind kind, std::optional<std::string> known_name = {});
    void commit_rename();
    void cancel_rename();
    void toggle_reaction(std::string_view message, std::string_view emoji);
    void channel_action(std::string_view channel, ChannelActionKind kind);
    // Runs command `command` of the context-menu table on a subject.
    void run_menu_command(OpenMenu::Subject subject, const std::string& id, int command);

    // The labelled hit regions of the last paint in paint order, one per node: what Tab
    // walks and the focus outline marks.
    [[nodiscard]] std::vector<const HitRegion*> focus_nodes() const;
    // Channels of the selected workspace that are not archived, by position: the order a
    // swipe's index refers to.
    [[nodiscard]] std::vector<const orvu::chat::Channel*> gesture_channel_order() const;

    // --- Calls ---
    // Runs a call command (pointer, keyboard, menus and the resource tree all come here).
    void call_command(calls::CallCommand command);
    // Joins the voice channel's call (a switch when in another call).
    void join_call(std::string_view channel);
    [[nodiscard]] calls::CallSession& calls() { return *m_calls; }
    // The floating call card's side of the floating-surface host.
    [[nodiscard]] std::optional<CallSurfaceState::SurfaceRequest> take_surface_request();
    [[nodiscard]] std::vector<orvu_ui::FloatingSurface> floating_surfaces() const;
    [[nodiscard]] std::optional<std::string> current_surface_id() const;
    void store_host_area(orvu_ui::Rect area);
    void floating_host_event(const orvu_ui::FloatingHostEvent& event);
    // Screenshots: stages the floating card after layout ("floating-call…" scenarios).
    void stage_floating_scenario(std::string_view name);
    [[nodiscard]] orvu_ui::Rect call_video_rect() const;
    [[nodiscard]] orvu_ui::Rect call_card_rect() const;
    [[nodiscard]] const CallSurfaceState& call_surfaces() const { return m_call_surfaces; }
    [[nodiscard]] const calls::CallSession& calls() const { return *m_calls; }
    // The call's presentation changed: lay the window out again.
    void request_relayout() { m_relayout_requested = true; }

    // Writes every draft still waiting for its debounce interval (before closing).
    void flush_drafts();
    // Set by Control+Q and Control+W after the drafts were written; the window asks it.
    [[nodiscard]] bool close_requested() const { return m_close_requested; }

    // Paints after adopting the host's permission and presence: the permission context
    // replaces the current one; a presence actor id or display name that is not blank and
    // differs from the local identity's is adopted (the old id becomes an alias).
    void draw_with_contexts(orvu_ui::PaintContext& context, const orvu_ui::PermissionContext& permission,
                            const orvu_ui::PresenceCtx& presence);

    // Answers whether a relayout was asked for since the last call, and clears the flag.
    [[nodiscard]] bool take_relayout_request() { return std::exchange(m_relayout_requested, false); }

    // Opens the context menu of a subject at a point (logical pixels), as a secondary press
    // does, replacing any open one; kept inside the window once it has a size.
    void open_context_menu(OpenMenu::Subject subject, std::string id, orvu_ui::Point at);
    // The Dismiss target: closes the first open one of the attachment tray, the emoji picker,
    // the edit history, the narrow-mode navigation drawer and the medium-mode details pane.
    // A dismissed details pane that holds a thread closes the thread and its composer focus.
    void dismiss();

    // Re-reads the snapshot from the document and repairs what depends on it.
    void refresh();
    // The focus rule: exactly one input (or none) holds text focus.
    void apply_focus_rule();

    // The accessible label of a target (and its tooltip text); none for unlabelled ones.
    [[nodiscard]] std::optional<std::string> accessible_label(const HitTarget& target) const;

    [[nodiscard]] bool is_live() const { return m_live; }
    [[nodiscard]] const LocalIdentity& identity() const { return m_identity; }
    [[nodiscard]] const std::vector<std::string>& identity_aliases() const { return m_identity_aliases; }
    [[nodiscard]] const std::optional<std::filesystem::path>& data_dir() const { return m_data_dir; }
    // The workspace's sync with peers and servers (live sessions with a data directory).
    [[nodiscard]] SyncHost* sync_host() { return m_sync.get(); }
    [[nodiscard]] const Snapshot& snapshot() const { return m_snapshot; }
    // Every channel's messages, for the search catalog; read from the document when first
    // asked for after a refresh that read a changed document.
    [[nodiscard]] const orvu::chat::MessageLists& inbox_messages();
    [[nodiscard]] ViewState& view() { return m_view; }
    [[nodiscard]] const ViewState& view() const { return m_view; }
    [[nodiscard]] const std::vector<HitRegion>& hit_regions() const { return m_view.hit_regions; }
    [[nodiscard]] orvu_ui::ImageStore& image_store() { return *m_images; }
    [[nodiscard]] const orvu_ui::PermissionContext& permission() const { return m_permission; }
    void set_permission(const orvu_ui::PermissionContext& permission) { m_permission = permission; }

    // Screenshot scenarios that start from the small home seed.
    void set_seed_home_only(bool home_only) { m_seed_home_only = home_only; }
    // The "now" of day labels: the real clock in the window, the reference time in shots.
    [[nodiscard]] int64_t now_seconds() const;

    // The document the app reads: the one the toolkit handed to the last sync, or the
    // app's own in screenshot mode and tests.
    [[nodiscard]] automerge::Document* document() const { return m_document; }

    // Dispatches a chat action through the host with its context; failures are logged and
    // otherwise ignored. Answers whether it was applied.
    bool dispatch(orvu::chat::ChatAction action);

    // Convenience for the selected channel's record.
    [[nodiscard]] const orvu::chat::Channel* find_channel(std::string_view id) const;
    [[nodiscard]] const orvu::chat::Workspace* find_workspace(std::string_view id) const;
    [[nodiscard]] const orvu::chat::Category* find_category(std::string_view id) const;
    [[nodiscard]] const orvu::chat::Message* find_message(std::string_view id) const;
    [[nodiscard]] const orvu::chat::Person* find_person(std::string_view id) const;
    // Channels of the workspace in sidebar order: uncategorised first, then by category.
    [[nodiscard]] std::vector<const orvu::chat::Channel*> sidebar_channels(std::string_view workspace) const;
    [[nodiscard]] uint64_t total_unread() const;
    [[nodiscard]] bool can_write() const;

  private:
    ChatApp();

    void seed_document(automerge::Document& doc);
    void reload_snapshot(automerge::Document& doc);
    void mark_read();
    void update_layout_mode(double scale, orvu_ui::Instant now);

    // Input routing, one file per concern.
    bool route_key(const orvu_ui::KeyEvent& key, const orvu_ui::EventContext& context);
    bool route_text(const orvu_ui::Event& event, const orvu_ui::EventContext& context);
    bool route_pointer(const orvu_ui::PointerEvent& pointer, const orvu_ui::EventContext& context);
    bool route_wheel(const orvu_ui::WheelEvent& wheel, const orvu_ui::EventContext& context);
    bool route_to_context_menu(const orvu_ui::Event& event, const orvu_ui::EventContext& context,
                               bool& handled);
    bool press_primary(const orvu_ui::PointerEvent& pointer, const orvu_ui::EventContext& context);
    bool release_primary(const orvu_ui::PointerEvent& pointer, const orvu_ui::EventContext& context);
    bool move_pointer(const orvu_ui::PointerEvent& pointer, const orvu_ui::EventContext& context);
    bool tab_focus(bool backwards);
    bool route_to_palette(const orvu_ui::Event& event, const orvu_ui::EventContext& context);
    void palette_sources();
    void palette_actions_elsewhere(std::string_view query,
                                   std::vector<std::pair<uint32_t, PaletteEntry>>& out);
    void palette_move(int step);
    void palette_submit_prompt();
    // Gives an event to the active composer, then sends on submit or stores the draft.
    bool type_into_composer(const orvu_ui::Event& event, const orvu_ui::EventContext& context);
    bool composer_accepts_keys() const;
    [[nodiscard]] InputField& active_composer();
    [[nodiscard]] bool thread_composer_active() const;
    [[nodiscard]] std::string active_draft_key() const;
    // Stores a composer's text as its draft, at most once per debounce interval.
    void store_draft(const std::string& key, const std::string& text, orvu_ui::Instant now);
    void edit_last_own_message();
    void thread_reset();
    void end_stale_editing();
    void close_on_request();
    [[nodiscard]] std::string new_id(std::string_view prefix) const;
    [[nodiscard]] orvu::chat::TreeSource tree_source();

    // Painting, one file per view part.
    void paint(orvu_ui::PaintContext& context);
    void draw_header(PaintFrame& f);
    void draw_navigation_pane(PaintFrame& f);
    void draw_rail(PaintFrame& f, orvu_ui::Rect rail);
    void draw_sidebar(PaintFrame& f, orvu_ui::Rect sidebar);
    void draw_sidebar_inbox(PaintFrame& f, orvu_ui::Rect area, double top);
    double draw_sidebar_workspace(PaintFrame& f, orvu_ui::Rect area, double top);
    void draw_identity_bar(PaintFrame& f, orvu_ui::Rect bar);
    void draw_message_column(PaintFrame& f);
    void draw_composer(PaintFrame& f, orvu_ui::Rect rect, InputField& input, ComposerSide side);
    // Lays out (and with `paint`, paints) one row of the list; answers its height.
    double message_row(PaintFrame& f, const orvu::chat::Message& m, bool first, double top, double left,
                       const RowColumns& col, const ThreadSummaries& threads, bool paint);
    // One message of the thread view; answers its height.
    double thread_message(PaintFrame& f, const orvu::chat::Message& m, double top, double x0,
                          const RowColumns& col, bool paint);
    void draw_details_pane(PaintFrame& f);
    void draw_thread_view(PaintFrame& f, orvu_ui::Rect pane);
    void draw_people_view(PaintFrame& f, orvu_ui::Rect pane);
    void draw_emoji_picker(PaintFrame& f);
    void draw_edit_history(PaintFrame& f);
    void draw_attachment_tray(PaintFrame& f);
    void draw_context_menu(PaintFrame& f);
    void draw_focus_outline(PaintFrame& f);
    void draw_palette(PaintFrame& f);
    // Call surfaces (draw_call_overlay.cpp, draw_call_card.cpp).
    [[nodiscard]] const std::vector<orvu::chat::VoiceParticipant>& call_participants() const;
    [[nodiscard]] std::string call_title() const;
    void paint_call_button(PaintFrame& f, const BarButton& b);
    void paint_name_chip(PaintFrame& f, orvu_ui::Rect r, std::string_view name, bool muted);
    [[nodiscard]] double stack_top(const PaintFrame& f, orvu_ui::Rect r, double radius, double text_h) const;
    void paint_camera_off(PaintFrame& f, orvu_ui::Rect r, double corner);
    void paint_participant_tile(PaintFrame& f, orvu_ui::Rect r, const CallRosterRow& row);
    void paint_featured_tile(PaintFrame& f, orvu_ui::Rect r, const std::string& presenter);
    void refresh_overlay_metrics(PaintFrame& f);
    [[nodiscard]] ControlBar overlay_control_bar(orvu_ui::Rect window, const orvu_ui::Spacing& space) const;
    void draw_call_overlay(PaintFrame& f);
    void draw_call_surfaces(PaintFrame& f);
    void draw_call_card(PaintFrame& f);
    [[nodiscard]] orvu_ui::Rect call_host_area() const;
    [[nodiscard]] double roster_openness() const;
    void update_roster_transition(orvu_ui::Instant now, const orvu_ui::Theme& theme);
    bool press_call_drag(orvu_ui::Point pointer);
    bool move_call_drag(orvu_ui::Point pointer);
    void release_call_drag();

    LocalIdentity m_identity;
    std::vector<std::string> m_identity_aliases;  // earlier ids of the local user
    bool m_live = false;
    bool m_seed_home_only = false;
    bool m_demo_attachments_seeded = false;
    bool m_call_state_changed = false;
    bool m_relayout_requested = false;
    CallSurfaceState m_call_surfaces;
    bool m_inbox_stale = true;
    std::optional<std::filesystem::path> m_data_dir;
    std::unique_ptr<SyncHost> m_sync;
    std::filesystem::path m_attachment_dir = "/var/workspace";
    orvu::chat::AttachmentWorkers m_attachment_workers;
    std::optional<std::filesystem::path> m_download_dir;
    bool start_import_in(std::string_view channel, std::string_view dir, std::string_view path);
    void collect_import();

    Snapshot m_snapshot;
    // Each channel's messages as last read: a refresh re-reads only the lists that changed.
    orvu::chat::ChannelCache m_channel_cache;
    // What the palette searches, brought up to date from the changed channels.
    orvu::chat::SearchIndex m_search_index;
    ViewState m_view;

    // The document of the last sync and who dispatches against it. In screenshot mode and
    // tests the app owns both.
    automerge::Document* m_document = nullptr;
    orvu_ui::ActionHost* m_actions = nullptr;
    std::unique_ptr<automerge::Document> m_own_document;
    std::unique_ptr<orvu_actions::ActionRegistry> m_own_registry;
    std::unique_ptr<orvu_ui::ActionHost> m_own_actions;

    // What the last snapshot was read from; an unchanged key means an identical snapshot.
    struct SnapshotKey {
        std::vector<automerge::ChangeHash> heads;
        size_t pending_ops = 0;
        std::string selected_workspace;
        std::string selected_channel;
        std::string local_id;
        std::vector<std::string> aliases;
        bool operator==(const SnapshotKey&) const = default;
    };
    std::optional<SnapshotKey> m_snapshot_key;
    uint64_t m_snapshot_generation = 0;  // moves on with every snapshot read
    struct RowHeightKey {
        uint64_t generation = 0;
        double column_width = 0;
        double scale = 1;
        uint64_t text_revision = 0;
        bool editing = false;
        bool can_read = true;  // locked attachment cards are shorter
        bool operator==(const RowHeightKey&) const = default;
    };
    std::optional<RowHeightKey> m_row_heights_key;
    std::vector<double> m_row_heights;  // by index into the snapshot's messages
    const void* m_snapshot_document = nullptr;

    orvu_ui::PermissionContext m_permission = orvu_ui::PermissionContext::permissive();
    std::unique_ptr<orvu_ui::ImageStore> m_images;
    orvu_ui::TooltipHost m_tooltips;
    std::map<std::string, std::string, std::less<>> m_peer_names;  // presence peers, for the call surfaces
    std::map<std::string, orvu_ui::Color, std::less<>> m_peer_colors;
    orvu_ui::Instant m_last_paint{};
    DraftWriter m_drafts;
    bool m_close_requested = false;
    bool m_swallow_space_text = false;  // a space bar press activated a control

    // The call machinery and what it sees of the app; built with the app, so the loopback
    // transport is there from the start.
    class CallHostAdapter;
    std::unique_ptr<CallHostAdapter> m_call_host;
    std::unique_ptr<calls::CallSession> m_calls;
};

// Registers the "chat.action" kind: decodes a ChatAction and applies it to the document.
orvu_actions::Result<void> register_chat_actions(orvu_actions::ActionRegistry& registry);

}  // namespace chat

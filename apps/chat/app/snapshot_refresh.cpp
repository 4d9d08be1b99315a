// The per-frame sync step and the snapshot refresh.

#include <orvu_ui/action_host.hpp>

#include <algorithm>
#include <cstdio>

#include "apps/chat/app/call_hooks.hpp"
#include "apps/chat/app/chat_app.hpp"
#include "apps/chat/doc/record_readers.hpp"
#include "apps/chat/doc/record_writers.hpp"
#include "apps/chat/doc/seeds.hpp"
#include "apps/chat/sync/sync_host.hpp"

namespace chat {

namespace oc = orvu::chat;

void ChatApp::seed_document(automerge::Document& doc) {
    oc::Person local{m_identity.id,        m_identity.name,          m_identity.initials,
                     m_identity.color_idx, oc::PersonStatus::Online, false};
    if (m_live) {
        // A joined workspace on its way: anything written now would start a second one.
        if (m_sync && m_sync->waiting_for_workspace() && !oc::is_seeded(doc)) return;
        if (!oc::is_seeded(doc)) (void)oc::seed_home(doc, local);
        (void)oc::upsert_person(doc, local.id, local.name, local.initials, local.color_idx,
                                oc::PersonStatus::Online);
    } else if (m_seed_home_only) {
        (void)oc::seed_home(doc, local);
    } else {
        (void)oc::seed_demo(doc);
    }
    if (!m_demo_attachments_seeded) {
        oc::migrate_demo_attachments(doc);
        m_demo_attachments_seeded = true;
    }
    if (doc.pending_ops() > 0) doc.commit(automerge::CommitOptions{"Seed workspace", std::nullopt});
}

void ChatApp::sync(orvu_ui::SyncContext& context) {
    if (context.document) {
        m_document = context.document;
        m_actions = context.actions;
    } else if (!m_own_document) {
        // Screenshot mode and tests: the app keeps its own document and dispatches to it.
        m_own_document = std::make_unique<automerge::Document>();
        m_own_registry = std::make_unique<orvu_actions::ActionRegistry>();
        (void)register_chat_actions(*m_own_registry);
        m_own_actions = std::make_unique<orvu_ui::ActionHost>(
            *m_own_registry, *m_own_document,
            orvu_actions::ActionContext{"so.orvu.chat", "Orvu Chat", "", "", ""});
        m_own_actions->on_operation = [this](const orvu_actions::EncodedAction& operation) {
            return perform_operation(operation);
        };
    }
    if (!context.document) {
        m_document = m_own_document.get();
        m_actions = m_own_actions.get();
    }
    automerge::Document& doc = *m_document;

    m_drafts.flush_due(doc, context.now);
    if (m_sync && context.document) {
        m_sync->tick(doc, oc::is_seeded(doc));
        // Also on stderr: a refused invitation or a peer's refused changes matter to
        // whoever reads the log, not only to whoever sees the notice.
        for (auto& notice : m_sync->take_notices()) {
            std::fprintf(stderr, "orvu-chat: sync: %s\n", notice.c_str());
            m_view.status_notice = std::move(notice);
        }
    }
    take_call_handoffs(*this);
    seed_document(doc);
    if (m_call_state_changed) {
        apply_call_state(*this);
        m_call_state_changed = false;
        m_relayout_requested = true;
    }
    refresh();
    collect_attachment_results();
    ViewState& v = m_view;
    if (!find_workspace(v.selected_workspace) && !m_snapshot.workspaces.empty()) {
        v.selected_workspace = m_snapshot.workspaces.front().id;
        v.return_workspace = v.selected_workspace;
        v.selected_channel.clear();
        refresh();
    }
    if (v.open_thread && !find_message(*v.open_thread)) {
        v.open_thread.reset();
        v.thread_focus = false;
    }
    mark_read();
    // An open palette follows the document: its list is ranked again, the highlight kept.
    if (v.palette.open && !v.palette.prompting && v.palette.filtered_generation != m_snapshot_generation) {
        size_t highlighted = v.palette.highlighted;
        palette_filter();
        palette_move(static_cast<int>(highlighted));
    }
    if (v.call.in_call) call_upkeep(*this);
}

void ChatApp::reload_snapshot(automerge::Document& doc) {
    ViewState& v = m_view;
    Snapshot& s = m_snapshot;
    ++m_snapshot_generation;
    s.workspaces = oc::read_workspaces(doc);
    s.channels = oc::read_channels(doc);
    s.categories = oc::read_categories(doc);
    if (!find_workspace(v.return_workspace)) {
        if (find_workspace(v.selected_workspace))
            v.return_workspace = v.selected_workspace;
        else if (!s.workspaces.empty())
            v.return_workspace = s.workspaces.front().id;
    }
    const auto* selected = find_channel(v.selected_channel);
    if (!selected || selected->workspace != v.selected_workspace) {
        auto in_sidebar = sidebar_channels(v.selected_workspace);
        // Prefer a conversation that is not archived; fall back to the first row.
        auto live = std::find_if(in_sidebar.begin(), in_sidebar.end(), [](auto* c) { return !c->archived; });
        if (live != in_sidebar.end())
            v.selected_channel = (*live)->id;
        else if (!in_sidebar.empty())
            v.selected_channel = in_sidebar.front()->id;
    }
    m_channel_cache.forget_missing(doc);
    oc::fill_unread_counts(m_channel_cache, doc, s.channels, m_identity.id);
    for (auto& c : s.channels)
        if (c.id == v.selected_channel) c.unread = 0;
    s.messages = m_channel_cache.messages(doc, v.selected_channel)->messages;
    // Only the search catalog reads the inbox list, so it is read when asked for.
    s.inbox_messages.clear();
    m_inbox_stale = true;
    s.all_people = oc::read_people(doc);
    s.voice_rosters = oc::voice_rosters(doc, s.channels, v.selected_workspace);
    oc::Person local{m_identity.id,        m_identity.name,          m_identity.initials,
                     m_identity.color_idx, oc::PersonStatus::Online, false};
    s.people = oc::participants(m_channel_cache, doc, s.channels, v.selected_workspace, local,
                                m_identity_aliases, s.voice_rosters);
}

void ChatApp::refresh() {
    if (!m_document) return;
    automerge::Document& doc = *m_document;
    ViewState& v = m_view;

    // An identical document and identical inputs give an identical snapshot: skip the reads.
    SnapshotKey key{doc.heads(),        doc.pending_ops(), v.selected_workspace,
                    v.selected_channel, m_identity.id,     m_identity_aliases};
    if (!(m_snapshot_key && *m_snapshot_key == key && m_snapshot_document == &doc)) {
        reload_snapshot(doc);
        // The reload may have chosen a channel; key the snapshot by what it was read for.
        key.selected_channel = v.selected_channel;
        m_snapshot_key = std::move(key);
        m_snapshot_document = &doc;
    }

    end_stale_editing();
    const auto* channel = find_channel(v.selected_channel);
    // Text typed within the last debounce interval is newer than the document's draft.
    const std::string* waiting = m_drafts.waiting(v.selected_channel);
    v.composer_draft = waiting ? *waiting : oc::read_draft(doc, v.selected_channel);
    // Only a draft that differs (changed elsewhere, or another channel) replaces the text,
    // so typing, the selection and composition survive every frame.
    if (v.composer.text() != v.composer_draft) v.composer.set_text(v.composer_draft, true);
    v.composer.set_placeholder("Message #" + (channel ? channel->name : std::string()));

    if (v.open_thread) {
        std::string reply_key = oc::thread_draft_key(v.selected_channel, *v.open_thread);
        const std::string* waiting_reply = m_drafts.waiting(reply_key);
        v.thread_draft = waiting_reply ? *waiting_reply : oc::read_draft(doc, reply_key);
    } else {
        v.thread_draft.clear();
    }
    if (v.thread_composer.text() != v.thread_draft) v.thread_composer.set_text(v.thread_draft, true);
    v.thread_composer.set_placeholder("Reply…");

    if (v.composer_override) {
        v.composer.set_text(*v.composer_override);
        v.composer_draft = *v.composer_override;
    }
    apply_focus_rule();
}

void ChatApp::end_stale_editing() {
    ViewState& v = m_view;
    // An edit belongs to a message of the shown conversation; another conversation (or the
    // message gone) ends it.
    if (v.editing_message && !find_message(*v.editing_message)) {
        v.editing_message.reset();
        v.edit_input.clear();
    }
    // A rename lives in the sidebar of the selected workspace.
    if (v.rename_target) {
        bool shown = false;
        if (!v.inbox_open) {
            if (v.rename_kind == RenameKind::Channel) {
                const auto* c = find_channel(*v.rename_target);
                shown = c && c->workspace == v.selected_workspace;
            } else {
                const auto* c = find_category(*v.rename_target);
                shown = c && c->workspace == v.selected_workspace;
            }
        }
        if (!shown) {
            v.rename_target.reset();
            v.rename_input.clear();
        }
    }
}

const oc::MessageLists& ChatApp::inbox_messages() {
    if (m_inbox_stale && m_document) {
        m_snapshot.inbox_messages = oc::inbox_messages(m_channel_cache, *m_document, m_snapshot.channels);
        m_inbox_stale = false;
    }
    return m_snapshot.inbox_messages;
}

void ChatApp::mark_read() {
    ViewState& v = m_view;
    if (v.selected_channel.empty() || !v.scroll.stick_to_bottom || !m_document) return;
    // A refused write would fail again every frame.
    if (!can_write()) return;
    // The snapshot holds the selected channel's list as the document has it now.
    int64_t latest = std::count_if(m_snapshot.messages.begin(), m_snapshot.messages.end(),
                                   [](const oc::Message& m) { return !m.parent; });
    int64_t read = oc::read_position(*m_document, v.selected_channel, m_identity.id);
    if (latest <= read) return;
    dispatch(oc::ChatAction{oc::ChatAction::MarkRead{v.selected_channel, m_identity.id, latest}});
    for (auto& c : m_snapshot.channels)
        if (c.id == v.selected_channel) c.unread = 0;
}

}  // namespace chat

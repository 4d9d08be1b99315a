// Operations: navigation and file import requested through the action framework (search
// results, menus, assistive clients, the palette), and the resource tree over the current
// document. Every check comes before any change, so a failed operation changes nothing.

#include <orvu_ui/action_host.hpp>

#include <algorithm>
#include <filesystem>

#include "apps/chat/actions/chat_operation.hpp"
#include "apps/chat/app/chat_app.hpp"

namespace chat {

namespace oc = orvu::chat;
using orvu_actions::EncodedAction;
using orvu_actions::OperationType;
using orvu_ui::OperationOutcome;

namespace {

// Whether `path` lies inside `dir`, compared after resolving both as far as they exist, so
// neither ".." nor a symbolic link leads out.
bool lies_inside(const std::filesystem::path& path, const std::filesystem::path& dir) {
    std::error_code error;
    // weakly_canonical follows links through the part that exists and normalises the rest
    // lexically, so a path not yet created is still compared.
    auto resolved = std::filesystem::weakly_canonical(path, error);
    if (error) return false;
    auto base = std::filesystem::weakly_canonical(dir, error);
    if (error) return false;
    auto rel = resolved.lexically_relative(base);
    // With dir /a, the path /a/b/../../c resolves to /c, relative ../c, and is rejected; /a itself
    // gives "." and is rejected too, so only paths strictly inside pass.
    return !rel.empty() && *rel.begin() != ".." && rel != ".";
}

}  // namespace

oc::TreeSource ChatApp::tree_source() {
    oc::TreeSource source;
    source.doc = m_document;
    source.cache = &m_channel_cache;
    source.local_id = m_identity.id;
    // Encoders may run long after the tree was built: they capture the clock, not the app.
    if (m_live)
        source.now = [] { return clock_now_seconds(); };
    else
        source.now = [] { return reference_time; };
    return source;
}

// Each call builds a fresh source, so resolution sees the current document and identity.
std::vector<orvu_actions::Resource> ChatApp::resource_roots() {
    return oc::resource_roots(tree_source());
}

std::optional<orvu_actions::Resource> ChatApp::resolve_resource(std::string_view address) {
    return oc::resolve_resource(tree_source(), address);
}

std::optional<orvu_actions::Resource> ChatApp::resolve_open_only(std::string_view address) {
    return oc::resolve_open_only(tree_source(), address);
}

// Returns nullopt on success, else a message for the user. Chat actions are dispatched directly
// after the write check; everything else goes through perform_operation.
std::optional<std::string> ChatApp::run_encoded(const EncodedAction& encoded) {
    if (encoded.kind == "chat.action") {
        auto action = oc::decode_chat_action(encoded.json);
        if (action.is_error()) return action.error().message;
        if (!can_write()) return "You can only read this workspace.";
        if (!dispatch(action.release_value())) return "The change could not be made.";
        // The view is refreshed only after a change succeeded.
        refresh();
        return std::nullopt;
    }
    OperationOutcome outcome = perform_operation(encoded);
    switch (outcome.kind) {
        case OperationOutcome::Kind::Done:
            refresh();
            return std::nullopt;
        case OperationOutcome::Kind::Failed:
            return outcome.error;
        case OperationOutcome::Kind::NotHandled:
            break;
    }
    // Every encoded action that no handler takes still gets a message.
    return "This action cannot run here.";
}

OperationOutcome ChatApp::perform_operation(const EncodedAction& encoded) {
    // Call commands share the chat action decoder but run through run_call_command.
    if (encoded.kind == oc::call_command_kind) {
        auto command = oc::decode_chat_action(encoded.json);
        if (command.is_error()) return OperationOutcome::failed(command.error().message);
        return run_call_command(command.value());
    }
    auto decoded = oc::decode_chat_operation(encoded);
    if (decoded.is_error()) return OperationOutcome::failed(decoded.error().message);
    // A successful decode with no operation is some other kind of action, left for run_encoded to
    // refuse.
    if (!decoded.value()) return OperationOutcome::not_handled();
    const oc::ChatOperation& operation = *decoded.value();
    ViewState& v = m_view;
    const Snapshot& s = m_snapshot;
    // Matches both workspace and id, as the operation names both.
    auto channel_in = [&](std::string_view workspace, std::string_view id) -> const oc::Channel* {
        for (const auto& c : s.channels)
            if (c.id == id && c.workspace == workspace) return &c;
        return nullptr;
    };

    // Five checks come before start_import, the only step here that changes anything.
    if (const auto* import = std::get_if<oc::ChatOperation::ImportAttachment>(&operation.variant)) {
        if (encoded.operation_type != OperationType::Effect)
            return OperationOutcome::failed("attachment import requires an Effect operation");
        if (import->path.empty()) return OperationOutcome::failed("attachment path is empty");
        std::filesystem::path path(import->path);
        if (!path.is_absolute()) return OperationOutcome::failed("attachment path must be absolute");
        if (!lies_inside(path, m_attachment_dir))
            return OperationOutcome::failed("attachment path is outside the attachment directory " +
                                            m_attachment_dir.string());
        if (!find_channel(import->channel)) return OperationOutcome::failed("conversation no longer exists");
        if (!start_import(import->channel, import->path))
            return OperationOutcome::failed("attachment import was not accepted");
        return OperationOutcome::done();
    }

    // Navigation must come as a View operation; Plain ones are left unhandled rather than refused.
    if (encoded.operation_type == OperationType::Effect)
        return OperationOutcome::failed("Chat navigation requires a View operation");
    if (encoded.operation_type == OperationType::Plain) return OperationOutcome::not_handled();

    // Clears the inbox, thread, reveal and person from the previous place and returns the view to
    // following the bottom of the conversation.
    auto common_reset = [&] {
        v.inbox_open = false;
        v.open_thread.reset();
        v.reveal_message.reset();
        v.selected_person.reset();
        v.scroll.reveal_pending = false;
        v.scroll.from_bottom = 0;
        v.scroll.last_content_height = 0;
        v.thread_focus = false;
        v.scroll.stick_to_bottom = true;
    };

    return std::visit(
        [&](const auto& op) -> OperationOutcome {
            using T = std::decay_t<decltype(op)>;
            if constexpr (std::is_same_v<T, oc::ChatOperation::OpenWorkspace>) {
                if (!find_workspace(op.workspace))
                    return OperationOutcome::failed("workspace no longer exists");
                v.selected_workspace = op.workspace;
                // Opening a workspace leaves no conversation selected.
                v.selected_channel.clear();
                common_reset();
            } else if constexpr (std::is_same_v<T, oc::ChatOperation::OpenChannel>) {
                if (!channel_in(op.workspace, op.channel))
                    return OperationOutcome::failed("conversation no longer exists");
                v.selected_workspace = op.workspace;
                v.selected_channel = op.channel;
                common_reset();
            } else if constexpr (std::is_same_v<T, oc::ChatOperation::OpenCategory>) {
                auto category = std::find_if(s.categories.begin(), s.categories.end(), [&](const auto& c) {
                    return c.id == op.category && c.workspace == op.workspace;
                });
                if (category == s.categories.end())
                    return OperationOutcome::failed("category no longer exists");
                // Picks the text conversation with the lowest order in the category; voice
                // channels are skipped, ties keep the first in snapshot order, and with none the
                // selection is left empty.
                const oc::Channel* first = nullptr;
                for (const auto& c : s.channels)
                    if (c.workspace == op.workspace && c.category == op.category && !c.is_voice &&
                        (!first || c.order < first->order))
                        first = &c;
                v.selected_workspace = op.workspace;
                v.selected_channel = first ? first->id : std::string();
                common_reset();
            } else if constexpr (std::is_same_v<T, oc::ChatOperation::RevealMessage>) {
                if (!channel_in(op.workspace, op.channel))
                    return OperationOutcome::failed("conversation no longer exists");
                // Without a document the message cannot be checked, so this fails too.
                if (!m_document || !m_channel_cache.summary(*m_document, op.channel).ids.contains(op.message))
                    return OperationOutcome::failed("message no longer exists");
                v.selected_workspace = op.workspace;
                v.selected_channel = op.channel;
                v.inbox_open = false;
                // A parent makes the message a thread reply: the thread opens with focus and the
                // details pane is forced open to show it.
                v.open_thread = op.parent;
                v.reveal_message = op.message;
                v.scroll.reveal_pending = true;
                v.selected_person.reset();
                v.scroll.last_content_height = 0;
                // Scrolling stops following the bottom so the pending reveal decides the position.
                v.scroll.stick_to_bottom = false;
                v.thread_focus = v.open_thread.has_value();
                if (v.open_thread) v.details_pane.user_override = true;
            } else if constexpr (std::is_same_v<T, oc::ChatOperation::OpenPerson>) {
                // all_people decides whether the person exists; people only decides whether the
                // view must move to find them.
                bool known = std::any_of(s.all_people.begin(), s.all_people.end(),
                                         [&](const auto& p) { return p.id == op.user; });
                if (!known) return OperationOutcome::failed("person no longer exists");
                bool present = std::any_of(s.people.begin(), s.people.end(),
                                           [&](const auto& p) { return p.id == op.user; });
                if (!present && m_document) {
                    for (const auto& c : s.channels) {
                        auto list = m_channel_cache.messages(*m_document, c.id);
                        // binary_search requires each message list's people to be sorted; the
                        // first conversation naming the person is selected, and if none does the
                        // selection stays as it was.
                        if (std::binary_search(list->people.begin(), list->people.end(), op.user)) {
                            v.selected_workspace = c.workspace;
                            v.selected_channel = c.id;
                            break;
                        }
                    }
                }
                v.inbox_open = false;
                v.open_thread.reset();
                v.reveal_message.reset();
                v.scroll.reveal_pending = false;
                v.selected_person = op.user;
                v.thread_focus = false;
                // Unlike the other branches this keeps the scroll state and only forces the
                // details pane open to show the person.
                v.details_pane.user_override = true;
            } else {
                // Other operation kinds fall through to not_handled.
                return OperationOutcome::not_handled();
            }
            return OperationOutcome::done();
        },
        operation.variant);
}

}  // namespace chat

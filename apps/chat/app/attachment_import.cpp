// The attachment tray's listing and the import of a file, on the UI thread's side: starting
// workers, pairing their results with the request in flight, and sending what was stored as
// a message. Every outcome ends as the one-line status notice.

#include <filesystem>
#include <limits>

#include <blob_store.hpp>

#include "apps/chat/app/chat_app.hpp"
#include "apps/chat/attachments/attachment_display.hpp"
#include "apps/chat/attachments/file_kind.hpp"
#include "apps/chat/doc/apply_action.hpp"
#include "apps/chat/doc/message_validity.hpp"

namespace chat {

namespace oc = orvu::chat;
using oc::ChatAction;

namespace {

// The single status line. progress defaults to false, so a plain notice also clears an earlier
// in-progress mark.
void notice(ViewState& v, std::string text, bool progress = false) {
    v.status_notice = std::move(text);
    v.status_notice_progress = progress;
}

// The record a stored file is sent as. Dimensions a message may not carry make it a File.
oc::Attachment attachment_of(const oc::ImportedFile& file) {
    std::string name = oc::clean_attachment_name(file.name);
    // A video name wins before any dimensions are looked at; its record carries width and height 0
    // and the file size.
    if (oc::is_video_name(name)) return {oc::Attachment::Video{name, file.blob, 0, 0, file.size}};
    // Both sides must be positive and within max_attachment_side. An image of unknown size (0) or
    // an oversized one is sent as a File.
    bool measurable = file.width > 0 && file.height > 0 && file.width <= oc::max_attachment_side &&
                      file.height <= oc::max_attachment_side;
    if (measurable) return {oc::Attachment::Image{name, file.blob, file.width, file.height}};
    return {oc::Attachment::File{name, file.blob, file.size}};
}

}  // namespace

// Closes the other popups first. While a listing is in flight it only reopens the tray, so a
// second listing is never started.
void ChatApp::open_attachment_tray() {
    ViewState& v = m_view;
    if (!can_write()) return;
    v.context_menu.reset();
    v.emoji_picker_open = false;
    v.emoji_picker_target.reset();
    v.history_popup_target.reset();
    if (v.attachment_listing_pending) {
        notice(v, "Loading attachments…", true);
        v.attachment_tray_open = true;
        return;
    }
    // Refusing at the maximum keeps the post-increment from wrapping, so a request number is never
    // reused.
    if (v.listing_counter == std::numeric_limits<uint64_t>::max()) {
        notice(v, "Attachment picker unavailable: request counter exhausted");
        return;
    }
    uint64_t request = v.listing_counter++;
    // Cleared before starting, so entries from an earlier listing never show beside a new request.
    v.attachment_candidates.clear();
    v.attachment_tray_open = true;
    // On failure the tray stays open and empty, with no pending request.
    if (!m_attachment_workers.start_listing(request, m_attachment_dir.string())) {
        notice(v, "Attachment picker failed: the listing could not be started");
        return;
    }
    v.attachment_listing_pending = request;
    notice(v, "Loading attachments…", true);
}

bool ChatApp::start_import(std::string_view channel, std::string_view path) {
    return start_import_in(channel, m_attachment_dir.string(), path);
}

// Returns false only when writing is not allowed. Every other case is handled, with a notice,
// including a failed start. A conversation under the pointer wins over the selected one.
bool ChatApp::drop_file(std::string_view path) {
    ViewState& v = m_view;
    if (!can_write()) return false;
    std::string channel = v.selected_channel;
    if (const HitRegion* hit = hit_test(v.hit_regions, v.pointer); hit && hit->target.tag == HitTag::Channel)
        channel = hit->target.id;
    if (channel.empty() || !find_channel(channel)) {
        notice(v, "Choose a conversation before attaching a file.");
        return true;
    }
    // Drops that arrive while an import runs wait in order, up to 32; more are refused with a
    // notice.
    constexpr size_t max_queued = 32;
    if (v.pending_import) {
        if (v.queued_drops.size() >= max_queued) {
            notice(v, "Attachment import failed: too many files at once");
            return true;
        }
        v.queued_drops.emplace_back(std::move(channel), std::string(path));
        return true;
    }
    // A dropped file's own folder is passed as the base folder, not the attachment folder.
    std::string parent = std::filesystem::path(path).parent_path().string();
    (void)start_import_in(channel, parent, path);
    return true;
}

// One import at a time: returns false while pending_import is set, and the caller shows its own
// notice in that case.
bool ChatApp::start_import_in(std::string_view channel, std::string_view dir, std::string_view path) {
    ViewState& v = m_view;
    if (!can_write() || v.pending_import) return false;
    if (v.import_counter == std::numeric_limits<uint64_t>::max()) {
        notice(v, "Attachment import unavailable: request counter exhausted");
        return false;
    }
    uint64_t request = v.import_counter++;
    if (!m_attachment_workers.start_import(request, std::string(dir), std::string(path))) {
        notice(v, "Attachment import failed: the import could not be started");
        return false;
    }
    // The author is captured now, so the message goes out under the identity that started the
    // import.
    v.pending_import = PendingImport{request, std::string(channel), m_identity.id};
    notice(v, "Preparing attachment…", true);
    return true;
}

bool ChatApp::can_save_attachment(std::string_view message) const {
    const oc::Message* m = find_message(message);
    // Saving needs a blob that is a content id and that the current permission lets the person
    // view.
    return m && m->attachment && blob_store::is_content_id(m->attachment->blob()) &&
           attachment_viewable(m_permission, m->attachment->blob());
}

void ChatApp::save_attachment(std::string_view message) {
    ViewState& v = m_view;
    if (!can_save_attachment(message)) return;
    if (!m_download_dir) {
        notice(v, "The attachment could not be saved: no download folder is known");
        return;
    }
    const oc::Attachment& a = *find_message(message)->attachment;
    if (!m_attachment_workers.start_save(m_download_dir->string(), a.name(), a.blob())) {
        notice(v, "The attachment could not be saved: the copy could not be started");
        return;
    }
    notice(v, "Saving " + a.name() + "…", true);
}

// Meant to be polled. Every finished save is drained, then at most one listing and one import per
// call, and then at most one queued drop is started.
void ChatApp::collect_attachment_results() {
    ViewState& v = m_view;
    while (auto saved = m_attachment_workers.take_save()) notice(v, std::move(saved->notice));
    if (auto listing = m_attachment_workers.take_listing()) {
        // A listing for any other request is dropped silently. If the tray was closed meanwhile,
        // the result is thrown away with a cancel notice.
        if (v.attachment_listing_pending && *v.attachment_listing_pending == listing->request) {
            v.attachment_listing_pending.reset();
            if (!v.attachment_tray_open)
                notice(v, "Attachment picker cancelled");
            else if (listing->outcome.is_error())
                notice(v, "Attachment picker failed: " + listing->outcome.error().message);
            else {
                v.attachment_candidates = listing->outcome.release_value();
                v.status_notice.reset();
                v.status_notice_progress = false;
            }
        }
    }
    collect_import();
    // The next dropped file starts once the one before it has ended.
    if (!v.pending_import && !v.queued_drops.empty()) {
        // Taken first in, first out. A queued drop whose conversation has gone, or that arrives
        // after writing was lost, is dropped without a notice.
        auto [channel, path] = std::move(v.queued_drops.front());
        v.queued_drops.erase(v.queued_drops.begin());
        if (find_channel(channel) && can_write())
            (void)start_import_in(channel, std::filesystem::path(path).parent_path().string(), path);
    }
}

void ChatApp::collect_import() {
    ViewState& v = m_view;
    auto result = m_attachment_workers.take_import();
    if (!result) return;
    // A result with no pending import, or for another request, changes nothing but the notice.
    if (!v.pending_import || v.pending_import->request != result->request) {
        notice(v, "Attachment import discarded: stale result");
        return;
    }
    // The pending slot is freed before the remaining checks, so every outcome lets the next queued
    // drop start.
    PendingImport pending = std::move(*v.pending_import);
    v.pending_import.reset();
    if (result->outcome.is_error()) {
        notice(v, "Attachment import failed: " + result->outcome.error().message);
        return;
    }
    if (!can_write() || !m_document) {
        notice(v, "Attachment import cancelled: permission changed");
        return;
    }
    // "Shared" only once the message is in the document: the conversation may have gone,
    // and the message must pass the rules every send meets.
    if (!find_channel(pending.channel)) {
        notice(v, "Attachment import failed: conversation no longer exists");
        return;
    }
    // A new message with empty text and the stored file as its only content, stamped with a fresh
    // id and the current time.
    ChatAction::SendMessage message{pending.channel,
                                    new_id("m_"),
                                    pending.author,
                                    now_seconds(),
                                    "",
                                    std::nullopt,
                                    attachment_of(result->outcome.value()),
                                    {},
                                    std::nullopt};
    automerge::Document& doc = *m_document;
    // The same rules a typed send meets are checked before dispatch, so a refusal becomes a notice
    // rather than a change to the document.
    if (auto valid = oc::check_send(doc, message, m_channel_cache); valid.is_error()) {
        notice(v, "Attachment import failed: " + valid.error().message);
        return;
    }
    std::string channel_id = message.channel;
    std::string id = message.id;
    dispatch(ChatAction{std::move(message)});
    // dispatch returns nothing here, so the document is searched to confirm the message was
    // stored.
    if (!oc::find_message(doc, channel_id, id)) {
        notice(v, "Attachment import failed: the message could not be stored");
        return;
    }
    // Jumps to the bottom and sticks there, so the new message is in view.
    v.scroll.from_bottom = 0;
    v.scroll.stick_to_bottom = true;
    notice(v, "Attachment shared");
    refresh();
}

}  // namespace chat

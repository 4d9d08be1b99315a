// Attaching a file end to end inside the application: the tray's listing, the import worker,
// the result pairing and the notices, and the message that carries the stored file.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <limits>

#include <blob_store.hpp>

#include "apps/chat/actions/chat_operation.hpp"
#include "apps/chat/app/chat_app.hpp"
#include "apps/chat/app/startup_env.hpp"
#include "apps/chat/app/tests/input_harness.hpp"
#include "apps/chat/doc/record_readers.hpp"

namespace {

namespace oc = orvu::chat;
namespace fs = std::filesystem;

// Each call gives a new empty folder: the process id and a counter shared by every call keep names
// apart between processes and between harnesses in one run, and any leftover of the same name is
// removed first.
fs::path unique_dir(std::string_view tag) {
    static int serial = 0;
    auto dir = fs::temp_directory_path() / ("orvu-" + std::string(tag) + "-" + std::to_string(::getpid()) +
                                            "-" + std::to_string(serial++));
    fs::remove_all(dir);
    fs::create_directories(dir);
    return dir;
}

// Builds only the start of a PNG file: the signature, the IHDR chunk's length and type, the width
// and height in big-endian byte order, five fixed field bytes and four zero bytes in the place of
// the chunk's checksum. Example: a width of 640 becomes 00 00 02 80.
std::string png_header(uint32_t w, uint32_t h) {
    std::string b = "\x89PNG\r\n\x1a\n";
    b += std::string("\0\0\0\x0d", 4) + "IHDR";
    for (uint32_t v : {w, h})
        for (int shift = 24; shift >= 0; shift -= 8) b += static_cast<char>((v >> shift) & 0xFF);
    b += std::string("\x08\x06\0\0\0", 5) + std::string(4, '\0');
    return b;
}

// A live application over a private attachment directory and data directory, with a content
// store installed for the process.
struct Harness {
    // root is declared before dir so that it is initialised first; dir is built from it.
    fs::path root = unique_dir("attach-app");
    fs::path dir = root / "files";
    std::unique_ptr<chat::ChatApp> app;
    std::string channel;

    Harness() {
        fs::create_directories(dir);
        // The content store is set for the whole process and lives under this harness's root, and
        // the tests read stored bytes back through blob_store::store().
        blob_store::set_store(
            std::make_shared<blob_store::FsBlobStore>(root / "blobs", blob_store::Limits{}));
        chat::StartupEnv env = chat::StartupEnv::process();
        // Only three variables are answered: the attachment folder, the data folder and HOME,
        // which also places the download folder at root/home/Downloads as the saving test expects.
        env.variable = [this](std::string_view name) -> std::optional<std::string> {
            if (name == "ORVU_CHAT_ATTACH_DIR") return dir.string();
            if (name == "ORVU_CHAT_DATA") return (root / "data").string();
            if (name == "HOME") return (root / "home").string();
            return std::nullopt;
        };
        app = chat::ChatApp::create_live(env);
        // The first sync seeds the document so that channels exist; the second, after the first
        // channel is selected, reads the snapshot for it.
        sync();
        channel = app->snapshot().channels.at(0).id;
        app->view().selected_channel = channel;
        sync();
    }
    ~Harness() {
        // The app is destroyed before its folders are removed.
        app.reset();
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }
    void sync() {
        // With no document in the context, sync gives the app a document and action host of its
        // own and skips the network sync tick.
        orvu_ui::SyncContext context{orvu_ui::Instant{}, nullptr, nullptr, nullptr};
        app->sync(context);
    }
    // Lets the running workers finish, then runs one sync step.
    void settle() {
        // Results of attachment workers are collected only by a sync step, so waiting alone would
        // change nothing the test can see.
        app->wait_attachment_workers();
        sync();
    }
    std::string write(const std::string& name, std::string_view bytes) {
        auto path = dir / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    std::string notice() const { return app->view().status_notice.value_or(""); }
    const oc::Message* last_message() const {
        const auto& messages = app->snapshot().messages;
        return messages.empty() ? nullptr : &messages.back();
    }
    size_t message_count() const { return app->snapshot().messages.size(); }
};

TEST(AttachmentImport, TrayListsTheDirectoryAndAPickSendsTheFile) {
    Harness h;
    std::string picture = png_header(640, 360) + "pixels";
    h.write("shot.png", picture);
    h.write("notes.txt", "notes");
    // Opening the tray starts the listing on a worker: the notice and the request for another
    // frame are set now, and the candidates appear only after settle.
    h.app->click(chat::HitTarget::composer(chat::HitTag::Attach, chat::ComposerSide::Main));
    EXPECT_TRUE(h.app->view().attachment_tray_open);
    EXPECT_EQ(h.notice(), "Loading attachments…");
    EXPECT_TRUE(h.app->needs_animation_frame()) << "the result is collected by a later frame";
    h.settle();
    ASSERT_EQ(h.app->view().attachment_candidates.size(), 2u);
    EXPECT_FALSE(h.app->view().status_notice);
    EXPECT_FALSE(h.app->view().attachment_listing_pending);

    size_t before = h.message_count();
    // The test expects shot.png second, after notes.txt.
    const auto& pick = h.app->view().attachment_candidates.at(1);
    ASSERT_EQ(pick.name, "shot.png");
    h.app->click(chat::HitTarget::with_id(chat::HitTag::AttachPick, pick.path));
    EXPECT_FALSE(h.app->view().attachment_tray_open);
    EXPECT_EQ(h.notice(), "Preparing attachment…");
    h.settle();
    EXPECT_EQ(h.notice(), "Attachment shared");
    ASSERT_EQ(h.message_count(), before + 1);
    const oc::Message* sent = h.last_message();
    ASSERT_TRUE(sent->attachment);
    std::vector<uint8_t> bytes(picture.begin(), picture.end());
    std::string id = blob_store::content_id_of(bytes);
    // The image record carries the name, the content id computed from the bytes and the 640 by 360
    // read from the header; the message has no text and the stored bytes equal the file.
    EXPECT_EQ(*sent->attachment, (oc::Attachment{oc::Attachment::Image{"shot.png", id, 640, 360}}));
    EXPECT_EQ(sent->text, "");
    EXPECT_EQ(sent->author, h.app->identity().id);
    EXPECT_EQ(blob_store::store()->get(id).value(), bytes);
}

TEST(AttachmentImport, RecordsByKind) {
    Harness h;
    const struct {
        std::string name;
        std::string bytes;
        // Each case builds its expected record from the content id and byte count computed from
        // the written bytes. The upper-case MP4 extension still gives a video record with no width
        // or height though the bytes are a PNG header; a .png whose bytes are not a picture, or
        // whose width is 20000, is a plain file; a tab in the name becomes an underscore.
        oc::Attachment (*want)(const std::string& blob, uint64_t size);
    } cases[] = {
        {"clip.MP4", png_header(100, 50),
         [](const std::string& b, uint64_t s) {
             return oc::Attachment{oc::Attachment::Video{"clip.MP4", b, 0, 0, s}};
         }},
        {"fake.png", "not a picture",
         [](const std::string& b, uint64_t s) {
             return oc::Attachment{oc::Attachment::File{"fake.png", b, s}};
         }},
        {"huge.png", png_header(20000, 10),  // wider than a message may carry
         [](const std::string& b, uint64_t s) {
             return oc::Attachment{oc::Attachment::File{"huge.png", b, s}};
         }},
        {"tab\tname.txt", "x",
         [](const std::string& b, uint64_t s) {
             return oc::Attachment{oc::Attachment::File{"tab_name.txt", b, s}};
         }},
    };
    for (const auto& c : cases) {
        std::string path = h.write(c.name, c.bytes);
        // start_import returns whether the request was accepted; its result arrives with a later
        // sync.
        ASSERT_TRUE(h.app->start_import(h.channel, path)) << c.name;
        h.settle();
        EXPECT_EQ(h.notice(), "Attachment shared") << c.name;
        std::vector<uint8_t> bytes(c.bytes.begin(), c.bytes.end());
        ASSERT_TRUE(h.last_message() && h.last_message()->attachment) << c.name;
        EXPECT_EQ(*h.last_message()->attachment, c.want(blob_store::content_id_of(bytes), bytes.size()))
            << c.name;
    }
}

TEST(AttachmentImport, EveryFailureEndsAsANoticeAndSendsNothing) {
    Harness h;
    h.write("empty.txt", "");
    // 32u << 20 is 33,554,432 bytes, 32 MiB; one byte more must be refused with the same notice as
    // a folder.
    h.write("big.bin", std::string((32u << 20) + 1, 'b'));
    fs::create_directories(h.dir / "folder");
    size_t before = h.message_count();
    const struct {
        std::string path;
        std::string notice;
    } cases[] = {
        {(h.dir / "empty.txt").string(), "Attachment import failed: file is empty"},
        {(h.dir / "missing.txt").string(), "Attachment import failed: file is unavailable"},
        {(h.dir / "folder").string(), "Attachment import failed: file is not shareable or exceeds 32 MiB"},
        {(h.dir / "big.bin").string(), "Attachment import failed: file is not shareable or exceeds 32 MiB"},
        {"/etc/passwd", "Attachment import failed: file is unavailable"},
    };
    for (const auto& c : cases) {
        // Each path is accepted by start_import and fails only in the notice after settle;
        // /etc/passwd, outside the harness folders, reads as unavailable like a missing file.
        ASSERT_TRUE(h.app->start_import(h.channel, c.path));
        h.settle();
        EXPECT_EQ(h.notice(), c.notice) << c.path;
        // After each failure no import stays pending, so the next case can start.
        EXPECT_FALSE(h.app->view().pending_import);
    }
    EXPECT_EQ(h.message_count(), before);
}

TEST(AttachmentImport, OneImportAtATimeAndTheOperationForm) {
    Harness h;
    std::string a = h.write("a.txt", "a");
    std::string b = h.write("b.txt", "b");
    ASSERT_TRUE(h.app->start_import(h.channel, a));
    // While one import is pending a second is refused, through the direct call and through the
    // encoded operation alike; once the first is settled the same operation succeeds and starts
    // its own import.
    EXPECT_FALSE(h.app->start_import(h.channel, b)) << "a second import waits for the first";
    auto op = oc::encode_chat_operation(oc::ChatOperation{oc::ChatOperation::ImportAttachment{h.channel, b}});
    op.operation_type = orvu_actions::OperationType::Effect;
    auto refused = h.app->perform_operation(op);
    EXPECT_EQ(refused.kind, orvu_ui::OperationOutcome::Kind::Failed);
    EXPECT_EQ(refused.error, "attachment import was not accepted");
    h.settle();
    EXPECT_EQ(h.notice(), "Attachment shared");
    EXPECT_EQ(h.app->perform_operation(op).kind, orvu_ui::OperationOutcome::Kind::Done);
    EXPECT_EQ(h.notice(), "Preparing attachment…");
    h.settle();
    EXPECT_EQ(h.notice(), "Attachment shared");
    EXPECT_EQ(h.last_message()->attachment->name(), "b.txt");
}

TEST(AttachmentImport, ClosingTheTrayCancelsTheListing) {
    Harness h;
    h.write("a.txt", "a");
    h.app->open_attachment_tray();
    // Closing the tray before the listing result arrives turns the result into a cancellation
    // notice and leaves the candidates empty.
    h.app->dismiss();  // closes the tray before the result arrives
    EXPECT_FALSE(h.app->view().attachment_tray_open);
    h.settle();
    EXPECT_EQ(h.notice(), "Attachment picker cancelled");
    EXPECT_TRUE(h.app->view().attachment_candidates.empty());

    // Opening again while a listing runs keeps the one in flight.
    h.app->open_attachment_tray();
    auto first = h.app->view().attachment_listing_pending;
    // Closing the tray by hand, without dismiss, leaves the listing in flight; opening again must
    // reuse its request rather than start another.
    h.app->view().attachment_tray_open = false;
    h.app->open_attachment_tray();
    EXPECT_EQ(h.app->view().attachment_listing_pending, first);
    EXPECT_EQ(h.notice(), "Loading attachments…");
    h.settle();
    EXPECT_EQ(h.app->view().attachment_candidates.size(), 1u);
}

TEST(AttachmentImport, StaleAndCancelledResults) {
    Harness h;
    std::string a = h.write("a.txt", "kept in the store");
    size_t before = h.message_count();

    // Permission lost while the worker runs: nothing is sent, the bytes stay stored.
    ASSERT_TRUE(h.app->start_import(h.channel, a));
    // The permission check is made when the result is collected, after the worker has already
    // stored the bytes.
    h.app->set_permission(orvu_ui::PermissionContext::read_only());
    h.settle();
    EXPECT_EQ(h.notice(), "Attachment import cancelled: permission changed");
    EXPECT_EQ(h.message_count(), before);
    std::string text = "kept in the store";
    EXPECT_EQ(
        blob_store::store()->state(blob_store::content_id_of(std::vector<uint8_t>(text.begin(), text.end()))),
        blob_store::BlobState::Present);
    h.app->set_permission(orvu_ui::PermissionContext::permissive());

    // A result whose request was superseded is discarded.
    ASSERT_TRUE(h.app->start_import(h.channel, a));
    // Moving the pending request number makes the worker's result no longer match it.
    h.app->view().pending_import->request += 100;
    h.settle();
    EXPECT_EQ(h.notice(), "Attachment import discarded: stale result");
    EXPECT_EQ(h.message_count(), before);

    // The conversation went away while the file was read.
    h.app->view().pending_import.reset();
    ASSERT_TRUE(h.app->start_import("c_no_such_channel", a));
    h.settle();
    EXPECT_EQ(h.notice(), "Attachment import failed: conversation no longer exists");
    EXPECT_EQ(h.message_count(), before);
}

TEST(AttachmentImport, ReadOnlyAndExhaustedCounters) {
    Harness h;
    std::string a = h.write("a.txt", "a");
    h.app->set_permission(orvu_ui::PermissionContext::read_only());
    h.app->open_attachment_tray();
    // With read-only permission the tray does not open and no import is accepted.
    EXPECT_FALSE(h.app->view().attachment_tray_open);
    EXPECT_FALSE(h.app->start_import(h.channel, a));
    h.app->set_permission(orvu_ui::PermissionContext::permissive());

    // A counter at its largest value refuses new requests with a notice and leaves nothing
    // pending.
    h.app->view().listing_counter = std::numeric_limits<uint64_t>::max();
    h.app->open_attachment_tray();
    EXPECT_EQ(h.notice(), "Attachment picker unavailable: request counter exhausted");
    EXPECT_FALSE(h.app->view().attachment_listing_pending);
    h.app->view().import_counter = std::numeric_limits<uint64_t>::max();
    EXPECT_FALSE(h.app->start_import(h.channel, a));
    EXPECT_EQ(h.notice(), "Attachment import unavailable: request counter exhausted");
    EXPECT_FALSE(h.app->view().pending_import);
}

TEST(AttachmentImport, AMissingDirectoryFailsTheListing) {
    Harness h;
    fs::remove_all(h.dir);
    h.app->open_attachment_tray();
    h.settle();
    // A missing attachment folder fails the listing but leaves the tray open.
    EXPECT_EQ(h.notice(), "Attachment picker failed: workspace is unavailable");
    EXPECT_TRUE(h.app->view().attachment_tray_open);
}

TEST(AttachmentImport, DroppedFilesGoToTheConversationUnderThePointer) {
    Harness h;
    // Dropped files come from anywhere the person can reach, not only the attachment folder.
    fs::path desktop = h.root / "Desktop";
    fs::create_directories(desktop);
    auto put = [&](const std::string& name, const std::string& bytes) {
        std::ofstream(desktop / name, std::ios::binary) << bytes;
        return (desktop / name).string();
    };
    std::string a = put("a.txt", "first drop");
    std::string b = put("b.txt", "second drop");
    std::string secret = put("secret.key", "private");
    fs::create_symlink(secret, desktop / "innocent.png");
    // The demo workspace: a sidebar of several conversations.
    auto in = chat::testing::InputHarness::demo();
    std::string selected = in.v().selected_channel;
    ASSERT_FALSE(selected.empty());
    std::string other;
    orvu_ui::Point over_other{-1, -1};
    // Finds the first sidebar row of a conversation other than the selected one, and its centre
    // point to drop over.
    for (const auto& r : in.app->hit_regions())
        if (r.target.tag == chat::HitTag::Channel && r.target.id != selected) {
            other = r.target.id;
            over_other = r.rect.center();
            break;
        }
    ASSERT_FALSE(other.empty()) << "the sidebar shows another conversation";
    // Runs up to ten rounds, each waiting for the workers and painting a frame, while an import is
    // pending or drops wait in the queue; each frame's sync collects a result and lets the queued
    // drop go on.
    auto settle = [&] {
        for (int i = 0; i < 10 && (in.v().pending_import || !in.v().queued_drops.empty()); ++i) {
            in.app->wait_attachment_workers();
            in.paint();
        }
    };
    auto last_attachment = [&](const std::string& channel) -> std::string {
        auto messages = oc::read_messages(*in.app->document(), channel);
        if (messages.empty() || !messages.back().attachment) return "";
        return messages.back().attachment->name();
    };

    // Drops go to the conversation under the pointer, so the pointer is moved over the other row
    // first.
    in.pointer(orvu_ui::PointerEvent::Kind::Move, over_other);
    // Both drops arrive before the next frame (as one drag of two files does): results are
    // collected only by a frame's sync step, so the first import is still in flight.
    EXPECT_TRUE(in.event(orvu_ui::FileDropEvent{a}));
    EXPECT_TRUE(in.event(orvu_ui::FileDropEvent{b}));
    EXPECT_EQ(in.v().queued_drops.size(), 1u) << "the second waits for the first";
    settle();
    // Both files land in the other conversation, in drop order.
    auto messages = oc::read_messages(*in.app->document(), other);
    ASSERT_GE(messages.size(), 2u);
    EXPECT_EQ(messages[messages.size() - 2].attachment->name(), "a.txt");
    EXPECT_EQ(messages.back().attachment->name(), "b.txt");
    EXPECT_EQ(in.v().status_notice, std::optional<std::string>("Attachment shared"));
    EXPECT_EQ(in.v().selected_channel, selected) << "a drop does not change the selection";

    // Over the message list the drop goes to the open conversation.
    in.pointer(orvu_ui::PointerEvent::Kind::Move, {in.v().bounds.x1 - 300, in.v().bounds.y1 / 2});
    in.send(orvu_ui::FileDropEvent{a});
    settle();
    EXPECT_EQ(last_attachment(selected), "a.txt");

    // A dropped link is not followed to what it names.
    in.send(orvu_ui::FileDropEvent{(desktop / "innocent.png").string()});
    settle();
    EXPECT_EQ(in.v().status_notice, std::optional<std::string>(
                                        "Attachment import failed: file is not shareable or exceeds 32 MiB"));
    EXPECT_EQ(last_attachment(selected), "a.txt");
}

TEST(AttachmentImport, SaveAttachmentWritesANewFileInTheDownloadFolder) {
    Harness h;
    std::string path = h.write("report.pdf", "report body");
    ASSERT_TRUE(h.app->start_import(h.channel, path));
    h.settle();
    const oc::Message* sent = h.last_message();
    ASSERT_TRUE(sent && sent->attachment);
    std::string id = sent->id;
    fs::path downloads = h.root / "home" / "Downloads";
    // download_dir follows HOME, which the harness set to root/home.
    ASSERT_EQ(h.app->download_dir(), downloads);
    fs::create_directories(downloads);
    // A file of the same name already exists, so the save must pick a new name, report (1).pdf,
    // rather than overwrite it.
    std::ofstream(downloads / "report.pdf") << "an older file of the same name";

    h.app->open_context_menu(chat::OpenMenu::Subject::Message, id, {100, 100});
    ASSERT_TRUE(h.app->view().context_menu);
    const auto& commands = h.app->view().context_menu->commands;
    // Command 16 must appear in the menu of a message with a stored attachment; the test then runs
    // it directly.
    auto entry = std::find(commands.begin(), commands.end(), 16);
    ASSERT_NE(entry, commands.end()) << "a stored attachment offers saving";
    h.app->view().context_menu.reset();
    h.app->run_menu_command(chat::OpenMenu::Subject::Message, id, 16);
    h.settle();
    EXPECT_EQ(h.notice(), "Saved to " + (downloads / "report (1).pdf").string());
    std::ifstream older(downloads / "report.pdf");
    std::string text((std::istreambuf_iterator<char>(older)), {});
    EXPECT_EQ(text, "an older file of the same name");
    std::ifstream saved(downloads / "report (1).pdf");
    std::string copy((std::istreambuf_iterator<char>(saved)), {});
    EXPECT_EQ(copy, "report body");

    // A message without a stored attachment does not offer it; a reader who may not see
    // the attachment cannot save it.
    h.app->open_context_menu(chat::OpenMenu::Subject::Message, h.app->snapshot().messages.front().id,
                             {100, 100});
    const auto& plain = h.app->view().context_menu->commands;
    // The first message may itself carry an attachment, so the absence is only checked when it
    // does not.
    if (!h.app->snapshot().messages.front().attachment) {
        EXPECT_EQ(std::find(plain.begin(), plain.end(), 16), plain.end());
    }
    // Denied permission makes can_save_attachment refuse even for a message whose attachment was
    // stored.
    h.app->set_permission(orvu_ui::PermissionContext::denied());
    EXPECT_FALSE(h.app->can_save_attachment(id));
}

}  // namespace

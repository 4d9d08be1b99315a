// The commands as a person reaches them with pointer and keyboard: send, edit, reactions,
// rename, channel actions, threads, copy and close.

#include <orvu_ui/clipboard.hpp>
#include <orvu_ui/window_close.hpp>

#include "apps/chat/app/tests/input_harness.hpp"
#include "apps/chat/doc/doc_access.hpp"
#include "apps/chat/doc/record_readers.hpp"

namespace {

using chat::HitTag;
using chat::testing::InputHarness;
using orvu_ui::Key;
namespace oc = orvu::chat;

TEST(Commands, TypeAndEnterSendsAndClearsTheDraft) {
    // The demo harness opens with c_crit selected and the composer focused, so typed text lands in
    // that channel's draft and Enter sends it as u_me with no parent.
    auto h = InputHarness::demo();
    size_t before = h.app->snapshot().messages.size();
    h.type("Hello team");
    EXPECT_EQ(h.v().composer.text(), "Hello team");
    h.key(Key::Enter);
    ASSERT_EQ(h.app->snapshot().messages.size(), before + 1);
    const auto* m = h.last_message();
    EXPECT_EQ(m->text, "Hello team");
    EXPECT_EQ(m->author, "u_me");
    EXPECT_FALSE(m->parent.has_value());
    EXPECT_EQ(m->id.substr(0, 2), "m_");
    // Message ids are the two-character "m_" prefix followed by 32 more characters, 34 in all.
    EXPECT_EQ(m->id.size(), 34u);
    EXPECT_EQ(h.v().composer.text(), "");
    // Sending clears the draft stored in the document as well as the composer field, so a restart
    // would not bring the sent text back.
    EXPECT_EQ(oc::read_draft(h.doc(), "c_crit"), "");
    EXPECT_TRUE(h.v().scroll.stick_to_bottom);
}

TEST(Commands, ShiftEnterBreaksTheLineAndTheSendButtonSends) {
    auto h = InputHarness::demo();
    h.type("one");
    // Shift+Enter inserts a newline instead of sending; the Send button then sends the same
    // two-line text, newline included.
    h.shift(Key::Enter);
    h.type("two");
    EXPECT_EQ(h.v().composer.text(), "one\ntwo");
    h.click(HitTag::Send);
    EXPECT_EQ(h.last_message()->text, "one\ntwo");
}

TEST(Commands, BlankDraftsSendNothingAndStay) {
    auto h = InputHarness::demo();
    size_t before = h.app->snapshot().messages.size();
    // Whitespace-only text counts as blank: Enter sends nothing and leaves the three spaces in the
    // composer rather than clearing them.
    h.type("   ");
    h.key(Key::Enter);
    EXPECT_EQ(h.app->snapshot().messages.size(), before);
    EXPECT_EQ(h.v().composer.text(), "   ");
}

TEST(Commands, MentionsAreDetectedFromThePeopleOfTheChannel) {
    auto h = InputHarness::demo();
    const oc::Person* tova = nullptr;
    // The name comes from the snapshot, so the test holds whatever display name the demo gives
    // u_tova.
    for (const auto& p : h.app->snapshot().people)
        if (p.id == "u_tova") tova = &p;
    ASSERT_NE(tova, nullptr);
    std::string text = "thanks @" + tova->name + "!";
    h.type(text);
    h.key(Key::Enter);
    const auto* m = h.last_message();
    ASSERT_EQ(m->mentions.size(), 1u);
    EXPECT_EQ(m->mentions[0].user, "u_tova");
    // The mention starts at the '@': "thanks " is 7 bytes, so the offset is 7.
    EXPECT_EQ(m->mentions[0].start, 7u);
}

TEST(Commands, RefusedSendsKeepTheDraftAndSayWhy) {
    // Too long for the document.
    {
        // Each refusal runs in a fresh harness so one case's notice or draft cannot leak into the
        // next.
        auto h = InputHarness::demo();
        std::string huge;
        while (huge.size() <= 65536) huge += "word ";
        h.send(orvu_ui::TextInputEvent{huge});
        size_t before = h.app->snapshot().messages.size();
        h.key(Key::Enter);
        EXPECT_EQ(h.app->snapshot().messages.size(), before);
        EXPECT_EQ(h.v().composer.text(), huge);
        ASSERT_TRUE(h.v().status_notice.has_value());
        // The refusal must keep the whole text in the composer and name the reason in the status
        // notice.
        EXPECT_NE(h.v().status_notice->find("too long"), std::string::npos);
    }
    // A thread whose root is itself a reply (the document refuses replies to replies).
    {
        auto h = InputHarness::demo();
        // The thread is opened by setting view state directly rather than by clicking, then
        // painted once before typing.
        h.v().details_pane.user_override = true;
        std::string reply;
        // The loop keeps the last message that has a parent, so the opened thread's root is itself
        // a reply.
        for (const auto& m : h.app->snapshot().messages)
            if (m.parent) reply = m.id;
        ASSERT_FALSE(reply.empty());
        h.v().open_thread = reply;
        h.v().thread_focus = true;
        h.paint();
        h.type("nested");
        size_t before = h.app->snapshot().messages.size();
        h.key(Key::Enter);
        EXPECT_EQ(h.app->snapshot().messages.size(), before);
        EXPECT_EQ(h.v().thread_composer.text(), "nested");
        EXPECT_TRUE(h.v().status_notice.has_value());
    }
    // The selected channel deleted from elsewhere between two frames.
    {
        auto h = InputHarness::demo();
        h.type("to nowhere");
        // The channel is deleted by a direct dispatch with no paint in between, so the view still
        // names c_crit when the raw Enter event arrives.
        h.app->dispatch(oc::ChatAction{oc::ChatAction::DeleteChannel{"c_crit"}});
        h.event(orvu_ui::KeyEvent{Key::Enter, true, false, {}, {}});
        EXPECT_TRUE(h.v().status_notice.has_value());
        EXPECT_EQ(h.v().composer.text(), "to nowhere");
    }
}

TEST(Commands, ThreadReplyGoesToTheThread) {
    // The taller 1280×1600 harness is the one used wherever the thread pane or reaction controls
    // are clicked.
    auto h = InputHarness::demo(1280, 1600);
    h.click(HitTag::OpenThread, "m_concept");
    EXPECT_EQ(h.v().open_thread, "m_concept");
    EXPECT_TRUE(h.v().thread_composer.is_focused());
    h.type("reply here");
    // Text typed while the thread composer has focus never reaches the main composer.
    EXPECT_EQ(h.v().composer.text(), "");
    h.key(Key::Enter);
    const auto* m = h.last_message();
    EXPECT_EQ(m->text, "reply here");
    EXPECT_EQ(m->parent, "m_concept");
    EXPECT_EQ(h.v().thread_composer.text(), "");
    // The thread's close button, then clicking the thread summary again toggles it.
    h.click(HitTag::CloseThread);
    EXPECT_FALSE(h.v().open_thread.has_value());
    EXPECT_TRUE(h.v().composer.is_focused());
}

TEST(Commands, ArrowUpEditsTheLastOwnMessageEnterSavesEscapeCancels) {
    auto h = InputHarness::demo();
    // With the composer empty, ArrowUp opens the editor on the last own message, m_me2 in the
    // demo, and moves focus to the edit field.
    h.key(Key::ArrowUp);
    ASSERT_EQ(h.v().editing_message, "m_me2");
    EXPECT_TRUE(h.v().edit_input.is_focused());
    EXPECT_FALSE(h.v().composer.is_focused());
    // End puts the caret after the existing text so the typed suffix is appended, which the 5-byte
    // " Now." check relies on.
    h.key(Key::End);
    h.type(" Now.");
    h.key(Key::Enter);
    EXPECT_FALSE(h.v().editing_message.has_value());
    const auto* m = h.app->find_message("m_me2");
    ASSERT_NE(m, nullptr);
    EXPECT_TRUE(m->edited);
    EXPECT_EQ(m->text.substr(m->text.size() - 5), " Now.");
    std::string saved = m->text;

    // A second edit is abandoned with Escape: the stored text stays as saved, and focus returns to
    // the composer.
    h.key(Key::ArrowUp);
    h.type(" more");
    h.key(Key::Escape);
    EXPECT_FALSE(h.v().editing_message.has_value());
    EXPECT_EQ(h.app->find_message("m_me2")->text, saved);
    EXPECT_TRUE(h.v().composer.is_focused());

    // With text in the composer ArrowUp moves the caret instead.
    h.type("x");
    h.key(Key::ArrowUp);
    EXPECT_FALSE(h.v().editing_message.has_value());
}

TEST(Commands, ArrowUpInTheThreadEditsTheOwnReplyInPlace) {
    auto h = InputHarness::demo(1280, 1600);
    h.click(HitTag::OpenThread, "m_concept");
    // Inside an open thread, ArrowUp picks the own reply under the thread's root instead of a
    // message of the channel.
    h.key(Key::ArrowUp);
    ASSERT_TRUE(h.v().editing_message.has_value());
    const auto* reply = h.app->find_message(*h.v().editing_message);
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->parent, "m_concept");
    EXPECT_TRUE(h.v().painted.edit_input);  // the thread shows the editor
    h.type("!");
    // The EditSave button commits the edit the same way Enter does.
    h.click(HitTag::EditSave);
    EXPECT_EQ(h.app->find_message(reply->id)->text.back(), '!');
}

TEST(Commands, AnEditOverTheLimitKeepsTheEditorOpen) {
    auto h = InputHarness::demo();
    h.key(Key::ArrowUp);
    std::string huge;
    while (huge.size() <= 70000) huge += " more";
    h.send(orvu_ui::TextInputEvent{huge});
    h.key(Key::Enter);
    EXPECT_EQ(h.v().editing_message, "m_me2");
    EXPECT_GT(h.v().edit_input.text().size(), 70000u);
    ASSERT_TRUE(h.v().status_notice.has_value());
    // A refused edit leaves the editor open with all its text, shows a notice, and does not mark
    // the message edited.
    EXPECT_FALSE(h.app->find_message("m_me2")->edited);
}

TEST(Commands, ReactThroughThePickerAndRemoveByTheChip) {
    auto h = InputHarness::demo(1280, 1600);
    // A reaction picker opened from a message targets that message, and choosing an emoji closes
    // it.
    h.click(HitTag::AddReaction, "m_rune");
    EXPECT_TRUE(h.v().emoji_picker_open);
    EXPECT_EQ(h.v().emoji_picker_target, "m_rune");
    h.click(HitTag::EmojiChoice, "🎉");
    EXPECT_FALSE(h.v().emoji_picker_open);
    // True only while u_me is among the users of the 🎉 reaction group on m_rune.
    auto mine = [&] {
        for (const auto& g : h.app->find_message("m_rune")->reactions)
            if (g.emoji == "🎉")
                for (const auto& u : g.users)
                    if (u == "u_me") return true;
        return false;
    };
    EXPECT_TRUE(mine());
    // Clicking the reaction chip at its painted position toggles the own reaction off again.
    h.click_at(h.center_of_reaction("m_rune", "🎉"));
    EXPECT_FALSE(mine());
}

TEST(Commands, ComposerEmojiInsertsAtTheCaretAndStoresTheDraft) {
    auto h = InputHarness::demo();
    h.type("ok ");
    h.click(HitTag::ComposerEmoji);
    EXPECT_TRUE(h.v().emoji_picker_open);
    // The composer's picker has no message target; that is what makes the choice insert text
    // instead of reacting.
    EXPECT_FALSE(h.v().emoji_picker_target.has_value());
    h.click(HitTag::EmojiChoice, "🎉");
    EXPECT_EQ(h.v().composer.text(), "ok 🎉");
    // flush_drafts writes the pending draft at once, so read_draft sees it without waiting for a
    // later save.
    h.app->flush_drafts();
    EXPECT_EQ(oc::read_draft(h.doc(), "c_crit"), "ok 🎉");
}

TEST(Commands, RenameAChannelThroughTheContextMenu) {
    auto h = InputHarness::demo();
    h.right_click(HitTag::Channel, "c_random");
    ASSERT_TRUE(h.v().context_menu.has_value());
    h.choose("Rename");
    EXPECT_EQ(h.v().rename_target, "c_random");
    // The rename field starts with the channel's current name; Ctrl+A selects all of it so the
    // typed name replaces it.
    EXPECT_EQ(h.v().rename_input.text(), "random");
    EXPECT_TRUE(h.v().rename_input.is_focused());
    h.ctrl("a");
    h.type("  off-topic  ");
    h.key(Key::Enter);
    EXPECT_FALSE(h.v().rename_target.has_value());
    // Leading and trailing spaces are trimmed from the new name before it is stored.
    EXPECT_EQ(h.app->find_channel("c_random")->name, "off-topic");
    // Escape abandons a rename.
    h.right_click(HitTag::Channel, "c_random");
    h.choose("Rename");
    h.type("zzz");
    h.key(Key::Escape);
    EXPECT_EQ(h.app->find_channel("c_random")->name, "off-topic");
}

TEST(Commands, AddChannelStartsRenamingTheNewChannelByItsName) {
    auto h = InputHarness::demo();
    // AddChannel creates a channel with a "c_" id and immediately opens the rename field on its
    // default name.
    h.click(HitTag::AddChannel);
    ASSERT_TRUE(h.v().rename_target.has_value());
    EXPECT_EQ(h.v().rename_input.text(), "new-channel");
    std::string id = *h.v().rename_target;
    EXPECT_EQ(id.substr(0, 2), "c_");
    h.ctrl("a");
    h.type("launch");
    h.key(Key::Enter);
    ASSERT_NE(h.app->find_channel(id), nullptr);
    EXPECT_EQ(h.app->find_channel(id)->name, "launch");

    // AddCategory does the same for categories, with rename_kind telling the Enter handler which
    // kind of record to rename.
    h.click(HitTag::AddCategory);
    ASSERT_TRUE(h.v().rename_target.has_value());
    EXPECT_EQ(h.v().rename_kind, chat::RenameKind::Category);
    EXPECT_EQ(h.v().rename_input.text(), "New Category");
    EXPECT_TRUE(h.v().painted.rename_input);  // the heading shows the field
    std::string category = *h.v().rename_target;
    h.ctrl("a");
    h.type("Launch");
    h.key(Key::Enter);
    EXPECT_EQ(h.app->find_category(category)->name, "Launch");
}

TEST(Commands, SwipeDeletesClickSelectsAndAHalfSwipeDoesNothing) {
    auto h = InputHarness::demo();
    // A 40-unit swipe is too short to delete and does not select; a 5-unit drag counts as a click
    // and selects; a 100-unit swipe deletes.
    h.drag_row("c_random", -40);
    EXPECT_NE(h.app->find_channel("c_random"), nullptr);
    EXPECT_EQ(h.v().selected_channel, "c_crit");
    h.drag_row("c_random", -5);
    EXPECT_EQ(h.v().selected_channel, "c_random");
    h.drag_row("c_random", -100);
    EXPECT_EQ(h.app->find_channel("c_random"), nullptr);
    EXPECT_NE(h.v().selected_channel, "c_random");
    // Deleting the selected channel makes the next refresh choose another, so the selection is
    // never left empty.
    EXPECT_FALSE(h.v().selected_channel.empty());  // the refresh selected another
}

TEST(Commands, ASwipeActsOnThePressedChannelEvenAfterTheRowsMoved) {
    auto h = InputHarness::demo();
    // The press records which channel was under the pointer, and the release acts on that channel,
    // not on the row now at that spot.
    orvu_ui::Point at = h.center_of(HitTag::Channel, "c_frontend");
    h.pointer(orvu_ui::PointerEvent::Kind::Press, at);
    // A sync between press and release moves another channel into the pressed position.
    h.app->dispatch(oc::ChatAction{oc::ChatAction::ReorderChannel{"c_frontend", true}});
    h.paint();
    h.pointer(orvu_ui::PointerEvent::Kind::Move, {at.x - 100, at.y});
    h.pointer(orvu_ui::PointerEvent::Kind::Release, {at.x - 100, at.y});
    EXPECT_EQ(h.app->find_channel("c_frontend"), nullptr);
    // The neighbouring channels survive, showing that only the pressed channel was deleted.
    EXPECT_NE(h.app->find_channel("c_crit"), nullptr);
    EXPECT_NE(h.app->find_channel("c_general"), nullptr);
}

TEST(Commands, ASwipeOnAChannelDeletedMeanwhileDoesNothing) {
    auto h = InputHarness::demo();
    orvu_ui::Point at = h.center_of(HitTag::Channel, "c_random");
    h.pointer(orvu_ui::PointerEvent::Kind::Press, at);
    // The pressed channel vanishes before release; the swipe must then delete nothing, not
    // whatever row moved under the pointer.
    h.app->dispatch(oc::ChatAction{oc::ChatAction::DeleteChannel{"c_random"}});
    h.paint();
    size_t channels = h.app->snapshot().channels.size();
    h.pointer(orvu_ui::PointerEvent::Kind::Release, {at.x - 100, at.y});
    EXPECT_EQ(h.app->snapshot().channels.size(), channels);
}

TEST(Commands, ReadOnlyAccessRefusesEveryChange) {
    auto h = InputHarness::demo();
    h.app->set_permission(orvu_ui::PermissionContext::read_only());
    // Document heads change with any write, so equal heads after all these inputs prove that
    // nothing was written.
    auto heads = h.doc().heads();
    h.drag_row("c_random", -100);
    h.right_click(HitTag::Channel, "c_general");
    h.choose("Delete");
    h.key(Key::Enter);
    h.key(Key::ArrowUp);
    EXPECT_FALSE(h.v().editing_message.has_value());
    EXPECT_NE(h.app->find_channel("c_random"), nullptr);
    EXPECT_NE(h.app->find_channel("c_general"), nullptr);
    // Mark read is not tried either (it would fail every frame).
    h.app->set_permission(orvu_ui::PermissionContext::read_only());
    h.paint();
    EXPECT_EQ(h.doc().heads(), heads);
}

TEST(Commands, MessageMenuPinsDeletesAndCopies) {
    auto h = InputHarness::demo();
    h.right_click(HitTag::MessageMenu, "m_me2");
    h.choose("Copy text");
    // Copy text puts the message's text on the system clipboard through orvu_ui::clipboard.
    EXPECT_EQ(orvu_ui::clipboard::text(), h.app->find_message("m_me2")->text);
    h.right_click(HitTag::MessageMenu, "m_me2");
    h.choose("Pin / unpin");
    EXPECT_TRUE(h.app->find_message("m_me2")->pinned);
    h.right_click(HitTag::MessageMenu, "m_me2");
    h.choose("Edit message");
    EXPECT_EQ(h.v().editing_message, "m_me2");
    h.key(Key::Escape);
    h.right_click(HitTag::MessageMenu, "m_me2");
    h.choose("Delete message");
    EXPECT_EQ(h.app->find_message("m_me2"), nullptr);
    // Pasting the copied text into the composer.
    h.ctrl("v");
    EXPECT_FALSE(h.v().composer.text().empty());
}

TEST(Commands, MessageMenuOnAnyMessageOffersWhatItsAuthorAllows) {
    auto h = InputHarness::demo();
    // Returns the menu's labels in order (empty when no menu opened) and closes the menu with
    // Escape so each call starts from a closed menu.
    auto labels_of = [&](std::string_view msg) {
        h.right_click(HitTag::MessageMenu, msg);
        std::vector<std::string> labels;
        if (h.v().context_menu) {
            EXPECT_EQ(h.v().context_menu->subject, chat::OpenMenu::Subject::Message);
            EXPECT_EQ(h.v().context_menu->id, msg);
            for (const auto& item : h.v().context_menu->menu.items()) labels.push_back(item.label);
        }
        h.key(Key::Escape);
        return labels;
    };
    // On an own message the menu offers six entries in this order; someone else's message drops
    // editing and deletion and lists the rest in another order.
    EXPECT_EQ(labels_of("m_me2"),
              (std::vector<std::string>{"Edit message", "Pin / unpin", "Copy text", "Reply in thread",
                                        "Add reaction", "Delete message"}));
    EXPECT_EQ(labels_of("m_lena"),
              (std::vector<std::string>{"Reply in thread", "Add reaction", "Pin / unpin", "Copy text"}));

    // Every entry of someone else's message does what it says.
    h.right_click(HitTag::MessageMenu, "m_lena");
    h.choose("Copy text");
    EXPECT_EQ(orvu_ui::clipboard::text(), h.app->find_message("m_lena")->text);
    h.right_click(HitTag::MessageMenu, "m_lena");
    h.choose("Pin / unpin");
    EXPECT_TRUE(h.app->find_message("m_lena")->pinned);
    h.right_click(HitTag::MessageMenu, "m_lena");
    h.choose("Add reaction");
    EXPECT_TRUE(h.v().emoji_picker_open);
    EXPECT_EQ(h.v().emoji_picker_target, "m_lena");
    h.key(Key::Escape);
    h.right_click(HitTag::MessageMenu, "m_lena");
    h.choose("Reply in thread");
    EXPECT_EQ(h.v().open_thread, "m_lena");
    EXPECT_TRUE(h.v().thread_composer.is_focused());
    h.type("On it");
    h.key(Key::Enter);
    const auto* reply = h.last_message();
    ASSERT_NE(reply, nullptr);
    EXPECT_EQ(reply->parent, "m_lena");
    EXPECT_EQ(reply->text, "On it");
    // A reply in the thread pane has the menu too, and answers in its root's thread.
    std::string reply_id = reply->id;
    // The reply's own menu opens the thread of its root, m_lena, since replies cannot have threads
    // of their own.
    h.right_click(HitTag::MessageMenu, reply_id);
    ASSERT_TRUE(h.v().context_menu.has_value());
    EXPECT_EQ(h.v().context_menu->id, reply_id);
    h.choose("Reply in thread");
    EXPECT_EQ(h.v().open_thread, "m_lena");
    // Deleting someone else's message is refused however the command arrives.
    h.app->run_menu_command(chat::OpenMenu::Subject::Message, "m_lena", 11);
    EXPECT_NE(h.app->find_message("m_lena"), nullptr);
}

TEST(Commands, ChannelMenuArchivesMovesAndCategoryMenuCollapses) {
    auto h = InputHarness::demo();
    h.right_click(HitTag::Channel, "c_random");
    // Move up must place c_random's order value before c_frontend's.
    h.choose("Move up");
    EXPECT_LT(h.app->find_channel("c_random")->order, h.app->find_channel("c_frontend")->order);
    h.right_click(HitTag::Channel, "c_random");
    h.choose("Archive / unarchive");
    EXPECT_TRUE(h.app->find_channel("c_random")->archived);
    // Collapsing works both through the category's menu and by a plain click on its toggle, each
    // flipping the stored flag.
    h.right_click(HitTag::CategoryToggle, "cat_acme_main");
    h.choose("Collapse / expand");
    EXPECT_TRUE(h.app->find_category("cat_acme_main")->collapsed);
    h.click(HitTag::CategoryToggle, "cat_acme_main");
    EXPECT_FALSE(h.app->find_category("cat_acme_main")->collapsed);
}

TEST(Commands, ArchivedRowsAndInboxRowsSelectOnClick) {
    auto h = InputHarness::demo();
    h.right_click(HitTag::Channel, "c_random");
    h.choose("Archive / unarchive");
    // An archived channel still selects on click.
    h.click(HitTag::Channel, "c_random");
    EXPECT_EQ(h.v().selected_channel, "c_random");
    // The inbox lists every workspace's conversations; a click opens one elsewhere.
    h.click(HitTag::Inbox);
    ASSERT_TRUE(h.v().inbox_open);
    // Choosing a channel from another workspace in the inbox also switches selected_workspace to
    // that channel's workspace.
    h.click(HitTag::Channel, "c_kernel");
    EXPECT_EQ(h.v().selected_channel, "c_kernel");
    EXPECT_EQ(h.v().selected_workspace, "ws_orvu");
    // No swipe in the inbox: a long drag still only selects.
    h.drag_row("c_ideas", -120);
    EXPECT_NE(h.app->find_channel("c_ideas"), nullptr);
    h.click(HitTag::CurrentContext);
    EXPECT_FALSE(h.v().inbox_open);
}

TEST(Commands, AnAttachmentPickWithoutAConversationIsRefused) {
    auto h = InputHarness::demo();
    // The selected id names no channel, so the attachment pick must leave a notice that is not the
    // success message.
    h.v().selected_channel = "c_gone";
    h.app->click(chat::HitTarget::with_id(HitTag::AttachPick, "/tmp/x.png"));
    ASSERT_TRUE(h.v().status_notice.has_value());
    EXPECT_EQ(h.v().status_notice->find("Attachment shared"), std::string::npos);
}

TEST(Commands, AnEditOrRenameEndsWhenTheSelectionMovesAway) {
    auto h = InputHarness::demo();
    h.key(Key::ArrowUp);
    ASSERT_TRUE(h.v().editing_message.has_value());
    // Selecting another channel ends an edit without saving and returns focus to the composer.
    h.click(HitTag::Channel, "c_general");
    EXPECT_FALSE(h.v().editing_message.has_value());
    EXPECT_TRUE(h.v().composer.is_focused());

    h.right_click(HitTag::Channel, "c_random");
    h.choose("Rename");
    ASSERT_TRUE(h.v().rename_target.has_value());
    h.click(HitTag::Channel, "c_frontend");  // the same workspace: the rename stays
    EXPECT_TRUE(h.v().rename_target.has_value());
    // Selecting a channel of another workspace ends the rename, checked after a paint; the later
    // typing must not rename c_random.
    h.app->click(chat::HitTarget::with_id(HitTag::Channel, "c_kernel"));
    h.paint();
    EXPECT_FALSE(h.v().rename_target.has_value());
    h.type("abc");
    EXPECT_EQ(h.app->find_channel("c_random")->name, "random");
}

TEST(Commands, ControlQWritesTheDraftsAndAsksTheWindowToClose) {
    auto h = InputHarness::demo();
    h.type("half a thought");
    (void)orvu_ui::window::take_close_request();
    h.ctrl("q");
    EXPECT_TRUE(h.app->close_requested());
    EXPECT_TRUE(orvu_ui::window::take_close_request());
    // Ctrl+Q writes the draft before asking to close, with no flush_drafts call needed.
    EXPECT_EQ(oc::read_draft(h.doc(), "c_crit"), "half a thought");
}

}  // namespace

namespace {

TEST(Composer, ALongDraftScrollsToKeepTheCaretInView) {
    auto h = chat::testing::InputHarness::demo();
    std::string text;
    while (text.size() < 3000) text += "a long draft that wraps ";
    h.send(orvu_ui::TextInputEvent{text});
    h.type("Z");
    const auto* box = h.region(chat::HitTag::FocusMain);
    ASSERT_NE(box, nullptr);
    orvu_ui::Rect input = h.v().composer.rect();
    orvu_ui::Rect caret = h.v().composer.caret_rect();
    // The caret rectangle is relative to the input, so it is shifted by the input's top before
    // comparing with the FocusMain region.
    double caret_top = input.y0 + caret.y0, caret_bottom = input.y0 + caret.y1;
    EXPECT_GE(caret_top, box->rect.y0);
    EXPECT_LE(caret_bottom, box->rect.y1);
    // Keeping the caret inside the box required scrolling the composer down from zero.
    EXPECT_GT(h.v().composer_scroll, 0);
    // Back to the start: the view follows the caret up.
    h.key(orvu_ui::Key::Home, orvu_ui::Modifiers{false, true, false, false});
    // Home with that modifier moves the caret to the very start, and the scroll follows it back to
    // exactly 0.
    EXPECT_DOUBLE_EQ(h.v().composer_scroll, 0);
}

TEST(Composer, HoveringAMessageOffersAReactionAndAThread) {
    auto h = chat::testing::InputHarness::demo();
    // The thread and reaction controls of a message are not laid out until the pointer hovers its
    // row.
    EXPECT_EQ(h.region(chat::HitTag::OpenThread, "m_me2"), nullptr);
    orvu_ui::Point row{-1, -1};
    // message_rows pairs each painted row's rectangle with its message id; the row's center is
    // used as the hover point.
    for (const auto& [rect, id] : h.v().message_rows)
        if (id == "m_me2") row = rect.center();
    ASSERT_GE(row.x, 0);
    EXPECT_TRUE(h.pointer(orvu_ui::PointerEvent::Kind::Move, row));
    ASSERT_NE(h.region(chat::HitTag::OpenThread, "m_me2"), nullptr);
    ASSERT_NE(h.region(chat::HitTag::AddReaction, "m_me2"), nullptr);
    h.click(chat::HitTag::OpenThread, "m_me2");
    EXPECT_EQ(h.v().open_thread, "m_me2");
}

}  // namespace

// The command palette driven as a person drives it: Control+K or the header's button, typing,
// arrows, Enter and Escape, and clicks on its rows.

#include "apps/chat/app/tests/input_harness.hpp"
#include "apps/chat/doc/record_readers.hpp"

namespace {

using chat::HitTag;
using chat::PaletteEntry;
using chat::testing::InputHarness;
using orvu_ui::Key;
namespace oc = orvu::chat;

// Re-reads the channels on each call into a static vector, so the returned pointer outlives the
// call. The next call overwrites that vector, so use the pointer before calling again. Returns
// null once the channel is gone.
const oc::Channel* channel(InputHarness& h, std::string_view id) {
    static std::vector<oc::Channel> channels;
    channels = oc::read_channels(h.doc());
    for (const auto& c : channels)
        if (c.id == id) return &c;
    return nullptr;
}

// Moves the highlight with the arrow keys to the first entry for this resource and action.
bool highlight(InputHarness& h, std::string_view resource, std::string_view action) {
    // Only presses ArrowDown, so it returns false if the entry is missing or the highlight is
    // already past it.
    const auto& entries = h.v().palette.entries;
    for (size_t i = 0; i < entries.size(); ++i)
        if (entries[i].resource == resource && entries[i].action == action) {
            while (h.v().palette.highlighted < i) h.key(Key::ArrowDown);
            return h.v().palette.highlighted == i;
        }
    return false;
}

// Copies the titles so the std::find below can search them.
std::vector<std::string> titles(InputHarness& h) {
    std::vector<std::string> out;
    for (const auto& e : h.v().palette.entries) out.push_back(e.title);
    return out;
}

// Opening the palette moves keyboard focus into it, and closing it returns focus to the composer.
TEST(Palette, OpensWithControlKOrTheHeaderButtonAndClosesWithEscapeOrOutside) {
    auto h = InputHarness::demo();
    EXPECT_FALSE(h.v().palette.open);
    h.ctrl("k");
    ASSERT_TRUE(h.v().palette.open);
    EXPECT_TRUE(h.v().palette.input.is_focused());
    EXPECT_FALSE(h.v().composer.is_focused()) << "keys go to the palette, not the composer";
    h.type("abc");
    // The "abc" typed above went only into the palette field.
    EXPECT_EQ(h.v().composer.text(), "");
    h.key(Key::Escape);
    EXPECT_FALSE(h.v().palette.open);
    EXPECT_TRUE(h.v().composer.is_focused());

    h.click(HitTag::OpenPalette);
    ASSERT_TRUE(h.v().palette.open);
    // The earlier "abc" is gone: each opening starts with an empty field.
    EXPECT_EQ(h.v().palette.input.text(), "") << "it opens afresh";
    // A point away from the palette.
    h.click_at({5, 790});
    EXPECT_FALSE(h.v().palette.open) << "a click outside closes it";
    // Two presses toggle it open and then closed again.
    h.ctrl("k");
    h.ctrl("k");
    EXPECT_FALSE(h.v().palette.open) << "Control+K again closes it";
}

// With nothing typed, only Action entries appear, and each expected title must be among them.
TEST(Palette, EmptyItOffersTheActionsInViewAndTypingNarrows) {
    auto h = InputHarness::demo();
    h.ctrl("k");
    auto offered = titles(h);
    for (const char* t : {"Post message", "Rename channel", "Archive channel", "Mark as read",
                          "Delete channel", "Rename category", "New channel", "New category"})
        EXPECT_NE(std::find(offered.begin(), offered.end(), t), offered.end()) << t;
    for (const auto& e : h.v().palette.entries) EXPECT_EQ(e.kind, PaletteEntry::Kind::Action);

    // Typing narrows the list to what matches (misspellings within an edit included).
    size_t everything = h.v().palette.entries.size();
    // Only Action rows are checked for the prefix, because Result rows may also match the query.
    h.type("rename");
    EXPECT_LT(h.v().palette.entries.size(), everything);
    for (const auto& e : h.v().palette.entries)
        if (e.kind == PaletteEntry::Kind::Action) {
            EXPECT_TRUE(e.title.starts_with("Rename")) << e.title;
        }
    ASSERT_FALSE(h.v().palette.entries.empty());
    // The top row is renaming the channel in view, design-crit.
    EXPECT_EQ(h.v().palette.entries[0].title, "Rename channel");
    EXPECT_EQ(h.v().palette.entries[0].subtitle, "# design-crit");
    // A suffix that matches nothing empties the whole list.
    h.type(" zzzqqq");
    EXPECT_TRUE(h.v().palette.entries.empty());
}

// Each query runs on a fresh harness. The queries cover a swap, a missing letter, a reordering, a
// space and upper case, and each must still offer c_crit as a Result.
TEST(Palette, MisspellingsStillFindTheConversation) {
    const char* queries[] = {"design-crit", "desgin", "dsign crit", "design-crti", "DESIGN"};
    for (const char* q : queries) {
        auto h = InputHarness::demo();
        h.ctrl("k");
        h.type(q);
        bool found = false;
        for (const auto& e : h.v().palette.entries)
            found = found || (e.kind == PaletteEntry::Kind::Result && e.resource == "chat.channel:c_crit");
        EXPECT_TRUE(found) << q;
    }
}

// Enter on a highlighted conversation closes the palette and also switches the workspace to the
// channel's own one.
TEST(Palette, EnterOnAConversationOpensIt) {
    auto h = InputHarness::demo();
    h.ctrl("k");
    h.type("fs-sync");
    ASSERT_TRUE(highlight(h, "chat.channel:c_fssync", "open"));
    h.key(Key::Enter);
    EXPECT_FALSE(h.v().palette.open);
    EXPECT_EQ(h.v().selected_workspace, "ws_orvu");
    EXPECT_EQ(h.v().selected_channel, "c_fssync");
}

// The row index is passed as the click's tag and counted from the top of entries.
TEST(Palette, AClickOnARowRunsIt) {
    auto h = InputHarness::demo();
    h.ctrl("k");
    h.type("tova");
    const auto& entries = h.v().palette.entries;
    auto person = std::find_if(entries.begin(), entries.end(),
                               [](const PaletteEntry& e) { return e.resource == "chat.person:u_tova"; });
    ASSERT_NE(person, entries.end());
    h.click(HitTag::PaletteRow, std::to_string(person - entries.begin()));
    EXPECT_FALSE(h.v().palette.open);
    EXPECT_EQ(h.v().selected_person, "u_tova");
}

// Naming both the resource and the action ranks that action first, and it has a subtitle naming
// its target, even for a channel out of view.
TEST(Palette, ActionsOfResourcesOutOfViewAreReachedByNamingThem) {
    const struct {
        const char* query;
        const char* resource;
        const char* action;
    } cases[] = {
        {"archive fs-sync", "chat.channel:c_fssync", "archive"},
        {"fs-sync mark read", "chat.channel:c_fssync", "mark-read"},
        {"mark as read fs sync", "chat.channel:c_fssync", "mark-read"},
        {"renme music", "chat.channel:c_music", "rename"},
        {"join huddle", "chat.call:c_huddle", "join"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.query);
        auto h = InputHarness::demo();
        h.ctrl("k");
        h.type(c.query);
        const auto& entries = h.v().palette.entries;
        auto found = std::find_if(entries.begin(), entries.end(), [&](const PaletteEntry& e) {
            return e.resource == c.resource && e.action == c.action;
        });
        ASSERT_NE(found, entries.end());
        EXPECT_EQ(found->kind, PaletteEntry::Kind::Action);
        EXPECT_FALSE(found->subtitle.empty()) << "the row names what it acts on";
        EXPECT_EQ(found - entries.begin(), 0) << "naming both puts it first";
    }

    // Run one: the channel out of view is archived, the one in view is left alone.
    auto h = InputHarness::demo();
    // Archiving through the palette must touch only the named channel.
    h.ctrl("k");
    h.type("archive fs-sync");
    ASSERT_TRUE(highlight(h, "chat.channel:c_fssync", "archive"));
    EXPECT_EQ(h.v().palette.entries[h.v().palette.highlighted].subtitle, "# fs-sync");
    h.key(Key::Enter);
    // Prints the palette's error if it stayed open.
    EXPECT_FALSE(h.v().palette.open) << h.v().palette.error.value_or("");
    EXPECT_TRUE(channel(h, "c_fssync")->archived);
    EXPECT_FALSE(channel(h, "c_crit")->archived);

    // Without a resource named, only what is in view is offered: the empty list is not
    // flooded with every channel's actions, nor is one action word.
    for (const char* query : {"", "archive", "mark read"}) {
        // Any action offered for these queries must belong to a resource in view.
        SCOPED_TRACE(query);
        auto fresh = InputHarness::demo();
        fresh.ctrl("k");
        fresh.type(query);
        for (const auto& e : fresh.v().palette.entries)
            if (e.kind == PaletteEntry::Kind::Action) {
                EXPECT_NE(e.resource, "chat.channel:c_fssync");
                EXPECT_NE(e.resource, "chat.channel:c_music");
            }
    }
}

// Rename reuses the palette field as a prompt with its own placeholder.
TEST(Palette, RenameAsksForTheNameInTheSameFieldAndRenames) {
    auto h = InputHarness::demo();
    h.ctrl("k");
    h.type("rename chan");
    ASSERT_TRUE(highlight(h, "chat.channel:c_crit", "rename"));
    h.key(Key::Enter);
    ASSERT_TRUE(h.v().palette.open);
    ASSERT_TRUE(h.v().palette.prompting);
    EXPECT_EQ(h.v().palette.input.text(), "");
    EXPECT_EQ(h.v().palette.input.placeholder(), "channel name…");

    // A blank name is refused and nothing changes; the palette stays to take another.
    h.type("   ");
    h.key(Key::Enter);
    EXPECT_TRUE(h.v().palette.open);
    EXPECT_TRUE(h.v().palette.error.has_value());
    EXPECT_EQ(channel(h, "c_crit")->name, "design-crit");

    // Three Backspaces erase the three spaces typed before.
    h.key(Key::Backspace);
    h.key(Key::Backspace);
    h.key(Key::Backspace);
    // The surrounding spaces are trimmed, giving "crit-room".
    h.type(" crit-room ");
    h.key(Key::Enter);
    EXPECT_FALSE(h.v().palette.open);
    EXPECT_EQ(channel(h, "c_crit")->name, "crit-room");
}

// Post prompts for the text. An empty Enter is refused with an error, and the palette stays open
// with what was typed.
TEST(Palette, PostKeepsATextTheDocumentRefuses) {
    auto h = InputHarness::demo();
    h.ctrl("k");
    h.type("post");
    ASSERT_TRUE(highlight(h, "chat.channel:c_crit", "post"));
    h.key(Key::Enter);
    ASSERT_TRUE(h.v().palette.prompting);
    size_t before = h.app->snapshot().messages.size();
    h.key(Key::Enter);
    EXPECT_TRUE(h.v().palette.open) << "a blank message is not sent";
    EXPECT_TRUE(h.v().palette.error.has_value());
    h.type("hello from the palette");
    h.key(Key::Enter);
    EXPECT_FALSE(h.v().palette.open);
    // Exactly one message is added, and it is the last one.
    ASSERT_EQ(h.app->snapshot().messages.size(), before + 1);
    EXPECT_EQ(h.last_message()->text, "hello from the palette");
}

// A destructive entry needs two Enters: after the first, the palette is still open and the channel
// still exists.
TEST(Palette, DestructiveActionsWaitForASecondEnter) {
    auto h = InputHarness::demo();
    h.ctrl("k");
    h.type("delete channel");
    ASSERT_TRUE(highlight(h, "chat.channel:c_crit", "delete"));
    EXPECT_TRUE(h.v().palette.entries[h.v().palette.highlighted].destructive);
    h.key(Key::Enter);
    EXPECT_TRUE(h.v().palette.open);
    EXPECT_NE(channel(h, "c_crit"), nullptr);
    h.key(Key::Enter);
    EXPECT_FALSE(h.v().palette.open);
    // After the second Enter, channel() returns null because the channel is deleted.
    EXPECT_EQ(channel(h, "c_crit"), nullptr);
}

TEST(Palette, CallActionsRunTheCall) {
    auto h = InputHarness::demo();
    // Selecting the huddle and painting puts its call resource in view, so a bare "join" offers
    // it.
    h.v().selected_channel = "c_huddle";
    h.paint();
    h.ctrl("k");
    h.type("join");
    ASSERT_TRUE(highlight(h, "chat.call:c_huddle", "join"));
    h.key(Key::Enter);
    EXPECT_FALSE(h.v().palette.open) << h.v().palette.error.value_or("");
    EXPECT_TRUE(h.v().call.in_call);
    // Reopened after joining, the palette now offers mute for the call.
    h.ctrl("k");
    h.type("mute");
    ASSERT_TRUE(highlight(h, "chat.call:c_huddle", "mute"));
    h.key(Key::Enter);
    EXPECT_TRUE(h.v().call.muted);
}

// While the palette stays open, a message dispatched from outside enters its list on the next
// paint.
TEST(Palette, FollowsTheDocumentWhileOpen) {
    auto h = InputHarness::demo();
    h.ctrl("k");
    h.type("quokka");
    EXPECT_TRUE(h.v().palette.entries.empty());
    ASSERT_TRUE(h.app->dispatch(oc::ChatAction{
        oc::ChatAction::SendMessage{"c_music", "m_quokka", "u_tova", 5, "a quokka song", {}, {}, {}, {}}}));
    h.paint();
    ASSERT_FALSE(h.v().palette.entries.empty());
    // The new message is the first entry, and Enter on it opens c_music and reveals the message.
    EXPECT_EQ(h.v().palette.entries[0].resource, "chat.message:m_quokka");
    h.key(Key::Enter);
    EXPECT_EQ(h.v().selected_channel, "c_music");
    EXPECT_EQ(h.v().reveal_message, "m_quokka");
}

}  // namespace

// The routing rules: which input gets a key in each state, Escape's order, Tab's order and
// activation, the swipe thresholds and the wheel step.

#include <chrono>
#include <cmath>
#include <thread>

#include "apps/chat/app/input_rules.hpp"
#include "apps/chat/app/tests/input_harness.hpp"
#include "apps/chat/doc/doc_access.hpp"

namespace {

using chat::HitTag;
using chat::testing::InputHarness;
using orvu_ui::Key;
namespace oc = orvu::chat;

// The demo's pictures decode on a worker and ask for frames until they are ready (slowly under
// the sanitizers); tests that check when frames are asked for let them settle first.
bool settled(InputHarness& h) {
    // Each round sleeps 10 ms of real time so the decoding worker can progress, advances the
    // harness clock by the same amount, and paints. After 1000 rounds, roughly 10 s, it gives up
    // and reports whether frames are still being asked for.
    for (int i = 0; i < 1000 && h.app->needs_animation_frame(); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        h.advance(std::chrono::milliseconds(10));
        h.paint();
    }
    return !h.app->needs_animation_frame();
}

TEST(InputRules, SwipeThresholds) {
    // Leftward distance decides the outcome: below 6 (and also negative or NaN) is a click, 6 up
    // to just under 88 is nothing, and 88 or more deletes.
    const struct {
        double leftward;
        chat::SwipeOutcome outcome;
    } cases[] = {
        {0, chat::SwipeOutcome::Click},    {5, chat::SwipeOutcome::Click},
        {5.99, chat::SwipeOutcome::Click}, {6, chat::SwipeOutcome::Nothing},
        {40, chat::SwipeOutcome::Nothing}, {87.9, chat::SwipeOutcome::Nothing},
        {88, chat::SwipeOutcome::Delete},  {400, chat::SwipeOutcome::Delete},
        {-50, chat::SwipeOutcome::Click},  {std::nan(""), chat::SwipeOutcome::Click},
    };
    for (const auto& c : cases) EXPECT_EQ(chat::swipe_outcome(c.leftward), c.outcome) << c.leftward;
}

TEST(InputRules, ASwipedRowFollowsThePointerAndSpringsBack) {
    using namespace std::chrono_literals;
    const struct {
        double leftward;
        double offset;
    } follow[] = {{-30, 0},
                  {0, 0},
                  {3, 3},
                  {40, 40},
                  {88, 88},
                  {chat::swipe_row_travel, chat::swipe_row_travel},
                  {500, chat::swipe_row_travel},
                  {std::nan(""), 0}};
    // The row offset is clamped to the range 0 to swipe_row_travel. Rightward drags and NaN give
    // 0.
    for (const auto& c : follow) EXPECT_DOUBLE_EQ(chat::swipe_row_offset(c.leftward), c.offset) << c.leftward;
    // Springing back: where it was let go at once, part of the way halfway, home at the end
    // and after, never past home.
    EXPECT_DOUBLE_EQ(chat::swipe_spring_offset(50, 0ns), 50);
    double half = chat::swipe_spring_offset(50, chat::swipe_spring_time / 2);
    EXPECT_GT(half, 0);
    // Being below 25 at half time, with 50 as the start, means more than half the distance is
    // already covered.
    EXPECT_LT(half, 25);  // easing out: most of the way back by half time
    EXPECT_DOUBLE_EQ(chat::swipe_spring_offset(50, chat::swipe_spring_time), 0);
    EXPECT_DOUBLE_EQ(chat::swipe_spring_offset(50, 10s), 0);
    // A negative starting offset yields 0 at once.
    EXPECT_DOUBLE_EQ(chat::swipe_spring_offset(-5, 0ns), 0);
}

TEST(InputRouting, ASwipedChannelRowSlidesWithThePointerAndSpringsBack) {
    using namespace std::chrono_literals;
    auto h = InputHarness::demo();
    // Without settling, the pictures' frame requests would mask the spring's own request checked
    // below.
    ASSERT_TRUE(settled(h)) << "the demo never settled";
    orvu_ui::Point at = h.center_of(HitTag::Channel, "c_random");
    h.pointer(orvu_ui::PointerEvent::Kind::Press, at);
    h.pointer(orvu_ui::PointerEvent::Kind::Move, {at.x - 50, at.y});
    // A 50-pixel leftward move gives an offset of exactly 50, well under the travel limit.
    EXPECT_DOUBLE_EQ(h.app->swipe_offset("c_random", h.now), 50);
    EXPECT_DOUBLE_EQ(h.app->swipe_offset("c_general", h.now), 0) << "only the pressed row moves";
    // The row's press region stays where the row belongs.
    EXPECT_EQ(h.center_of(HitTag::Channel, "c_random").x, at.x);
    // A 300-pixel drag is clamped to swipe_row_travel.
    h.pointer(orvu_ui::PointerEvent::Kind::Move, {at.x - 300, at.y});
    EXPECT_DOUBLE_EQ(h.app->swipe_offset("c_random", h.now), chat::swipe_row_travel);
    // Let go short of deleting: the row stays and springs back, frame by frame.
    h.pointer(orvu_ui::PointerEvent::Kind::Move, {at.x - 40, at.y});
    // Uses event rather than pointer so no frame follows. released marks the moment of letting go,
    // and the offsets below are queried at chosen times without painting.
    h.event(orvu_ui::PointerEvent{orvu_ui::PointerEvent::Kind::Release, orvu_ui::PointerButton::Primary,
                                  static_cast<float>(at.x - 40), static_cast<float>(at.y)});
    auto released = h.now;
    // At 40 pixels leftward the outcome is Nothing, between 6 and 88, so the channel survives.
    EXPECT_NE(h.app->find_channel("c_random"), nullptr);
    EXPECT_TRUE(h.app->needs_animation_frame()) << "the spring asks for frames";
    EXPECT_DOUBLE_EQ(h.app->swipe_offset("c_random", released), 40);
    double mid = h.app->swipe_offset("c_random", released + chat::swipe_spring_time / 2);
    EXPECT_GT(mid, 0);
    EXPECT_LT(mid, 40);
    // Jumping straight to the end of the spring and painting once must bring the row home and stop
    // the frame requests.
    h.now = released + chat::swipe_spring_time;
    h.paint();
    EXPECT_DOUBLE_EQ(h.app->swipe_offset("c_random", h.now), 0);
    EXPECT_FALSE(h.app->needs_animation_frame()) << "and stops once home";
}

TEST(InputRules, WheelStep) {
    using U = orvu_ui::WheelEvent::Unit;
    const struct {
        U unit;
        float dy;
        double scale;
        double amount;
    } cases[] = {
        {U::Lines, 1, 1, 44},   {U::Lines, -3, 2, -132}, {U::Pixels, 30, 1, 30},
        {U::Pixels, 30, 2, 15}, {U::Pixels, 10, 0, 10},  {U::Lines, INFINITY, 1, 0},
    };
    for (const auto& c : cases) {
        orvu_ui::WheelEvent e;
        e.unit = c.unit;
        e.dy = c.dy;
        EXPECT_DOUBLE_EQ(chat::wheel_amount(e, c.scale), c.amount);
    }
}

TEST(InputRules, TabOrderWraps) {
    const struct {
        std::optional<size_t> current;
        size_t count;
        bool backwards;
        std::optional<size_t> next;
    } cases[] = {
        {std::nullopt, 5, false, 0},
        {std::nullopt, 5, true, 4},
        {0, 5, true, 4},
        {4, 5, false, 0},
        {2, 5, false, 3},
        {2, 5, true, 1},
        {9, 5, false, 0},
        {std::nullopt, 0, false, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(chat::next_focus_index(c.current, c.count, c.backwards), c.next);
}

// Which of the four inputs a typed character reaches in each state.
TEST(InputRouting, WhichInputGetsAKey) {
    // Names the single input expected to change, or Nobody.
    enum class Gets { Composer, Thread, Edit, Rename, Nobody };
    const struct {
        const char* name;
        void (*stage)(InputHarness&);
        Gets gets;
    } cases[] = {
        {"plain", [](InputHarness&) {}, Gets::Composer},
        {"thread focus",
         [](InputHarness& h) {
             h.v().open_thread = "m_concept";
             h.v().thread_focus = true;
             // Forcing the details pane open keeps the thread composer on screen, so the thread
             // focus can take effect.
             h.v().details_pane.user_override = true;
         },
         Gets::Thread},
        {"editing", [](InputHarness& h) { h.app->start_edit("m_me2"); }, Gets::Edit},
        {"renaming", [](InputHarness& h) { h.app->start_rename("c_random", chat::RenameKind::Channel); },
         Gets::Rename},
        {"emoji picker open", [](InputHarness& h) { h.v().emoji_picker_open = true; }, Gets::Nobody},
        {"history open", [](InputHarness& h) { h.v().history_popup_target = "m_me2"; }, Gets::Nobody},
        {"tray open", [](InputHarness& h) { h.v().attachment_tray_open = true; }, Gets::Nobody},
        {"context menu open",
         [](InputHarness& h) {
             h.app->open_context_menu(chat::OpenMenu::Subject::Workspace, "ws_acme", {50, 50});
         },
         Gets::Nobody},
        {"view only", [](InputHarness& h) { h.app->set_permission(orvu_ui::PermissionContext::read_only()); },
         Gets::Nobody},
        // A thread composer that is not on screen (the pane closed in medium mode) takes no keys.
        {"thread composer hidden",
         [](InputHarness& h) {
             h.v().open_thread = "m_concept";
             h.v().thread_focus = true;
             // With the override false in a 900-wide window the details pane is closed, so the
             // thread composer is not shown.
             h.v().details_pane.user_override = false;
         },
         Gets::Nobody},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // Only this case needs the medium width; all the others use the 1280 default.
        bool medium = std::string_view(c.name) == "thread composer hidden";
        auto h = InputHarness::demo(medium ? 900 : 1280);
        c.stage(h);
        h.paint();
        // Each input's text is recorded before typing. The four checks then require that exactly
        // the expected input changed and every other one stayed as it was.
        std::string composer = h.v().composer.text(), thread = h.v().thread_composer.text();
        std::string edit = h.v().edit_input.text(), rename = h.v().rename_input.text();
        h.type("Q");
        EXPECT_EQ(h.v().composer.text() != composer, c.gets == Gets::Composer);
        EXPECT_EQ(h.v().thread_composer.text() != thread, c.gets == Gets::Thread);
        EXPECT_EQ(h.v().edit_input.text() != edit, c.gets == Gets::Edit);
        EXPECT_EQ(h.v().rename_input.text() != rename, c.gets == Gets::Rename);
    }
}

TEST(InputRouting, EscapeClosesOneThingAtATimeInOrder) {
    auto h = InputHarness::demo();
    h.v().open_thread = "m_concept";
    h.v().history_popup_target = "m_me2";
    h.v().emoji_picker_open = true;
    h.v().emoji_picker_target = "m_me2";
    h.v().attachment_tray_open = true;
    h.paint();
    // Escape closes one layer per press, in this order: tray, emoji picker (clearing its target
    // too), history popup, expanded call, thread.
    EXPECT_TRUE(h.key(Key::Escape));
    EXPECT_FALSE(h.v().attachment_tray_open);
    EXPECT_TRUE(h.v().emoji_picker_open);
    EXPECT_TRUE(h.key(Key::Escape));
    EXPECT_FALSE(h.v().emoji_picker_open);
    EXPECT_FALSE(h.v().emoji_picker_target.has_value());
    EXPECT_TRUE(h.v().history_popup_target.has_value());
    EXPECT_TRUE(h.key(Key::Escape));
    EXPECT_FALSE(h.v().history_popup_target.has_value());
    // The expanded call is set midway to show that it ranks after the history popup and before the
    // thread.
    h.v().call.expanded = true;
    EXPECT_TRUE(h.key(Key::Escape));
    EXPECT_FALSE(h.v().call.expanded);
    EXPECT_TRUE(h.v().open_thread.has_value());
    EXPECT_TRUE(h.key(Key::Escape));
    EXPECT_FALSE(h.v().open_thread.has_value());
    EXPECT_FALSE(h.key(Key::Escape));  // nothing left: not handled
}

TEST(InputRouting, AnOpenContextMenuTakesEveryKeyFirst) {
    auto h = InputHarness::demo();
    h.right_click(HitTag::Channel, "c_random");
    ASSERT_TRUE(h.v().context_menu.has_value());
    // While the menu is open, typed text goes nowhere, not even to the focused composer.
    h.type("abc");
    EXPECT_EQ(h.v().composer.text(), "");
    h.key(Key::Escape);
    EXPECT_FALSE(h.v().context_menu.has_value());
    // The keyboard chooses too: Delete is the first channel command.
    h.right_click(HitTag::Channel, "c_random");
    // The first ArrowDown selects the first item, which Enter then activates.
    h.key(Key::ArrowDown);
    h.key(Key::Enter);
    EXPECT_EQ(h.app->find_channel("c_random"), nullptr);
    // A click elsewhere closes the menu and does nothing else.
    h.right_click(HitTag::Channel, "c_general");
    // The click lands where Send is, yet only closes the menu: no message is sent and the other
    // channel is untouched.
    h.click(HitTag::Send);
    EXPECT_FALSE(h.v().context_menu.has_value());
    EXPECT_NE(h.app->find_channel("c_general"), nullptr);
}

TEST(InputRouting, TabWalksTheControlsAndEnterActivates) {
    auto h = InputHarness::demo();
    auto nodes = h.app->focus_nodes();
    ASSERT_GT(nodes.size(), 10u);
    h.key(Key::Tab);
    // Tab with nothing focused goes to index 0, and Shift+Tab with nothing focused goes to the
    // last node.
    EXPECT_EQ(h.v().synthetic_focus, 0u);
    h.v().synthetic_focus.reset();
    h.shift(Key::Tab);
    EXPECT_EQ(h.v().synthetic_focus, h.app->focus_nodes().size() - 1);
    // Walk to the row of #random and open it with Enter.
    h.v().synthetic_focus.reset();
    // The 200-step bound makes a missing row end the loop instead of hanging. Enter then acts on
    // whatever holds focus, and the check below catches a miss.
    for (size_t i = 0; i < 200; ++i) {
        h.key(Key::Tab);
        const auto* node = h.app->focus_nodes()[*h.v().synthetic_focus];
        if (node->target.tag == HitTag::Channel && node->target.id == "c_random") break;
    }
    h.key(Key::Enter);
    EXPECT_EQ(h.v().selected_channel, "c_random");
    // A primary press ends keyboard focus.
    h.key(Key::Tab);
    // Clicking the main focus area counts as a primary press and clears keyboard focus.
    h.click(HitTag::FocusMain);
    EXPECT_FALSE(h.v().synthetic_focus.has_value());
}

TEST(InputRouting, TabOntoAComposerLeavesSpaceAndEnterToIt) {
    auto h = InputHarness::demo();
    for (size_t i = 0; i < 200; ++i) {
        h.key(Key::Tab);
        if (h.app->focus_nodes()[*h.v().synthetic_focus]->target.tag == HitTag::FocusMain) break;
    }
    ASSERT_EQ(h.app->focus_nodes()[*h.v().synthetic_focus]->target.tag, HitTag::FocusMain);
    // Landing synthetic focus on FocusMain also gives the composer text focus.
    EXPECT_TRUE(h.v().composer.is_focused());
    h.type("a");
    // The space key event itself types nothing into the composer. Only the text event " " inside
    // type(" b") adds the space, so the result is "a b" rather than "a  b".
    h.key(Key::Character, {}, " ");
    h.type(" b");
    EXPECT_EQ(h.v().composer.text(), "a b");
    h.key(Key::Enter);
    EXPECT_EQ(h.last_message()->text, "a b");
}

TEST(InputRouting, SpaceActivatesAButtonWithoutTypingASpace) {
    auto h = InputHarness::demo();
    for (size_t i = 0; i < 200; ++i) {
        h.key(Key::Tab);
        if (h.app->focus_nodes()[*h.v().synthetic_focus]->target.tag == HitTag::ComposerEmoji) break;
    }
    h.key(Key::Character, {}, " ");
    // On a focused button the space key activates it, and the text event that follows must not
    // reach the composer.
    h.send(orvu_ui::TextInputEvent{" "});  // the space bar's text follows its key
    EXPECT_TRUE(h.v().emoji_picker_open);
    EXPECT_EQ(h.v().composer.text(), "");
}

TEST(InputRouting, TheWheelScrollsTheListOrTheSidebarUnderThePointer) {
    // The 400-pixel height appears chosen so that both the list and the sidebar have room to
    // scroll.
    auto h = InputHarness::demo(1280, 400);
    orvu_ui::WheelEvent e;
    e.unit = orvu_ui::WheelEvent::Unit::Lines;
    e.dy = 2;
    e.x = 700;
    e.y = 200;
    h.event(e);
    // Two lines at 44 each move the list 88 away from the bottom, which also ends sticking to the
    // bottom.
    EXPECT_DOUBLE_EQ(h.v().scroll.from_bottom, 88);
    EXPECT_FALSE(h.v().scroll.stick_to_bottom);
    // End with a modifier flag set jumps back to the bottom and sticks there again.
    h.key(Key::End, orvu_ui::Modifiers{false, true, false, false});
    EXPECT_DOUBLE_EQ(h.v().scroll.from_bottom, 0);
    EXPECT_TRUE(h.v().scroll.stick_to_bottom);
    // Over the sidebar the sidebar scrolls, the list does not.
    ASSERT_FALSE(h.v().sidebar_area.is_empty());
    e.x = static_cast<float>(h.v().sidebar_area.center().x);
    e.y = static_cast<float>(h.v().sidebar_area.center().y);
    // A negative delta over the sidebar scrolls the sidebar forward. The list's offset stays 0
    // because the pointer position picks the target.
    e.dy = -3;
    h.event(e);
    h.paint();
    EXPECT_GT(h.v().sidebar_scroll, 0);
    EXPECT_DOUBLE_EQ(h.v().scroll.from_bottom, 0);
}

TEST(InputRouting, HoverOverAControlAsksForItsTooltip) {
    auto h = InputHarness::demo();
    // Settling first means any frame request seen next can only come from hovering.
    ASSERT_TRUE(settled(h)) << "the demo never settled";
    h.pointer(orvu_ui::PointerEvent::Kind::Move, h.center_of(HitTag::Send));
    // The tooltip waits for its delay: the window sleeps until then, not frame after frame.
    EXPECT_FALSE(h.app->needs_animation_frame());
    auto due = h.app->wake_at();
    ASSERT_TRUE(due.has_value());
    EXPECT_GT(*due, h.now);
    EXPECT_FALSE(h.app->tooltip_visible());
    // Setting the clock to the reported wake time and painting is what shows the tooltip. Once
    // shown, no further wake-up remains.
    h.now = *due;
    h.paint();
    EXPECT_TRUE(h.app->tooltip_visible());
    EXPECT_FALSE(h.app->wake_at().has_value());
}

TEST(InputRouting, PanesToggleAndDismissCloses) {
    auto h = InputHarness::demo(900, 700);
    // A 900-wide window is medium mode, where the details pane starts closed.
    ASSERT_TRUE(h.v().medium);
    h.click(HitTag::ToggleRightFlap);
    EXPECT_EQ(h.v().details_pane.user_override, true);
    // Forty 50 ms steps give 2 s for the pane to finish animating before its Dismiss pieces are
    // located.
    for (int i = 0; i < 40; ++i) {
        h.advance(std::chrono::milliseconds(50));
        h.paint();
    }
    h.click_at(h.center_of_largest(HitTag::Dismiss));
    EXPECT_EQ(h.v().details_pane.user_override, false);
}

TEST(Drafts, TypingWritesAtMostOneChangePerIntervalAndKeepsEveryCharacter) {
    auto h = InputHarness::demo();
    auto changes = [&] { return h.doc().all_changes().size(); };
    size_t before = changes();
    // Each send costs 5 ms for the event plus 16 ms for the paint, so ten characters take 210 ms,
    // which is shorter than the draft interval.
    h.type("abcdefghij");  // ten characters within ~0.2 s
    EXPECT_LE(changes() - before, 1u);
    EXPECT_EQ(h.v().composer.text(), "abcdefghij");  // frames between keys keep the text
    // The window sleeps between keys: the waiting text asks for a wake-up when its interval
    // ends, and the frame then writes it.
    auto due = h.app->wake_at();
    ASSERT_TRUE(due.has_value());
    EXPECT_GT(*due, h.now);
    // The wake time falls within one DraftWriter interval of now.
    EXPECT_LE(*due, h.now + chat::DraftWriter::interval);
    h.now = *due;
    h.paint();  // the sync writes what waited
    // c_crit is the channel the demo opens by default, so the composer's draft is stored under it.
    EXPECT_EQ(oc::read_draft(h.doc(), "c_crit"), "abcdefghij");
    EXPECT_LE(changes() - before, 2u);
    EXPECT_FALSE(h.app->wake_at().has_value()) << "nothing waits any more";
}

TEST(Drafts, SwitchingChannelsKeepsEachDraft) {
    auto h = InputHarness::demo();
    h.type("for crit");
    h.click(HitTag::Channel, "c_general");
    EXPECT_EQ(h.v().composer.text(), "");
    h.type("for general");
    h.click(HitTag::Channel, "c_crit");
    EXPECT_EQ(h.v().composer.text(), "for crit");
    // flush_drafts writes any pending text at once, so the draft can be read without waiting for
    // the interval.
    h.app->flush_drafts();
    EXPECT_EQ(oc::read_draft(h.doc(), "c_general"), "for general");
}

}  // namespace

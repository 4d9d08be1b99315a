/*
 * Drives the text input widget through its event interface: key, typed-text, composition and
 * pointer events go into handle_event, and the result is read back as text, caret and selection.
 * Small builders make key events with modifiers. focused_input returns a wide, focused input, so
 * short text never wraps and line moves follow only explicit breaks. show renders the state as one
 * string, which lets each expected result be written inline. Other tests cover the one-shot
 * take_dirty and take_submit flags, clipboard shortcuts, pointer scale and height measurement.
 */
#include <gtest/gtest.h>

#include "orvu_ui/clipboard.hpp"
#include "orvu_ui/text.hpp"
#include "orvu_ui/text_input.hpp"

namespace {

using namespace orvu_ui;

KeyEvent key(Key k, bool shift = false, bool control = false) {
    KeyEvent e;
    e.key = k;
    e.modifiers.shift = shift;
    e.modifiers.control = control;
    return e;
}
// Control plus a character key, used below for select all, copy, cut and paste.
KeyEvent ctrl(const char* c) {
    KeyEvent e;
    e.key = Key::Character;
    e.character = c;
    e.modifiers.control = true;
    return e;
}
TextInputEvent typed(const char* text) {
    return TextInputEvent{text};
}

// A 2000-wide rect keeps the short test strings on one line. Focus is set last; an unfocused input
// ignores events, as SubmitDirtyAndFocus checks.
TextInput focused_input(std::string_view text = "") {
    TextInput input(15);
    input.set_rect(Rect{0, 0, 2000, 200});
    input.set_text(text);
    input.set_focused(true);
    return input;
}

// The text with the caret shown as "|" and the selection as [ ].
std::string show(const TextInput& input) {
    std::string t = input.text();
    if (input.has_selection()) {
        // The closing bracket goes in first so the start offset is still right. For "abcd"
        // selected from 2 to 4 this gives "abcd]" and then "ab[cd]"; inserting "[" first would
        // shift the end by one byte.
        t.insert(input.selection_end(), "]");
        t.insert(input.selection_start(), "[");
        return t;
    }
    t.insert(input.caret(), "|");
    return t;
}

TEST(TextInput, EditingByGraphemeWordAndLine) {
    // Scale 1, so pointer coordinates are logical pixels.
    const EventContext ctx{1.0, {}, nullptr};
    const struct {
        const char* name;
        const char* start;  // caret at the end
        std::vector<Event> events;
        // In up_keeps_column the caret starts after "xy", at column 2. ArrowUp puts it after "ab",
        // typing "|" gives "ab|c", and show adds its own caret mark after the typed one:
        // "ab||c\nxy".
        const char* want;
    } cases[] = {
        {"typing", "", {typed("héllo"), typed(" 👍🏽")}, "héllo 👍🏽|"},
        {"backspace_removes_a_whole_emoji_with_modifier", "a👍🏽", {key(Key::Backspace)}, "a|"},
        {"backspace_removes_letter_with_combining_mark", "ae\u0301", {key(Key::Backspace)}, "a|"},
        {"family_emoji_is_one_step",
         "x👨‍👩‍👧",
         {key(Key::ArrowLeft), key(Key::ArrowLeft)},
         "|x👨‍👩‍👧"},
        {"left_then_type", "ac", {key(Key::ArrowLeft), typed("b")}, "ab|c"},
        {"delete_forward", "abc", {key(Key::Home), key(Key::Delete)}, "|bc"},
        {"control_backspace_deletes_word",
         "hello brave world",
         {key(Key::Backspace, false, true)},
         "hello brave |"},
        {"control_left_jumps_words", "one two", {key(Key::ArrowLeft, false, true)}, "one |two"},
        {"control_right_to_word_end",
         "one two",
         {key(Key::Home), key(Key::ArrowRight, false, true)},
         "one| two"},
        {"shift_selects", "abcd", {key(Key::ArrowLeft, true), key(Key::ArrowLeft, true)}, "ab[cd]"},
        {"typing_replaces_selection", "abcd", {key(Key::ArrowLeft, true), typed("X")}, "abcX|"},
        {"left_collapses_selection",
         "abcd",
         {key(Key::ArrowLeft, true), key(Key::ArrowLeft, true), key(Key::ArrowLeft)},
         "ab|cd"},
        {"home_end_of_line", "ab\ncd", {key(Key::Home), typed(">")}, "ab\n>|cd"},
        {"control_home", "ab\ncd", {key(Key::Home, false, true), typed(">")}, ">|ab\ncd"},
        {"shift_home_selects_line", "ab\ncd", {key(Key::Home, true)}, "ab\n[cd]"},
        {"up_keeps_column", "abc\nxy", {key(Key::ArrowUp), typed("|")}, "ab||c\nxy"},
        {"up_on_first_line_goes_to_start", "abc", {key(Key::ArrowUp)}, "|abc"},
        {"down_on_last_line_goes_to_end", "abc", {key(Key::Home), key(Key::ArrowDown)}, "abc|"},
        {"shift_enter_breaks_line", "a", {key(Key::Enter, true), typed("b")}, "a\nb|"},
        {"select_all_and_delete", "abc", {ctrl("a"), key(Key::Backspace)}, "|"},
        {"control_characters_filtered",
         "",
         {typed("a\x01"
                "b\x7f"
                "c")},
         "abc|"},
    };
    // A fresh input for each case, so no caret, selection or text carries over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TextInput input = focused_input(c.start);
        for (const auto& e : c.events) input.handle_event(e, ctx);
        EXPECT_EQ(show(input), c.want);
    }
}

TEST(TextInput, ClipboardCopyCutPaste) {
    const EventContext ctx{1.0, {}, nullptr};
    TextInput input = focused_input("copy me");
    input.handle_event(ctrl("a"), ctx);
    input.handle_event(ctrl("c"), ctx);
    EXPECT_EQ(clipboard::text(), "copy me");
    // take_dirty reports a user change and clears it. Copying leaves the flag unset.
    EXPECT_FALSE(input.take_dirty()) << "copying changes nothing";
    input.handle_event(ctrl("x"), ctx);
    EXPECT_EQ(input.text(), "");
    EXPECT_TRUE(input.take_dirty());
    // The cut left "copy me" on the clipboard, so two pastes at the caret put it in twice.
    input.handle_event(ctrl("v"), ctx);
    input.handle_event(ctrl("v"), ctx);
    EXPECT_EQ(input.text(), "copy mecopy me");
}

TEST(TextInput, SubmitDirtyAndFocus) {
    const EventContext ctx{1.0, {}, nullptr};
    TextInput input(15);
    input.set_rect(Rect{0, 0, 400, 40});
    // A false return means the event was not consumed.
    EXPECT_FALSE(input.handle_event(typed("x"), ctx)) << "unfocused inputs ignore events";
    input.set_focused(true);
    input.handle_event(typed("hi"), ctx);
    EXPECT_TRUE(input.take_dirty());
    EXPECT_FALSE(input.take_dirty()) << "reported once";
    // Plain Enter submits. With Shift it breaks the line instead, as the editing table shows.
    input.handle_event(key(Key::Enter), ctx);
    EXPECT_EQ(input.text(), "hi") << "Enter does not insert";
    EXPECT_TRUE(input.take_submit());
    EXPECT_FALSE(input.take_submit());
    input.set_text("from elsewhere");
    EXPECT_FALSE(input.take_dirty()) << "programmatic text is not the user's change";
    // Returning false leaves these keys to the surrounding window.
    EXPECT_FALSE(input.handle_event(key(Key::Tab), ctx)) << "Tab is left for focus navigation";
    EXPECT_FALSE(input.handle_event(key(Key::Escape), ctx));
}

TEST(TextInput, CompositionIsShownButNotCommittedUntilText) {
    const EventContext ctx{1.0, {}, nullptr};
    TextInput input = focused_input("a");
    // The composition is kept apart from the text and does not mark the input dirty; only the
    // committed text event that follows changes the text.
    input.handle_event(CompositionEvent{"にほ", 2}, ctx);
    EXPECT_EQ(input.composition(), "にほ");
    EXPECT_EQ(input.text(), "a");
    EXPECT_FALSE(input.take_dirty());
    input.handle_event(typed("日本"), ctx);
    EXPECT_EQ(input.composition(), "");
    EXPECT_EQ(input.text(), "a日本");
}

TEST(TextInput, PointerPlacesCaretSelectsWordsAndDrags) {
    const EventContext ctx{1.0, {}, nullptr};
    TextInput input = focused_input("hello world");
    // The rect now starts at x 10, so a press at x 11 lands before the "h".
    input.set_rect(Rect{10, 10, 1000, 60});
    auto at = [](PointerEvent::Kind kind, float x, int clicks = 1) {
        PointerEvent p;
        p.kind = kind;
        p.x = x;
        p.y = 20;
        p.clicks = clicks;
        return p;
    };
    EXPECT_TRUE(input.handle_event(at(PointerEvent::Kind::Press, 11), ctx));
    EXPECT_EQ(input.caret(), 0u);
    // Moving past the end of the text while pressed extends the selection to the end.
    input.handle_event(at(PointerEvent::Kind::Move, 900), ctx);
    input.handle_event(at(PointerEvent::Kind::Release, 900), ctx);
    EXPECT_EQ(show(input), "[hello world]") << "dragging selects";
    // A double click past the end lands in the last word and selects "world".
    input.handle_event(at(PointerEvent::Kind::Press, 900, 2), ctx);
    EXPECT_EQ(show(input), "hello [world]") << "double click selects the word";
    EXPECT_FALSE(input.handle_event(at(PointerEvent::Kind::Press, 5000), ctx))
        << "presses outside are not ours";
    // Physical pixels at scale 2 land on the same spot.
    const EventContext hidpi{2.0, {}, nullptr};
    // At scale 2, x 22 in physical pixels is x 11 in logical ones, the same spot as the first
    // press.
    input.handle_event(at(PointerEvent::Kind::Press, 22), hidpi);
    input.handle_event(at(PointerEvent::Kind::Release, 22), hidpi);
    EXPECT_EQ(input.caret(), 0u);
}

TEST(TextInput, SetTextKeepsCaretOnAGraphemeBoundary) {
    TextInput input = focused_input("abc👍🏽");
    // "abc" takes bytes 0 to 2, and the emoji with its skin tone begins at byte 3. Offset 4 falls
    // inside the emoji, so it snaps back to 3.
    input.set_caret(4);  // inside the emoji's bytes
    EXPECT_EQ(input.caret(), 3u) << "snapped back to the boundary";
    // keep_caret keeps the caret's offset, but it cannot pass the end of the new two-byte text.
    input.set_text("ab", /*keep_caret=*/true);
    EXPECT_EQ(input.caret(), 2u) << "clamped to the new text";
    // Each invalid byte becomes one U+FFFD, encoded in three bytes.
    input.set_text("\xff\xfe ok");
    EXPECT_EQ(input.text(), "\xEF\xBF\xBD\xEF\xBF\xBD ok") << "invalid bytes become U+FFFD";
}

TEST(TextInput, HeightGrowsWithWrappedLines) {
    TextInput input(15);
    double one = input.measure_height(TextRenderer::shared(), 300);
    EXPECT_GT(one, 10) << "an empty input is one line high";
    input.set_text("a\nb\nc");
    // Two breaks give three lines. The tolerance of 3 allows for how line heights round.
    EXPECT_NEAR(input.measure_height(TextRenderer::shared(), 300), 3 * one, 3);
    input.set_text(std::string(200, 'w'));
    EXPECT_GT(input.measure_height(TextRenderer::shared(), 300), 3 * one) << "long text wraps at the width";

    // A placeholder longer than the input stays on one line (cut with "…" when drawn).
    TextInput hinted(15);
    hinted.set_placeholder("Message #a-channel-name-far-longer-than-the-input-is-wide");
    // At width 60 the long placeholder stays one line high; typing the same string makes it wrap.
    EXPECT_NEAR(hinted.measure_height(TextRenderer::shared(), 60), one, 0.5);
    hinted.set_text(hinted.placeholder());
    EXPECT_GT(hinted.measure_height(TextRenderer::shared(), 60), 2 * one) << "typed text still wraps";
}

}  // namespace

/*
 * Checks translate_sdl_event, which turns raw SDL events into the UI's own event variant: key
 * presses and releases with modifiers and text, committed and composing text input, mouse buttons,
 * wheel motion and file drops. Events it does not handle, such as quit and unnamed function keys,
 * come back as an empty optional.
 */
#include <gtest/gtest.h>

#include "window/sdl_events.hpp"

namespace {

using namespace orvu_ui;

// Builds a bare key event. Key presses set both the type and the state field, so a release needs
// down set to false for both.
SDL_Event key(SDL_Keycode sym, uint16_t mod = KMOD_NONE, bool down = true) {
    SDL_Event e{};
    e.type = down ? SDL_KEYDOWN : SDL_KEYUP;
    e.key.state = down ? SDL_PRESSED : SDL_RELEASED;
    e.key.keysym.sym = sym;
    e.key.keysym.mod = mod;
    return e;
}

TEST(SdlEvents, KeysBecomeNamedKeysWithModifiers) {
    const struct {
        const char* name;
        SDL_Event in;
        // The braces list the key, whether it is pressed, whether it repeats, the four modifier
        // flags and the text the key types.
        KeyEvent want;
    } cases[] = {
        {"enter", key(SDLK_RETURN), {Key::Enter, true, false, {}, ""}},
        {"keypad_enter", key(SDLK_KP_ENTER), {Key::Enter, true, false, {}, ""}},
        {"shift_enter",
         key(SDLK_RETURN, KMOD_LSHIFT),
         {Key::Enter, true, false, {true, false, false, false}, ""}},
        {"tab_release", key(SDLK_TAB, KMOD_NONE, false), {Key::Tab, false, false, {}, ""}},
        {"arrows", key(SDLK_LEFT), {Key::ArrowLeft, true, false, {}, ""}},
        {"home", key(SDLK_HOME), {Key::Home, true, false, {}, ""}},
        {"end_with_control",
         key(SDLK_END, KMOD_RCTRL),
         {Key::End, true, false, {false, true, false, false}, ""}},
        {"escape", key(SDLK_ESCAPE), {Key::Escape, true, false, {}, ""}},
        {"backspace", key(SDLK_BACKSPACE), {Key::Backspace, true, false, {}, ""}},
        {"delete", key(SDLK_DELETE), {Key::Delete, true, false, {}, ""}},
        {"control_a",
         key(SDLK_a, KMOD_LCTRL),
         {Key::Character, true, false, {false, true, false, false}, "a"}},
        {"space", key(SDLK_SPACE), {Key::Character, true, false, {}, " "}},
        {"non_ascii_key", key(0xe9), {Key::Character, true, false, {}, "é"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = translate_sdl_event(c.in);
        ASSERT_TRUE(got.has_value());
        EXPECT_EQ(std::get<KeyEvent>(*got), c.want);
    }
    EXPECT_FALSE(translate_sdl_event(key(SDLK_F5)).has_value()) << "unnamed function keys are not delivered";
    SDL_Event repeat = key(SDLK_BACKSPACE);
    repeat.key.repeat = 1;
    // The repeat flag of the SDL event is copied into the KeyEvent.
    EXPECT_TRUE(std::get<KeyEvent>(*translate_sdl_event(repeat)).repeat);
}

TEST(SdlEvents, TextCompositionPointerWheelAndDrops) {
    SDL_Event text{};
    text.type = SDL_TEXTINPUT;
    // SDL_strlcpy copies at most the size of the fixed event buffer and always ends the copy with
    // a NUL.
    SDL_strlcpy(text.text.text, "héllo👍", sizeof text.text.text);
    EXPECT_EQ(std::get<TextInputEvent>(*translate_sdl_event(text)).text, "héllo👍");

    SDL_Event edit{};
    edit.type = SDL_TEXTEDITING;
    SDL_strlcpy(edit.edit.text, "にほ", sizeof edit.edit.text);
    edit.edit.start = 2;
    // The start offset of the composition is passed through unchanged along with its text.
    EXPECT_EQ(std::get<CompositionEvent>(*translate_sdl_event(edit)), (CompositionEvent{"にほ", 2}));

    SDL_Event press{};
    press.type = SDL_MOUSEBUTTONDOWN;
    press.button.button = SDL_BUTTON_RIGHT;
    press.button.x = 30;
    press.button.y = 40;
    press.button.clicks = 2;
    auto p = std::get<PointerEvent>(*translate_sdl_event(press));
    EXPECT_EQ(p.kind, PointerEvent::Kind::Press);
    // SDL's right button becomes the Secondary button, and the click count passes through.
    EXPECT_EQ(p.button, PointerButton::Secondary);
    EXPECT_EQ(p.x, 30);
    EXPECT_EQ(p.y, 40);
    EXPECT_EQ(p.clicks, 2);

    SDL_Event wheel{};
    wheel.type = SDL_MOUSEWHEEL;
    wheel.wheel.preciseY = 1.5f;
    wheel.wheel.direction = SDL_MOUSEWHEEL_FLIPPED;
    auto w = std::get<WheelEvent>(*translate_sdl_event(wheel));
    EXPECT_EQ(w.unit, WheelEvent::Unit::Lines);
    // FLIPPED direction negates the precise value: 1.5 becomes -1.5.
    EXPECT_FLOAT_EQ(w.dy, -1.5f) << "natural scrolling is undone so up is always positive";

    char file[] = "/tmp/report.pdf";
    SDL_Event drop{};
    drop.type = SDL_DROPFILE;
    drop.drop.file = file;
    EXPECT_EQ(std::get<FileDropEvent>(*translate_sdl_event(drop)).path, "/tmp/report.pdf");

    SDL_Event quit{};
    quit.type = SDL_QUIT;
    EXPECT_FALSE(translate_sdl_event(quit).has_value());
}

}  // namespace

/*
 * Turns SDL input events into the toolkit's Event variant. Keyboard events name the special keys
 * and encode printable keycodes as UTF-8, pointer and wheel events copy positions in SDL's window
 * units, and text, composition and file-drop events copy SDL's strings. Events with no toolkit
 * meaning, and keys left as Key::Unknown, become nullopt. The dropped file name is only read here;
 * freeing it stays with the caller.
 */
#include "window/sdl_events.hpp"

namespace orvu_ui {

namespace {

// Picks one to four bytes by the code point's range. For example, U+00E9 gives 0xc0 | (0xe9 >> 6)
// = 0xc3, then 0x80 | 0x29 = 0xa9. Values above 0x10ffff fall through every branch and give an
// empty string.
std::string utf8_of(uint32_t cp) {
    std::string out;
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xc0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp < 0x10000) {
        // Surrogate halves are not code points on their own, so they have no UTF-8 form; the empty
        // result tells the caller there is no character.
        if (cp >= 0xd800 && cp <= 0xdfff) return {};
        out += static_cast<char>(0xe0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    } else if (cp <= 0x10ffff) {
        out += static_cast<char>(0xf0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3f));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3f));
        out += static_cast<char>(0x80 | (cp & 0x3f));
    }
    return out;
}

// Pressed state, auto-repeat and modifiers come straight from SDL. The switch then names
// navigation and editing keys, mapping both Return and keypad Enter to Enter.
KeyEvent key_event(const SDL_KeyboardEvent& key) {
    KeyEvent out;
    out.pressed = key.state == SDL_PRESSED;
    out.repeat = key.repeat != 0;
    out.modifiers = modifiers_from_sdl(key.keysym.mod);
    switch (key.keysym.sym) {
        case SDLK_RETURN:
        case SDLK_KP_ENTER:
            out.key = Key::Enter;
            break;
        case SDLK_TAB:
            out.key = Key::Tab;
            break;
        case SDLK_UP:
            out.key = Key::ArrowUp;
            break;
        case SDLK_DOWN:
            out.key = Key::ArrowDown;
            break;
        case SDLK_LEFT:
            out.key = Key::ArrowLeft;
            break;
        case SDLK_RIGHT:
            out.key = Key::ArrowRight;
            break;
        case SDLK_HOME:
            out.key = Key::Home;
            break;
        case SDLK_END:
            out.key = Key::End;
            break;
        case SDLK_PAGEUP:
            out.key = Key::PageUp;
            break;
        case SDLK_PAGEDOWN:
            out.key = Key::PageDown;
            break;
        case SDLK_ESCAPE:
            out.key = Key::Escape;
            break;
        case SDLK_BACKSPACE:
            out.key = Key::Backspace;
            break;
        case SDLK_DELETE:
            out.key = Key::Delete;
            break;
        default: {
            // Printable keys have their Unicode value as key code.
            SDL_Keycode sym = key.keysym.sym;
            // Keycodes below 0x20 and keycodes built from a scancode (mask bit set) are not
            // characters, so they keep the key KeyEvent starts with.
            if (sym >= 0x20 && sym != SDLK_DELETE && (sym & SDLK_SCANCODE_MASK) == 0) {
                out.key = Key::Character;
                out.character = utf8_of(static_cast<uint32_t>(sym));
                // A code point with no UTF-8 form marks the key Unknown, so translate_sdl_event
                // drops it.
                if (out.character.empty()) out.key = Key::Unknown;
            }
            break;
        }
    }
    return out;
}

// Only right and middle have kinds of their own; left and every other SDL button number, X1 and X2
// included, count as Primary.
PointerButton button_of(uint8_t button) {
    switch (button) {
        case SDL_BUTTON_RIGHT:
            return PointerButton::Secondary;
        case SDL_BUTTON_MIDDLE:
            return PointerButton::Middle;
        default:
            return PointerButton::Primary;
    }
}

}  // namespace

Modifiers modifiers_from_sdl(uint16_t mod) {
    Modifiers m;
    // Each KMOD_ mask covers both the left and right key, so either side sets the flag.
    m.shift = (mod & KMOD_SHIFT) != 0;
    m.control = (mod & KMOD_CTRL) != 0;
    m.alt = (mod & KMOD_ALT) != 0;
    m.super = (mod & KMOD_GUI) != 0;
    return m;
}

std::optional<Event> translate_sdl_event(const SDL_Event& event) {
    switch (event.type) {
        case SDL_KEYDOWN:
        case SDL_KEYUP: {
            KeyEvent key = key_event(event.key);
            if (key.key == Key::Unknown) return std::nullopt;
            return key;
        }
        case SDL_TEXTINPUT:
            return TextInputEvent{std::string(event.text.text)};
        case SDL_TEXTEDITING:
            return CompositionEvent{std::string(event.edit.text), event.edit.start};
        case SDL_MOUSEMOTION: {
            PointerEvent p;
            p.kind = PointerEvent::Kind::Move;
            p.x = static_cast<float>(event.motion.x);
            p.y = static_cast<float>(event.motion.y);
            // Motion events carry no modifier state, so the keyboard's state at translation time
            // is read from SDL.
            p.modifiers = modifiers_from_sdl(static_cast<uint16_t>(SDL_GetModState()));
            return p;
        }
        case SDL_MOUSEBUTTONDOWN:
        case SDL_MOUSEBUTTONUP: {
            PointerEvent p;
            p.kind =
                event.type == SDL_MOUSEBUTTONDOWN ? PointerEvent::Kind::Press : PointerEvent::Kind::Release;
            p.button = button_of(event.button.button);
            p.x = static_cast<float>(event.button.x);
            p.y = static_cast<float>(event.button.y);
            // SDL's count of clicks in quick succession, 2 for a double click.
            p.clicks = event.button.clicks;
            p.modifiers = modifiers_from_sdl(static_cast<uint16_t>(SDL_GetModState()));
            return p;
        }
        case SDL_MOUSEWHEEL: {
            WheelEvent w;
            w.unit = WheelEvent::Unit::Lines;
            // A flipped direction means SDL reports inverted deltas; multiplying both axes by -1
            // gives them their usual sign. preciseX and preciseY are fractional line counts.
            float flip = event.wheel.direction == SDL_MOUSEWHEEL_FLIPPED ? -1.0f : 1.0f;
            w.dx = event.wheel.preciseX * flip;
            w.dy = event.wheel.preciseY * flip;
            w.x = static_cast<float>(event.wheel.mouseX);
            w.y = static_cast<float>(event.wheel.mouseY);
            return w;
        }
        case SDL_DROPFILE:
            // A drop without a file name produces no event.
            if (event.drop.file == nullptr) return std::nullopt;
            return FileDropEvent{std::string(event.drop.file)};
        default:
            return std::nullopt;
    }
}

}  // namespace orvu_ui

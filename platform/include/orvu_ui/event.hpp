#pragma once

// Input events as the toolkit delivers them to widgets. Pointer positions are physical
// pixels (divide by the window's scale for logical pixels).

#include <cstdint>
#include <string>
#include <variant>

namespace orvu_ui {

// Keys the toolkit names; every other key that produces a character arrives as
// Key::Character with the character's text (lower case, unshifted), so shortcuts such as
// Control+A can be matched.
enum class Key {
    Unknown,
    Character,
    Enter,
    Tab,
    ArrowUp,
    ArrowDown,
    ArrowLeft,
    ArrowRight,
    Home,
    End,
    PageUp,
    PageDown,
    Escape,
    Backspace,
    Delete,
};

struct Modifiers {
    bool shift = false;
    bool control = false;
    bool alt = false;
    bool super = false;
    bool operator==(const Modifiers&) const = default;
};

struct KeyEvent {
    Key key = Key::Unknown;
    bool pressed = true;  // false for a release
    bool repeat = false;  // an auto-repeated press
    Modifiers modifiers;
    std::string character;  // for Key::Character (and " " for the space bar)
    bool operator==(const KeyEvent&) const = default;
};

// Text committed by the keyboard or an input method; already composed, UTF-8.
struct TextInputEvent {
    std::string text;
    bool operator==(const TextInputEvent&) const = default;
};

// Input-method composition in progress (shown in place, not yet part of the text); an
// empty text ends the composition.
struct CompositionEvent {
    std::string text;
    int32_t cursor = 0;  // in Unicode scalar values from the composition's start
    bool operator==(const CompositionEvent&) const = default;
};

enum class PointerButton { Primary, Secondary, Middle };

struct PointerEvent {
    enum class Kind { Move, Press, Release, Leave };
    Kind kind = Kind::Move;
    PointerButton button = PointerButton::Primary;  // for Press and Release
    float x = 0;                                    // physical pixels
    float y = 0;
    int clicks = 1;  // 2 for a double click
    Modifiers modifiers;
    bool operator==(const PointerEvent&) const = default;
};

struct WheelEvent {
    enum class Unit { Lines, Pixels };
    Unit unit = Unit::Lines;
    float dx = 0;  // positive: towards the right
    float dy = 0;  // positive: towards the top (away from the user)
    float x = 0;   // pointer position, physical pixels
    float y = 0;
    bool operator==(const WheelEvent&) const = default;
};

struct ResizeEvent {
    uint32_t width = 0;  // logical pixels
    uint32_t height = 0;
    float scale = 1;  // physical pixels per logical pixel
    bool operator==(const ResizeEvent&) const = default;
};

struct FileDropEvent {
    std::string path;
    bool operator==(const FileDropEvent&) const = default;
};

using Event = std::variant<KeyEvent, TextInputEvent, CompositionEvent, PointerEvent, WheelEvent, ResizeEvent,
                           FileDropEvent>;

}  // namespace orvu_ui

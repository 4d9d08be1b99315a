#pragma once

// Keyboard map changes on a test's private X server, kept apart from the tests themselves
// since Xlib's headers define macros (True, False, None) that clash with other names.

#include <string>

namespace orvu_ui::testing_support {

// xdotool types a character the keyboard map lacks by binding it to a spare key for one
// keystroke and unbinding it straight after; a window that reads the keystroke only after the
// unbinding (a loaded machine) sees no character at all. Binding the character (an X keysym
// name such as "eacute") to a spare key for the server's lifetime makes xdotool use that key
// as it is. False when the display cannot be opened or has no spare key.
bool bind_to_spare_key(const std::string& display_name, const char* keysym_name);

}  // namespace orvu_ui::testing_support

/*
 * Opens its own connection to the display and gives the highest keycode that has no keysyms the
 * requested one. It syncs before closing, so the server holds the change after this process lets
 * go.
 */
#include "x11_keys.hpp"

#include <X11/Xlib.h>

namespace orvu_ui::testing_support {

bool bind_to_spare_key(const std::string& display_name, const char* keysym_name) {
    KeySym symbol = XStringToKeysym(keysym_name);
    if (symbol == NoSymbol) return false;
    Display* display = XOpenDisplay(display_name.c_str());
    if (display == nullptr) return false;
    int first = 0, last = 0;
    XDisplayKeycodes(display, &first, &last);
    int per_code = 0;
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(first), last - first + 1, &per_code);
    bool bound = false;
    // Scans down from the last keycode and stops at the first spare one; a null map binds nothing.
    for (int code = last; map != nullptr && code >= first && !bound; --code) {
        bool spare = true;
        for (int i = 0; i < per_code; ++i) spare = spare && map[(code - first) * per_code + i] == NoSymbol;
        if (!spare) continue;
        KeySym symbols[2] = {symbol, symbol};
        // Both columns, plain and shifted, carry the symbol.
        XChangeKeyboardMapping(display, code, 2, symbols, 1);
        bound = true;
    }
    if (map != nullptr) XFree(map);
    XSync(display, False);
    XCloseDisplay(display);
    return bound;
}

}  // namespace orvu_ui::testing_support

/*
 * A clipboard kept in a process-wide string and mirrored to the desktop through SDL once SDL's
 * video subsystem is initialised. Reads prefer the desktop's text; without video, or when SDL
 * returns null, they return the last text this process set.
 */
#include "orvu_ui/clipboard.hpp"

#include <SDL2/SDL.h>

namespace orvu_ui::clipboard {

namespace {

std::string& process_clipboard() {
    // A function-local static, created on first use and shared by every call in the process.
    static std::string text;
    return text;
}

bool desktop_available() {
    return SDL_WasInit(SDL_INIT_VIDEO) != 0;
}

}  // namespace

void set_text(std::string_view text) {
    // The process copy is always updated, so a later read without the desktop still sees the last
    // text set.
    process_clipboard() = std::string(text);
    if (desktop_available()) SDL_SetClipboardText(process_clipboard().c_str());
}

std::string text() {
    if (desktop_available()) {
        char* from_desktop = SDL_GetClipboardText();
        if (from_desktop != nullptr) {
            std::string result(from_desktop);
            // SDL's string is copied and then freed with SDL_free, so the caller owns only the
            // std::string.
            SDL_free(from_desktop);
            return result;
        }
    }
    // Reached when video is not initialised or SDL returned null.
    return process_clipboard();
}

}  // namespace orvu_ui::clipboard

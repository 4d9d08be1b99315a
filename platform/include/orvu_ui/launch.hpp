#pragma once

// Launching an application: the descriptor it fills and the entry that runs it.
//
// The toolkit owns the process's command line:
//
//     <program>                                   open the window
//     <program> --shot NAME --out FILE.png [--size WxH] [--theme light|dark] [--scale S]
//     <program> --shot all --out DIR [...]        every scenario, as DIR/NAME.png
//     <program> --list-shots | --help | --version

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/result.hpp"
#include "orvu_ui/action_host.hpp"
#include "orvu_ui/persist.hpp"
#include "orvu_ui/widget.hpp"

namespace orvu_ui {

enum class ThemeKind { Light, Dark };

// One screenshot to render: a named scenario into a PNG file.
struct ShotRequest {
    std::string scenario;
    std::filesystem::path output;
    uint32_t width = 1280;  // logical pixels
    uint32_t height = 800;
    double scale = 1.0;  // physical pixels per logical pixel
    ThemeKind theme = ThemeKind::Dark;
};

struct WindowSize {
    uint32_t width;  // logical pixels
    uint32_t height;
};

struct LaunchDescriptor {
    std::string application_id;
    std::string title;    // the window title; the application id when empty
    std::string version;  // what --version prints after the title
    // What --help adds after the toolkit's options: the application's own options and the
    // environment it reads, each line ending in a newline.
    std::string help_text;

    // Toolkit options an application may fill: font files to load, icon theme folders,
    // MIME types accepted by drops on the window, and extra catalog locales.
    std::vector<std::string> font_files;
    std::vector<std::string> icon_folders;
    std::vector<std::string> drop_mime_types;
    std::vector<std::string> catalog_locales;

    // The names the screenshot mode accepts, in the order --shot all renders them.
    std::vector<std::string> shot_scenarios;

    std::function<std::unique_ptr<Widget>()> build_app;
    std::function<orvu::Result<void>(const ShotRequest&)> render_shot;
    std::function<void(App&)> register_actions;
    std::function<WindowSize()> window_size;
    std::function<bool()> can_close;  // asked when the user closes the window
    // Called on every orderly end (the window closed or destroyed, SIGTERM, SIGINT, SIGHUP,
    // the display gone) just before the last save: the application writes into the document
    // what it still holds back (text waiting for its debounce interval, say).
    std::function<void()> before_last_save;
    std::function<persist::Store(const persist::OpenArgs&)> open_persistence;

    bool fullscreen = false;
    bool borderless = false;
    bool resizable = true;
    bool high_dpi = true;
};

// What the toolkit's command line asks for.
struct LaunchCommand {
    enum class Mode { Window, Shot, ShotAll, ListShots, Help, Version };
    Mode mode = Mode::Window;
    ShotRequest shot;  // for Shot; for ShotAll, `output` is the folder
};

namespace launch {

// Parses the toolkit's command line (without the program name). Errors name the bad option.
// --help and --version end the parsing where they stand.
[[nodiscard]] orvu::Result<LaunchCommand> parse_command_line(const std::vector<std::string>& args);

// Runs the application the descriptor describes and returns the process exit status.
// Screenshot mode calls the shot renderer for each requested scenario; window mode opens
// the persistence store, registers the actions, asks the window size, builds the root
// widget and runs the event loop until the window is closed.
[[nodiscard]] int run(LaunchDescriptor descriptor, const std::vector<std::string>& args);

// run() with the process's own command line, then exits the process with its status.
[[noreturn]] void run_or_exit(LaunchDescriptor descriptor, int argc, char** argv);

}  // namespace launch
}  // namespace orvu_ui

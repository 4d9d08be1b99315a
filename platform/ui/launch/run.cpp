/*
 * Carries out a parsed launch command for an application described by a LaunchDescriptor. Help,
 * version and the scenario list print to stdout. Shot modes call the descriptor's render_shot hook
 * and need no display. The default window mode checks the environment for a display, opens the
 * window, then opens persistence, registers actions, builds the widget tree and hands all three to
 * the window loop. Exit codes are 0 for success, 1 when the application fails and 2 for a bad
 * command line or no display. run_or_exit adapts this to main's argc/argv and ends the process
 * with the result.
 */
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "orvu_ui/launch.hpp"
#include "window/window_loop.hpp"

namespace orvu_ui::launch {

namespace {

void print_help(const LaunchDescriptor& descriptor, const char* program) {
    std::printf(
        "Usage: %s [OPTION...]\n"
        "Without options the window opens.\n"
        "\n"
        "Screenshots (no display needed):\n"
        "  --shot NAME --out FILE.png  render one scenario into a PNG file\n"
        "  --shot all --out FOLDER     render every scenario as FOLDER/NAME.png\n"
        "  --size WxH                  logical size of the picture (default 1280x800)\n"
        "  --scale S                   physical pixels per logical pixel, 0.5 to 4 (default 1)\n"
        "  --theme light|dark          colour theme (default dark)\n"
        "  --list-shots                print the scenario names, one a line\n"
        "\n"
        "  -h, --help                  print this help and exit\n"
        "  --version                   print the version and exit\n",
        program);
    // The application's own help, if any, sits between the option list and the display section.
    if (!descriptor.help_text.empty()) std::printf("\n%s", descriptor.help_text.c_str());
    std::printf(
        "\n"
        "Display:\n"
        "  DISPLAY, WAYLAND_DISPLAY    the display to open the window on\n"
        "  ORVU_SCALE, GDK_SCALE       interface scale (ORVU_SCALE first), e.g. 1.5\n"
        "\n"
        "Exit status: 0 on success, 1 when the application fails, 2 for a bad command line\n"
        "or no usable display.\n");
}

// Only the environment is checked, and a variable set to an empty string counts as unset. Whether
// that display can really be reached is only learned when WindowHost::open runs.
bool has_display() {
    auto set = [](const char* name) {
        const char* value = std::getenv(name);
        return value != nullptr && *value != '\0';
    };
    return set("DISPLAY") || set("WAYLAND_DISPLAY");
}

// Returns 1 both when the application has no render_shot hook and when the hook reports an error;
// the error text goes to stderr with the scenario name.
int render_one(const LaunchDescriptor& descriptor, const ShotRequest& request) {
    if (!descriptor.render_shot) {
        std::fprintf(stderr, "this application has no screenshot mode\n");
        return 1;
    }
    auto result = descriptor.render_shot(request);
    if (result.is_error()) {
        std::fprintf(stderr, "shot \"%s\" failed: %s\n", request.scenario.c_str(),
                     result.error().message.c_str());
        return 1;
    }
    return 0;
}

// Treats base.output as a folder and creates it with any missing parents. Each scenario then goes
// to FOLDER/NAME.png, so "narrow" under "shots/" becomes shots/narrow.png. One failing scenario
// does not stop the rest; the result is 1 if any failed. With no scenarios, only the folder is
// made and 0 is returned.
int render_all(const LaunchDescriptor& descriptor, const ShotRequest& base) {
    std::error_code ec;
    std::filesystem::create_directories(base.output, ec);
    if (ec) {
        std::fprintf(stderr, "cannot create the folder %s: %s\n", base.output.c_str(), ec.message().c_str());
        return 1;
    }
    int status = 0;
    for (const auto& name : descriptor.shot_scenarios) {
        ShotRequest request = base;
        request.scenario = name;
        request.output = base.output / (name + ".png");
        if (render_one(descriptor, request) != 0) status = 1;
    }
    return status;
}

int run_with_program(LaunchDescriptor descriptor, const std::vector<std::string>& args, const char* program) {
    // A parse error is printed prefixed by the program name and exits with 2, before any
    // application hook runs.
    auto parsed = parse_command_line(args);
    if (parsed.is_error()) {
        std::fprintf(stderr, "%s: %s\n", program, parsed.error().message.c_str());
        return 2;
    }
    const LaunchCommand& command = parsed.value();
    switch (command.mode) {
        case LaunchCommand::Mode::Help:
            print_help(descriptor, program);
            return 0;
        case LaunchCommand::Mode::Version: {
            // Falls back to application_id when there is no title. A missing version prints as
            // "(unversioned)".
            const std::string& name = descriptor.title.empty() ? descriptor.application_id : descriptor.title;
            std::printf("%s %s\n", name.c_str(),
                        descriptor.version.empty() ? "(unversioned)" : descriptor.version.c_str());
            return 0;
        }
        case LaunchCommand::Mode::ListShots:
            for (const auto& name : descriptor.shot_scenarios) std::printf("%s\n", name.c_str());
            return 0;
        case LaunchCommand::Mode::Shot:
            return render_one(descriptor, command.shot);
        case LaunchCommand::Mode::ShotAll:
            return render_all(descriptor, command.shot);
        // Window mode leaves the switch and carries on below; every other mode has already
        // returned.
        case LaunchCommand::Mode::Window:
            break;
    }

    // Both a missing display variable and a failed window open end here with exit code 2. The
    // message suggests screenshot commands that need no display.
    auto no_display = [program](const std::string& why) {
        std::fprintf(stderr,
                     "%s: no usable display (%s), so the window cannot open.\n"
                     "To see the interface without a display, render screenshots instead:\n"
                     "  %s --shot narrow --out narrow.png\n"
                     "  %s --shot all --out shots/\n",
                     program, why.c_str(), program, program);
        return 2;
    };
    if (!has_display()) return no_display("neither DISPLAY nor WAYLAND_DISPLAY is set");

    // The window comes first: nothing of the application's (its data files above all) is
    // opened or written until there is a window to show it in.
    WindowSize size = descriptor.window_size ? descriptor.window_size() : WindowSize{1280, 800};
    auto window = WindowHost::open(descriptor, size);
    if (window.is_error()) return no_display(window.error().message);

    App app(descriptor.application_id);
    persist::OpenArgs open_args{descriptor.application_id, false};
    // Without an open_persistence hook, persist::open gives a store with no file path, so changes
    // stay in memory and are never written.
    persist::Store store =
        descriptor.open_persistence ? descriptor.open_persistence(open_args) : persist::open(open_args);
    if (descriptor.register_actions) descriptor.register_actions(app);
    // A missing build_app hook and a hook that returns null both end the run with 1, before the
    // window loop starts.
    std::unique_ptr<Widget> root = descriptor.build_app ? descriptor.build_app() : nullptr;
    if (!root) {
        std::fprintf(stderr, "%s: the application built no window contents\n", program);
        return 1;
    }
    const std::string& name = descriptor.title.empty() ? descriptor.application_id : descriptor.title;
    // Actions see the store's document, and the context carries the application id and its display
    // name.
    ActionHost host(app.action_registry(), store.document(),
                    orvu_actions::ActionContext{descriptor.application_id, name, "", "", ""});
    // On return, host, root, store and app are destroyed in reverse order of creation. The store's
    // destructor then makes its last save, or writes a rescue copy.
    return window.value()->run(*root, store, host);
}

}  // namespace

int run(LaunchDescriptor descriptor, const std::vector<std::string>& args) {
    // Messages name the program "orvu", because no argv[0] is available here.
    return run_with_program(std::move(descriptor), args, "orvu");
}

void run_or_exit(LaunchDescriptor descriptor, int argc, char** argv) {
    // Skips argv[0]. With argc of 0 the range is empty and no options are parsed.
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // Messages name the program as it is called, without the folder it was found in.
    std::string program =
        argc > 0 && argv[0] && *argv[0] ? std::filesystem::path(argv[0]).filename().string() : "orvu";
    std::fflush(stdout);
    // run_with_program has returned before exit is called, so its locals, the store among them,
    // are already destroyed and their final saves done.
    std::exit(run_with_program(std::move(descriptor), args, program.c_str()));
}

}  // namespace orvu_ui::launch

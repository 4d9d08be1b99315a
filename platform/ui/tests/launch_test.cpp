/*
 * Tests the launcher's entry points. parse_command_line turns an argument list into a
 * LaunchCommand, which holds a mode and screenshot settings, or into an error whose message names
 * the bad option. run takes a LaunchDescriptor whose callbacks build the app, open persistence or
 * render screenshots, and the tests swap those callbacks for recorders. The display test controls
 * run only through environment variables and reads its stderr, while the shot test checks the
 * order of scenarios and that a failure is passed on.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include "orvu_ui/launch.hpp"

namespace {

using orvu_ui::LaunchCommand;
using orvu_ui::ThemeKind;
using orvu_ui::launch::parse_command_line;

TEST(LaunchCommandLine, ParsesScreenshotRequests) {
    // "800x600" is split at the 'x' into width 800 and height 600, and "light" selects
    // ThemeKind::Light.
    auto shot =
        parse_command_line({"--shot", "narrow", "--out", "a.png", "--size", "800x600", "--theme", "light"});
    ASSERT_TRUE(shot.has_value()) << shot.error().message;
    EXPECT_EQ(shot.value().mode, LaunchCommand::Mode::Shot);
    EXPECT_EQ(shot.value().shot.scenario, "narrow");
    EXPECT_EQ(shot.value().shot.output, "a.png");
    EXPECT_EQ(shot.value().shot.width, 800u);
    EXPECT_EQ(shot.value().shot.height, 600u);
    EXPECT_EQ(shot.value().shot.theme, ThemeKind::Light);

    // The scenario name "all" selects ShotAll, and --out is then used as a folder; with no --size
    // the size falls back to 1280×800.
    auto all = parse_command_line({"--shot", "all", "--out", "shots"});
    ASSERT_TRUE(all.has_value());
    EXPECT_EQ(all.value().mode, LaunchCommand::Mode::ShotAll);
    EXPECT_EQ(all.value().shot.width, 1280u);
    EXPECT_EQ(all.value().shot.height, 800u);

    // No arguments at all means an ordinary window.
    auto window = parse_command_line({});
    ASSERT_TRUE(window.has_value());
    EXPECT_EQ(window.value().mode, LaunchCommand::Mode::Window);

    // Help and version end the parsing where they stand: what follows is not read.
    const struct {
        std::vector<std::string> args;
        LaunchCommand::Mode mode;
    } printing[] = {
        {{"--help"}, LaunchCommand::Mode::Help},
        {{"-h", "--bogus"}, LaunchCommand::Mode::Help},
        {{"--version"}, LaunchCommand::Mode::Version},
        {{"--theme", "light", "--version", "--out"}, LaunchCommand::Mode::Version},
    };
    // In "-h --bogus" the unknown option after -h raises no error, and in the last case the
    // trailing "--out" with no value is never read because --version stops the parse.
    for (const auto& c : printing) {
        auto parsed = parse_command_line(c.args);
        // The first argument names the failing case in the output.
        ASSERT_TRUE(parsed.has_value()) << c.args.front();
        EXPECT_EQ(parsed.value().mode, c.mode) << c.args.front();
    }
}

TEST(LaunchCommandLine, RefusesBadOptionsWithAMessageNamingThem) {
    const struct {
        const char* name;
        std::vector<std::string> args;
        const char* message_part;
    } cases[] = {
        {"unknown_option", {"--frobnicate"}, "--frobnicate"},
        {"shot_without_out", {"--shot", "narrow"}, "missing screenshot output"},
        {"out_without_shot", {"--out", "x.png"}, "--shot"},
        {"missing_value", {"--shot"}, "missing value"},
        {"zero_width", {"--shot", "a", "--out", "a.png", "--size", "0x10"}, "width"},
        {"too_tall", {"--shot", "a", "--out", "a.png", "--size", "10x16385"}, "height"},
        {"not_a_size", {"--shot", "a", "--out", "a.png", "--size", "big"}, "WIDTHxHEIGHT"},
        {"negative", {"--shot", "a", "--out", "a.png", "--size", "-5x10"}, "width"},
        {"scaled_too_large",
         {"--shot", "a", "--out", "a.png", "--size", "9000x100", "--scale", "2"},
         "16384"},
        {"bad_theme", {"--shot", "a", "--out", "a.png", "--theme", "pink"}, "light or dark"},
        {"empty_name", {"--shot", "", "--out", "a.png"}, "empty"},
    };
    // Only a substring of each message is checked. too_tall uses 16385, one more than the 16384
    // limit. scaled_too_large passes on size alone, but 9000 × 2 = 18000 exceeds 16384, so the
    // limit is applied after --scale.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_command_line(c.args);
        ASSERT_TRUE(parsed.is_error());
        // find returns npos when the expected part is absent, which fails the case and prints the
        // whole message.
        EXPECT_NE(parsed.error().message.find(c.message_part), std::string::npos) << parsed.error().message;
    }
}

// Without a display someone can see, the process says so and ends before it opens or
// builds anything of the application's (so no data file is written): with no display
// named, with a display that does not exist, and with SDL's window-less drivers.
TEST(Launch, WithoutAUsableDisplaySaysSoAndTouchesNothing) {
    const struct {
        const char* name;
        const char* display;
        const char* driver;
        const char* says;
    } cases[] = {
        {"no_display_named", nullptr, nullptr, "neither DISPLAY nor WAYLAND_DISPLAY is set"},
        {"display_that_does_not_exist", ":9731", nullptr, "x11"},
        {"offscreen_driver", ":9731", "offscreen", "SDL_VIDEODRIVER=offscreen"},
        {"dummy_driver", ":9731", "dummy", "SDL_VIDEODRIVER=dummy"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // WAYLAND_DISPLAY is cleared in every case so that only DISPLAY and SDL_VIDEODRIVER
        // decide; the ternaries below set or clear each variable according to the case.
        unsetenv("WAYLAND_DISPLAY");
        c.display ? setenv("DISPLAY", c.display, 1) : unsetenv("DISPLAY");
        c.driver ? setenv("SDL_VIDEODRIVER", c.driver, 1) : unsetenv("SDL_VIDEODRIVER");
        bool built = false, opened = false;
        orvu_ui::LaunchDescriptor descriptor;
        descriptor.application_id = "test.app";
        // Each callback only sets a flag before doing its work, so the checks can show that run
        // reached neither of them.
        descriptor.build_app = [&] {
            built = true;
            return std::make_unique<orvu_ui::Widget>();
        };
        // This wraps the real persist::open, so the flag records whether opening was attempted at
        // all.
        descriptor.open_persistence = [&](const orvu_ui::persist::OpenArgs& args) {
            opened = true;
            return orvu_ui::persist::open(args);
        };
        testing::internal::CaptureStderr();
        // Empty arguments ask for a window, which is the path that needs a display; exit status 2
        // is expected for every case.
        int status = orvu_ui::launch::run(descriptor, {});
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 2);
        EXPECT_FALSE(built);
        EXPECT_FALSE(opened) << "the data files are not opened before a window exists";
        EXPECT_NE(err.find("no usable display"), std::string::npos) << err;
        EXPECT_NE(err.find(c.says), std::string::npos) << err;
        // The message also points to --shot, which renders without a window.
        EXPECT_NE(err.find("--shot"), std::string::npos);
    }
    // The variables are cleared so that later tests do not inherit the last case's settings.
    unsetenv("SDL_VIDEODRIVER");
    unsetenv("DISPLAY");
}

TEST(Launch, ShotModeCallsTheRendererForEachScenarioInOrder) {
    std::vector<std::string> rendered;
    orvu_ui::LaunchDescriptor descriptor;
    descriptor.shot_scenarios = {"one", "two"};
    // Each call records "scenario:file name", and scenario "two" returns an error.
    descriptor.render_shot = [&](const orvu_ui::ShotRequest& request) -> orvu::Result<void> {
        rendered.push_back(request.scenario + ":" + request.output.filename().string());
        if (request.scenario == "two") return orvu::Error::from("cannot draw");
        return {};
    };
    auto dir = std::filesystem::temp_directory_path() / "orvu-launch-test";
    testing::internal::CaptureStderr();
    // With "all", each scenario is rendered to "<scenario>.png" inside the folder, in the order of
    // shot_scenarios, and the error from "two" still lets the run finish the list.
    int status = orvu_ui::launch::run(descriptor, {"--shot", "all", "--out", dir.string()});
    std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(rendered, (std::vector<std::string>{"one:one.png", "two:two.png"}));
    EXPECT_NE(status, 0) << "a failed scenario fails the run";
    EXPECT_NE(err.find("cannot draw"), std::string::npos);
    // This deletes the output folder and anything left in it.
    std::filesystem::remove_all(dir);
}

}  // namespace

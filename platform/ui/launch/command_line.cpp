/*
 * Turns the launcher's argument list into a LaunchCommand. Options are read left to right, and
 * each option that takes a value consumes the next argument. Screenshot settings (scenario,
 * output, size, scale, theme) collect in command.shot whatever the mode. Checks after the loop tie
 * --out to --shot and bound the physical picture size. Every failure comes back as an orvu::Error
 * whose message names the offending option.
 */
#include "orvu_ui/launch.hpp"

#include <charconv>

namespace orvu_ui::launch {

namespace {

// The largest side a screenshot may have, in physical pixels.
constexpr uint32_t max_shot_side = 16384;

// Accepts only a bare decimal number that fills the whole text, from 1 to max_shot_side. "800px",
// an empty side or "0" fail with a message that says whether the width or the height was wrong.
orvu::Result<uint32_t> parse_side(std::string_view text, std::string_view what) {
    uint32_t value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || value < 1 || value > max_shot_side)
        return orvu::Error::from("--size: the " + std::string(what) + " must be a whole number from 1 to " +
                                 std::to_string(max_shot_side) + ", not \"" + std::string(text) + "\"");
    return value;
}

// Splits at the first 'x'. "1280x800" gives "1280" and "800". "1280x800x2" leaves "800x2" as the
// height, which parse_side rejects, and "1280" alone fails here.
orvu::Result<void> parse_size(std::string_view text, ShotRequest& shot) {
    size_t x = text.find('x');
    if (x == std::string_view::npos)
        return orvu::Error::from("--size: expected WIDTHxHEIGHT, not \"" + std::string(text) + "\"");
    // The width is stored before the height is parsed, but a height error fails the whole command,
    // so a half-set size never reaches a caller.
    shot.width = TRY(parse_side(text.substr(0, x), "width"));
    shot.height = TRY(parse_side(text.substr(x + 1), "height"));
    return {};
}

// The range test is written as a negation so that a NaN, which from_chars can produce, compares
// false and is rejected. A trailing unit such as "2x" fails because the whole text must be
// consumed.
orvu::Result<double> parse_scale(std::string_view text) {
    double value = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (ec != std::errc{} || end != text.data() + text.size() || !(value >= 0.5 && value <= 4.0))
        return orvu::Error::from("--scale: expected a number from 0.5 to 4, not \"" + std::string(text) +
                                 "\"");
    return value;
}

}  // namespace

orvu::Result<LaunchCommand> parse_command_line(const std::vector<std::string>& args) {
    LaunchCommand command;
    bool have_output = false;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // Returns the following argument and advances i past it, so the loop does not read it as
        // an option. Any text is taken, even "--out", so "--shot --out x.png" uses "--out" as the
        // scenario name. A value-taking option as the last argument gives "OPTION: missing value".
        auto value = [&]() -> orvu::Result<std::string> {
            if (i + 1 >= args.size()) return orvu::Error::from(arg + ": missing value");
            return args[++i];
        };
        // Help and version return at once, so later arguments are never checked: "--help --bogus"
        // still prints help.
        if (arg == "--help" || arg == "-h") {
            command.mode = LaunchCommand::Mode::Help;
            return command;
        } else if (arg == "--version") {
            command.mode = LaunchCommand::Mode::Version;
            return command;
        } else if (arg == "--list-shots") {
            command.mode = LaunchCommand::Mode::ListShots;
        } else if (arg == "--shot") {
            // The scenario "all" selects ShotAll, in which --out names a folder instead of a file.
            command.shot.scenario = TRY(value());
            command.mode =
                command.shot.scenario == "all" ? LaunchCommand::Mode::ShotAll : LaunchCommand::Mode::Shot;
        } else if (arg == "--out") {
            command.shot.output = TRY(value());
            have_output = true;
        } else if (arg == "--size") {
            TRY(parse_size(TRY(value()), command.shot));
        } else if (arg == "--scale") {
            command.shot.scale = TRY(parse_scale(TRY(value())));
        } else if (arg == "--theme") {
            std::string theme = TRY(value());
            if (theme == "light")
                command.shot.theme = ThemeKind::Light;
            else if (theme == "dark")
                command.shot.theme = ThemeKind::Dark;
            else
                return orvu::Error::from("--theme: expected light or dark, not \"" + theme + "\"");
        } else {
            return orvu::Error::from("unknown option \"" + arg + "\" (try --help)");
        }
    }
    // These checks run only after every option has been seen, so --out may come before or after
    // --shot.
    bool shot = command.mode == LaunchCommand::Mode::Shot || command.mode == LaunchCommand::Mode::ShotAll;
    if (shot && !have_output)
        return orvu::Error::from("missing screenshot output: --shot needs --out FILE.png");
    if (!shot && have_output) return orvu::Error::from("--out is only meaningful with --shot");
    if (shot && command.shot.scenario.empty()) return orvu::Error::from("--shot: the scenario name is empty");
    // The checks use the default size and scale when those options were absent. The product is a
    // double: 1280 at scale 4 gives 5120 and passes, while 8000 at 2.5 gives 20000 and fails.
    if (command.shot.width * command.shot.scale > max_shot_side ||
        command.shot.height * command.shot.scale > max_shot_side)
        return orvu::Error::from("--size and --scale: the picture would be larger than " +
                                 std::to_string(max_shot_side) + " pixels on a side");
    return command;
}

}  // namespace orvu_ui::launch

// The settings file: what is written reads back the same, and a damaged or foreign file is
// refused with a reason while the caller goes on with the defaults.

#include <gtest/gtest.h>

#include <fstream>

#include "apps/chat/app/app_settings.hpp"
#include "apps/chat/app/chat_app.hpp"

namespace {

namespace fs = std::filesystem;
using chat::AppSettings;

// A fresh directory per test: mkdtemp fills in the XXXXXX of the pattern in place, which is why it
// gets the string's writable buffer; removal at the end ignores errors.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "orvu-settings-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~TempDir() {
        std::error_code ec;
        fs::remove_all(path, ec);
    }
};

// Writes the bytes exactly as given, in binary mode and with the parent folders made, so the
// damaged cases reach the loader unchanged.
void write(const fs::path& file, std::string_view text) {
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << text;
}

TEST(AppSettings, RoundTripsThroughTheFileAndLeavesNoTemporary) {
    TempDir dir;
    fs::path file = dir.path / "orvu-chat" / "settings.json";  // the folder is made
    // The fields run data folder, workspace, channel, window width and height, then the navigation
    // and details pane overrides, as the restore test below confirms; the cases cover the
    // defaults, every field set, empty strings with unset overrides, and quotes, a non-ASCII mark
    // and slashes that must survive the round trip.
    const AppSettings cases[] = {
        {},
        {"/data/a", "ws_acme", "c_crit", 1440, 900, true, false},
        {"", "ws_orvu", "", 0, 0, std::nullopt, true},
        {"/d", "ws \"quoted\" ✓", "c/with/slashes", 200, 16384, false, std::nullopt},
    };
    for (const auto& settings : cases) {
        SCOPED_TRACE(settings.workspace);
        ASSERT_TRUE(chat::save_app_settings(file, settings).has_value());
        auto loaded = chat::load_app_settings(file);
        ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
        ASSERT_TRUE(loaded.value().has_value());
        EXPECT_EQ(*loaded.value(), settings);
    }
    // Exactly one entry in the folder: saving leaves no temporary file behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(file.parent_path()), fs::directory_iterator{}), 1)
        << "only settings.json is left";

    // A missing file is a success carrying no settings, not an error.
    auto absent = chat::load_app_settings(dir.path / "none.json");
    ASSERT_TRUE(absent.has_value());
    EXPECT_FALSE(absent.value().has_value());
}

TEST(AppSettings, ADamagedFileIsRefusedOrReadForWhatIsSound) {
    TempDir dir;
    fs::path file = dir.path / "settings.json";
    // Refused cases must fail with the file's path in the message; the rest load with whatever is
    // sound. In wrong_types_are_dropped the numeric workspace and the text navigation flag are
    // dropped, the channel and the details flag kept, and the window reads as 0 by 0 because its
    // width is text even though its height is a number.
    const struct {
        const char* name;
        std::string text;
        bool refused;
        AppSettings want;  // when read
    } cases[] = {
        {"truncated", R"({"version":1,"workspace":"ws_a","chan)", true, {}},
        {"not_an_object", R"([1,2,3])", true, {}},
        {"binary", std::string("\x00\xff\xfe garbage", 12), true, {}},
        {"empty", "", true, {}},
        {"no_version", R"({"workspace":"ws_a"})", true, {}},
        {"future_version", R"({"version":2,"workspace":"ws_a"})", true, {}},
        {"too_large",
         R"({"version":1,"workspace":")" + std::string(chat::max_settings_bytes, 'a') + "\"}",
         true,
         {}},
        {"wrong_types_are_dropped",
         R"({"version":1,"workspace":7,"channel":"c_x","window":{"width":"wide","height":700},)"
         R"("panes":{"navigation":"yes","details":true}})",
         false,
         {"", "", "c_x", 0, 0, std::nullopt, true}},
        {"window_out_of_range", R"({"version":1,"window":{"width":50,"height":700}})", false, {}},
        {"negative_window", R"({"version":1,"window":{"width":-1280,"height":-800}})", false, {}},
        {"huge_window", R"({"version":1,"window":{"width":99999999999,"height":800}})", false, {}},
    };
    // The binary case passes its length, 12, because it begins with a NUL that would otherwise end
    // the literal; the window cases with a width of 50, negative sizes or a width beyond 32 bits
    // all read back as the defaults.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write(file, c.text);
        auto loaded = chat::load_app_settings(file);
        if (c.refused) {
            ASSERT_FALSE(loaded.has_value());
            EXPECT_NE(loaded.error().message.find(file.string()), std::string::npos) << "names the file";
        } else {
            ASSERT_TRUE(loaded.has_value()) << loaded.error().message;
            ASSERT_TRUE(loaded.value().has_value());
            EXPECT_EQ(*loaded.value(), c.want);
        }
        EXPECT_TRUE(fs::exists(file)) << "a damaged file is left for the person to look at";
    }
}

TEST(AppSettings, LivesUnderTheXdgConfigFolder) {
    // Builds an environment that answers only XDG_CONFIG_HOME and reports a fixed home folder.
    auto env_with = [](std::optional<std::string> config, std::optional<fs::path> home) {
        chat::StartupEnv env;
        env.variable = [config](std::string_view name) -> std::optional<std::string> {
            if (name == "XDG_CONFIG_HOME") return config;
            return std::nullopt;
        };
        env.home_dir = [home] { return home; };
        return env;
    };
    // Only an absolute XDG_CONFIG_HOME is used; unset, relative or empty falls back to .config
    // under home, and with neither there is no path.
    const struct {
        std::optional<std::string> config;
        std::optional<fs::path> home;
        std::optional<fs::path> want;
    } cases[] = {
        {"/cfg", "/home/a", fs::path("/cfg/orvu-chat/settings.json")},
        {std::nullopt, "/home/a", fs::path("/home/a/.config/orvu-chat/settings.json")},
        {"relative/cfg", "/home/a", fs::path("/home/a/.config/orvu-chat/settings.json")},
        {"", "/home/a", fs::path("/home/a/.config/orvu-chat/settings.json")},
        {std::nullopt, std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.config.value_or("(unset)"));
        EXPECT_EQ(chat::app_settings_path(env_with(c.config, c.home)), c.want);
    }
}

// The application starts where the settings say and reports where it is.
TEST(AppSettings, RestoreAndReadBackThroughTheApp) {
    // restore_settings sets the selection and the pane overrides; settings_of reads the current
    // selection back and takes the window size from the view's bounds, here 900 by 640.
    auto app = chat::ChatApp::create_base();
    chat::restore_settings(*app, {"", "ws_orvu", "c_fssync", 1000, 700, false, true});
    EXPECT_EQ(app->view().selected_workspace, "ws_orvu");
    EXPECT_EQ(app->view().selected_channel, "c_fssync");
    EXPECT_EQ(app->view().nav_pane.user_override, false);
    EXPECT_EQ(app->view().details_pane.user_override, true);
    app->view().selected_channel = "c_other";
    app->view().bounds = orvu_ui::Rect{0, 0, 900, 640};
    EXPECT_EQ(chat::settings_of(*app), (AppSettings{"", "ws_orvu", "c_other", 900, 640, false, true}));

    // Nothing recorded leaves the selection to the first sync; an impossible size is not kept.
    auto fresh = chat::ChatApp::create_base();
    chat::restore_settings(*fresh, {});
    EXPECT_EQ(fresh->view().selected_workspace, "ws_acme");
    fresh->view().bounds = orvu_ui::Rect{0, 0, 50, 640};
    // A 50-pixel width is recorded as 0, the same as no size at all.
    EXPECT_EQ(chat::settings_of(*fresh).window_width, 0u);
    // In the inbox, the workspace to come back to is the one recorded.
    fresh->view().inbox_open = true;
    fresh->view().return_workspace = "ws_orvu";
    // While the inbox is open, settings_of records return_workspace rather than the selected
    // workspace.
    EXPECT_EQ(chat::settings_of(*fresh).workspace, "ws_orvu");
}

// Reading through the environment: settings of another data folder, or a damaged file, give
// none (and the file is left alone).
TEST(AppSettings, LoadingThroughTheEnvironmentIgnoresADamagedFileOrAnotherDataFolder) {
    TempDir dir;
    chat::StartupEnv env;
    std::string config = (dir.path / "cfg").string();
    std::string data = (dir.path / "data").string();
    // ORVU_CHAT_DATA names the data folder the saved settings must match; home and the XDG data
    // folder are left unset so only these two variables decide the paths.
    env.variable = [config, data](std::string_view name) -> std::optional<std::string> {
        if (name == "XDG_CONFIG_HOME") return config;
        if (name == "ORVU_CHAT_DATA") return data;
        return std::nullopt;
    };
    env.home_dir = [] { return std::optional<fs::path>{}; };
    env.xdg_data_dir = [] { return std::optional<fs::path>{}; };
    fs::path file = dir.path / "cfg" / "orvu-chat" / "settings.json";
    // Before anything is saved there is no file, and the result is no settings.
    EXPECT_FALSE(chat::load_settings_or_log(env).has_value());
    AppSettings mine{data, "ws_orvu", "c_x", 0, 0, std::nullopt, std::nullopt};
    ASSERT_TRUE(chat::save_app_settings(file, mine).has_value());
    EXPECT_EQ(chat::load_settings_or_log(env), mine);
    AppSettings other = mine;
    other.data_dir = "/elsewhere";
    ASSERT_TRUE(chat::save_app_settings(file, other).has_value());
    // Settings recorded for another data folder are read as none even though the file itself is
    // sound.
    EXPECT_FALSE(chat::load_settings_or_log(env).has_value()) << "another workspace's settings";
    write(file, "{\"version\":1,");
    EXPECT_FALSE(chat::load_settings_or_log(env).has_value());
    // The damaged text is read back byte for byte: loading through the environment leaves it as it
    // was written.
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(text, "{\"version\":1,");
}

}  // namespace

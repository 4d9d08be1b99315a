/*
 * Finds, reads and writes the per-user settings JSON and copies it into and out of the app's view
 * state. Loading caps the file size and requires an object carrying version 1. Each member is then
 * taken leniently: a wrong type or range becomes empty, 0 or none, so one bad field does not cost
 * the rest. Saving writes a temporary file, flushes it and renames it over the old one.
 * load_settings_or_log chains path, load and a data-folder match, while restore_settings and
 * settings_of map between AppSettings and ViewState.
 */
#include "apps/chat/app/app_settings.hpp"

#include "apps/chat/app/chat_app.hpp"
#include "apps/chat/app/local_identity.hpp"

#include <fcntl.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>

namespace chat {

namespace fs = std::filesystem;
using nlohmann::json;

namespace {

// Written by save and required exactly by load; a file with any other version is rejected whole.
constexpr int settings_version = 1;

// Builds messages of the form "cannot read <path>: <strerror text>" from a saved errno.
orvu::Error io_error(const std::string& what, const fs::path& path, int error) {
    return orvu::Error::from(what + " " + path.string() + ": " + std::strerror(error));
}

// A string member, or empty when absent or of another type.
std::string text_member(const json& object, const char* name) {
    auto found = object.find(name);
    return found != object.end() && found->is_string() ? found->get<std::string>() : std::string();
}

// Unlike text_member, keeps absence distinct: none when the key is missing or not a boolean.
std::optional<bool> flag_member(const json& object, const char* name) {
    auto found = object.find(name);
    if (found == object.end() || !found->is_boolean()) return std::nullopt;
    return found->get<bool>();
}

}  // namespace

// Either accessor may be unset, which counts as the value being absent. A relative XDG_CONFIG_HOME
// is ignored and the home fallback is used instead.
std::optional<fs::path> app_settings_path(const StartupEnv& env) {
    fs::path base;
    if (auto config = env.variable ? env.variable("XDG_CONFIG_HOME") : std::nullopt;
        config && fs::path(*config).is_absolute())
        base = *config;
    else if (auto home = env.home_dir ? env.home_dir() : std::nullopt)
        base = *home / ".config";
    else
        return std::nullopt;
    return base / "orvu-chat" / "settings.json";
}

orvu::Result<std::optional<AppSettings>> load_app_settings(const fs::path& file) {
    std::error_code ec;
    // A missing file, or an error while checking for one (swallowed in ec), gives "no settings"
    // rather than an error.
    if (!fs::exists(file, ec)) return std::optional<AppSettings>{};
    std::ifstream in(file, std::ios::binary);
    if (!in) return io_error("cannot read", file, errno);
    // Reads at most max+1 bytes, so getting more than the cap proves the file is too large without
    // reading all of it. For example, a 70000-byte file yields 65537 bytes, and 65537 > 65536
    // returns the error.
    std::string text(max_settings_bytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    text.resize(static_cast<size_t>(in.gcount()));
    if (text.size() > max_settings_bytes)
        return orvu::Error::from(file.string() + " is larger than " + std::to_string(max_settings_bytes) +
                                 " bytes");
    // With exceptions off, bad JSON becomes a discarded value instead of throwing.
    json root = json::parse(text, nullptr, false);
    if (root.is_discarded() || !root.is_object())
        return orvu::Error::from(file.string() + " does not hold a JSON object");
    auto version = root.find("version");
    // Only the integer 1 passes; 1.0 parses as a float and "1" is a string, so both fail.
    if (version == root.end() || !version->is_number_integer() || version->get<int64_t>() != settings_version)
        return orvu::Error::from(file.string() + " is not a version " + std::to_string(settings_version) +
                                 " settings file");

    AppSettings settings;
    settings.data_dir = text_member(root, "data_dir");
    settings.workspace = text_member(root, "workspace");
    settings.channel = text_member(root, "channel");
    if (auto window = root.find("window"); window != root.end() && window->is_object()) {
        // Returns 0 when the side is missing, negative or fractional (neither is an unsigned
        // number) or outside 200..16384. For example, a width of 150 gives 0, which then clears
        // both sides.
        auto side = [&](const char* name) -> uint32_t {
            auto found = window->find(name);
            if (found == window->end() || !found->is_number_unsigned()) return 0;
            auto value = found->get<uint64_t>();
            return value >= min_window_side && value <= max_window_side ? static_cast<uint32_t>(value) : 0;
        };
        settings.window_width = side("width");
        settings.window_height = side("height");
        // A size is restored whole or not at all.
        if (settings.window_width == 0 || settings.window_height == 0)
            settings.window_width = settings.window_height = 0;
    }
    if (auto panes = root.find("panes"); panes != root.end() && panes->is_object()) {
        // A missing or non-boolean flag stays none, meaning the person never toggled that pane.
        settings.navigation_open = flag_member(*panes, "navigation");
        settings.details_open = flag_member(*panes, "details");
    }
    return std::optional<AppSettings>{std::move(settings)};
}

orvu::Result<void> save_app_settings(const fs::path& file, const AppSettings& settings) {
    json root = json::object();
    root["version"] = settings_version;
    root["data_dir"] = settings.data_dir;
    root["workspace"] = settings.workspace;
    root["channel"] = settings.channel;
    // Only a complete size is written, matching load's all-or-nothing rule. The panes object is
    // always written, even when empty.
    if (settings.window_width && settings.window_height)
        root["window"] = {{"width", settings.window_width}, {"height", settings.window_height}};
    json panes = json::object();
    if (settings.navigation_open) panes["navigation"] = *settings.navigation_open;
    if (settings.details_open) panes["details"] = *settings.details_open;
    root["panes"] = std::move(panes);
    // Invalid UTF-8 in an id is replaced rather than refused: the rest is still worth keeping.
    std::string text = root.dump(2, ' ', false, json::error_handler_t::replace) + "\n";

    std::error_code ec;
    // No error when the folder already exists.
    fs::create_directories(file.parent_path(), ec);
    if (ec) return orvu::Error::from("cannot create " + file.parent_path().string() + ": " + ec.message());
    fs::path temporary = file;
    temporary += ".tmp";
    // O_TRUNC makes a .tmp left behind by an earlier failed save get overwritten rather than
    // appended to.
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd < 0) return io_error("cannot write", temporary, errno);
    size_t written = 0;
    // Loops over short writes and retries a write interrupted by a signal.
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            // errno is saved before close and unlink, which may change it. The temporary file is
            // removed so no partial copy stays beside the settings.
            int error = errno;
            ::close(fd);
            ::unlink(temporary.c_str());
            return io_error("cannot write", temporary, error);
        }
        written += static_cast<size_t>(n);
    }
    // The data is flushed before the rename, so the name never points at unflushed content. A
    // close error is reported only when fsync succeeded, so the first failure wins.
    int flushed = ::fsync(fd) == 0 ? 0 : errno;
    if (::close(fd) != 0 && flushed == 0) flushed = errno;
    if (flushed != 0) {
        ::unlink(temporary.c_str());
        return io_error("cannot flush", temporary, flushed);
    }
    // The temporary file sits in the same folder, so rename replaces the old file in one step.
    if (::rename(temporary.c_str(), file.c_str()) != 0) {
        int error = errno;
        ::unlink(temporary.c_str());
        return io_error("cannot replace", file, error);
    }
    return {};
}

// Without a recorded workspace the selection is left as it is; the channel is restored only
// together with a workspace. The pane choices are always applied, and none clears any override.
void restore_settings(ChatApp& app, const AppSettings& settings) {
    ViewState& v = app.view();
    if (!settings.workspace.empty()) {
        v.selected_workspace = settings.workspace;
        v.return_workspace = settings.workspace;
        v.selected_channel = settings.channel;
    }
    v.nav_pane.user_override = settings.navigation_open;
    v.details_pane.user_override = settings.details_open;
}

AppSettings settings_of(const ChatApp& app) {
    const ViewState& v = app.view();
    AppSettings settings;
    if (app.data_dir()) settings.data_dir = app.data_dir()->string();
    // While the inbox is open, the workspace to return to is saved instead of the inbox selection.
    settings.workspace = v.inbox_open ? v.return_workspace : v.selected_workspace;
    settings.channel = v.selected_channel;
    double width = v.bounds.x1 - v.bounds.x0;
    double height = v.bounds.y1 - v.bounds.y0;
    if (width >= min_window_side && height >= min_window_side && width <= max_window_side &&
        height <= max_window_side) {
        // Rounded to the nearest whole pixel, e.g. 1279.6 becomes 1280. A size outside the range
        // stays 0 and so is not saved.
        settings.window_width = static_cast<uint32_t>(width + 0.5);
        settings.window_height = static_cast<uint32_t>(height + 0.5);
    }
    settings.navigation_open = v.nav_pane.user_override;
    settings.details_open = v.details_pane.user_override;
    return settings;
}

// Only a failed load is printed. A missing path, a missing file, an unresolvable data folder, or
// settings recorded for another data folder all quietly give none.
std::optional<AppSettings> load_settings_or_log(const StartupEnv& env) {
    auto path = app_settings_path(env);
    if (!path) return std::nullopt;
    auto loaded = load_app_settings(*path);
    if (loaded.is_error()) {
        std::fprintf(stderr, "orvu-chat: settings ignored: %s\n", loaded.error().message.c_str());
        return std::nullopt;
    }
    auto data_dir = resolve_data_dir(env);
    if (!loaded.value() || !data_dir || loaded.value()->data_dir != data_dir->string()) return std::nullopt;
    return loaded.value();
}

}  // namespace chat

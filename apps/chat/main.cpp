// Orvu Chat: applies the options about sharing the workspace, installs the content store
// and hands the application to the toolkit.

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "apps/chat/app/chat_launch.hpp"
#include "apps/chat/app/local_identity.hpp"
#include "apps/chat/app/startup_env.hpp"
#include "apps/chat/sync/sync_command_line.hpp"

namespace {

std::string time_stamp() {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d-%H%M%S", &local);
    return text;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<std::string> args(argv + (argc > 0 ? 1 : 0), argv + argc);
    // --help and --version only print, whatever else is on the line; the toolkit answers them.
    auto print_option = std::find_if(args.begin(), args.end(), [](const std::string& arg) {
        return arg == "--help" || arg == "-h" || arg == "--version";
    });
    bool only_prints = print_option != args.end();
    if (only_prints) args = {*print_option};
    auto sync = only_prints ? orvu::Result<chat::SyncCommandLine>(chat::SyncCommandLine{})
                            : chat::take_sync_options(args);
    if (sync.is_error()) {
        std::fprintf(stderr, "orvu-chat: %s\n", sync.error().message.c_str());
        return 2;
    }
    // A bad option stops everything before the workspace's files are touched.
    if (auto parsed = orvu_ui::launch::parse_command_line(args); !only_prints && parsed.is_error()) {
        std::fprintf(stderr, "orvu-chat: %s\n", parsed.error().message.c_str());
        return 2;
    }
    if (sync.value().any()) {
        auto data_dir = chat::resolve_data_dir(chat::StartupEnv::process());
        if (!data_dir) {
            std::fprintf(stderr, "orvu-chat: there is no data directory to keep the workspace in\n");
            return 2;
        }
        auto told = chat::apply_sync_options(sync.value(), *data_dir, time_stamp());
        if (told.is_error()) {
            std::fprintf(stderr, "orvu-chat: %s\n", told.error().message.c_str());
            return 2;
        }
        std::fputs(told.value().c_str(), stdout);
    }
    std::string program = argc > 0 ? argv[0] : "orvu-chat";
    std::vector<char*> rest{program.data()};
    for (auto& arg : args) rest.push_back(arg.data());
    chat::install_content_store();
    orvu_ui::launch::run_or_exit(chat::chat_launch_descriptor(), static_cast<int>(rest.size()), rest.data());
}

#include "apps/chat/sync/sync_command_line.hpp"

#include <charconv>

#include "apps/chat/sync/join_workspace.hpp"
#include "apps/chat/sync/sync_config.hpp"

namespace chat {

namespace {

orvu::Result<workspace_sync::Listen> parse_listen(std::string_view text) {
    workspace_sync::Listen out;
    std::string_view port = text;
    if (size_t colon = text.rfind(':'); colon != std::string_view::npos) {
        std::string_view address = text.substr(0, colon);
        if (address.starts_with('[') && address.ends_with(']'))
            address = address.substr(1, address.size() - 2);
        out.address = std::string(address);
        port = text.substr(colon + 1);
    }
    unsigned value = 0;
    auto [end, error] = std::from_chars(port.data(), port.data() + port.size(), value);
    if (port.empty() || error != std::errc{} || end != port.data() + port.size() || value > 65535 ||
        out.address.empty())
        return orvu::Error::from("--listen: expected [ADDRESS:]PORT, not \"" + std::string(text) + "\"");
    out.port = static_cast<uint16_t>(value);
    return out;
}

}  // namespace

orvu::Result<SyncCommandLine> take_sync_options(std::vector<std::string>& args) {
    SyncCommandLine out;
    std::vector<std::string> rest;
    for (size_t i = 0; i < args.size(); ++i) {
        const std::string& arg = args[i];
        auto value = [&](const char* name) -> orvu::Result<std::string> {
            if (i + 1 >= args.size()) return orvu::Error::from(std::string(name) + " needs a value");
            return args[++i];
        };
        if (arg == "--join") {
            out.join = TRY(value("--join"));
        } else if (arg == "--replace-workspace") {
            out.replace_workspace = true;
        } else if (arg == "--listen") {
            out.listen = TRY(parse_listen(TRY(value("--listen"))));
        } else if (arg == "--no-listen") {
            out.no_listen = true;
        } else if (arg == "--sync-server") {
            out.sync_servers.push_back(TRY(value("--sync-server")));
        } else {
            rest.push_back(arg);
        }
    }
    if (out.replace_workspace && !out.join) return orvu::Error::from("--replace-workspace goes with --join");
    if (out.listen && out.no_listen)
        return orvu::Error::from("--listen and --no-listen contradict each other");
    args = std::move(rest);
    return out;
}

orvu::Result<std::string> apply_sync_options(const SyncCommandLine& options,
                                             const std::filesystem::path& data_dir, std::string_view stamp) {
    std::string told;
    if (options.join) {
        auto outcome = TRY(join_workspace(data_dir, *options.join, options.replace_workspace, stamp));
        switch (outcome.kind) {
            case JoinOutcome::Kind::NeedsConfirmation:
                return orvu::Error::from("joining replaces the workspace in " + data_dir.string() +
                                         ", which holds writing of yours. It would be kept beside it as "
                                         "workspace-before-joining-" +
                                         std::string(stamp) +
                                         ".automerge, not deleted. To go ahead, add --replace-workspace.");
            case JoinOutcome::Kind::AlreadyMember:
                told += "This is your workspace already; it will also sync with that peer.\n";
                break;
            case JoinOutcome::Kind::Joined:
                told += "Joining the workspace; it arrives once the peer is reached.\n";
                if (outcome.kept_aside)
                    told += "Your previous workspace is kept as " + outcome.kept_aside->string() + "\n";
                break;
        }
    }
    if (options.listen || options.no_listen || !options.sync_servers.empty()) {
        SyncConfig config = TRY(ensure_sync_config(data_dir));
        if (options.listen) {
            config.listen = options.listen;
            told +=
                "Listening for invited peers on " + options.listen->address + " port " +
                (options.listen->port ? std::to_string(options.listen->port) : std::string("(any free)")) +
                ".\n";
        }
        if (options.no_listen) config.listen.reset();
        for (const auto& url : options.sync_servers) {
            workspace_sync::Peer server{url, std::nullopt, std::nullopt};
            TRY(workspace_sync::format_invitation(
                {config.document_id, server}));  // refuses what is not ws(s)://
            bool known = false;
            for (const auto& peer : config.peers) known |= peer.url == url;
            if (!known) config.peers.push_back(server);
        }
        TRY(save_sync_config(data_dir, config));
    }
    return told;
}

}  // namespace chat

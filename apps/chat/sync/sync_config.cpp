#include "apps/chat/sync/sync_config.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>

namespace chat {

namespace {

using json = nlohmann::json;

std::string text_or_empty(const json& object, const char* key) {
    auto it = object.find(key);
    if (it == object.end() || it->is_null()) return {};
    if (!it->is_string()) throw std::runtime_error(std::string("\"") + key + "\" is not text");
    return it->get<std::string>();
}

std::optional<std::string> optional_text(const json& object, const char* key) {
    std::string value = text_or_empty(object, key);
    if (value.empty()) return std::nullopt;
    return value;
}

json to_json(const SyncConfig& config) {
    json out = json::object();
    out["documentId"] = config.document_id;
    if (config.listen) out["listen"] = {{"address", config.listen->address}, {"port", config.listen->port}};
    if (!config.certificate_pem.empty()) out["certificate"] = config.certificate_pem;
    if (!config.private_key_pem.empty()) out["privateKey"] = config.private_key_pem;
    if (!config.token.empty()) out["token"] = config.token;
    json peers = json::array();
    for (const auto& peer : config.peers) {
        json p = {{"url", peer.url}};
        if (peer.pin) p["pin"] = *peer.pin;
        if (peer.token) p["token"] = *peer.token;
        peers.push_back(std::move(p));
    }
    out["peers"] = std::move(peers);
    if (config.waiting_for_workspace) out["waitingForWorkspace"] = true;
    return out;
}

SyncConfig from_json(const json& in) {
    if (!in.is_object()) throw std::runtime_error("it is not an object");
    SyncConfig out;
    out.document_id = text_or_empty(in, "documentId");
    if (!workspace_sync::is_document_id(out.document_id))
        throw std::runtime_error("\"documentId\" is not a document id");
    if (auto listen = in.find("listen"); listen != in.end() && !listen->is_null()) {
        if (!listen->is_object()) throw std::runtime_error("\"listen\" is not an object");
        workspace_sync::Listen l;
        l.address = text_or_empty(*listen, "address");
        auto port = listen->find("port");
        if (port != listen->end()) {
            if (!port->is_number_unsigned() || port->get<uint64_t>() > 65535)
                throw std::runtime_error("\"listen.port\" is not a port number");
            l.port = static_cast<uint16_t>(port->get<uint64_t>());
        }
        out.listen = l;
    }
    out.certificate_pem = text_or_empty(in, "certificate");
    out.private_key_pem = text_or_empty(in, "privateKey");
    out.token = text_or_empty(in, "token");
    if (auto peers = in.find("peers"); peers != in.end() && !peers->is_null()) {
        if (!peers->is_array() || peers->size() > 64)
            throw std::runtime_error("\"peers\" is not a short list");
        for (const auto& p : *peers) {
            if (!p.is_object()) throw std::runtime_error("a peer is not an object");
            out.peers.push_back(
                {text_or_empty(p, "url"), optional_text(p, "pin"), optional_text(p, "token")});
        }
    }
    if (auto waiting = in.find("waitingForWorkspace"); waiting != in.end() && waiting->is_boolean())
        out.waiting_for_workspace = waiting->get<bool>();
    return out;
}

}  // namespace

orvu::Result<std::optional<SyncConfig>> load_sync_config(const std::filesystem::path& data_dir) {
    auto path = data_dir / sync_config_file_name;
    std::error_code ec;
    if (!std::filesystem::exists(path, ec)) return std::optional<SyncConfig>{};
    auto size = std::filesystem::file_size(path, ec);
    if (ec) return orvu::Error::from("cannot read " + path.string() + ": " + ec.message());
    if (size > max_sync_config_bytes)
        return orvu::Error::from(path.string() + " is too large to be sync settings");
    std::ifstream file(path, std::ios::binary);
    if (!file) return orvu::Error::from("cannot read " + path.string());
    std::stringstream text;
    text << file.rdbuf();
    try {
        return std::optional<SyncConfig>(from_json(json::parse(text.str())));
    } catch (const std::exception& e) {
        return orvu::Error::from(path.string() + " does not hold sync settings: " + e.what());
    }
}

orvu::Result<void> save_sync_config(const std::filesystem::path& data_dir, const SyncConfig& config) {
    auto path = data_dir / sync_config_file_name;
    auto temporary = data_dir / (std::string(sync_config_file_name) + ".tmp");
    std::string text = to_json(config).dump(2) + "\n";
    int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return orvu::Error::from("cannot write " + temporary.string() + ": " + std::strerror(errno));
    size_t written = 0;
    while (written < text.size()) {
        ssize_t n = ::write(fd, text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            int error = errno;
            ::close(fd);
            return orvu::Error::from("cannot write " + temporary.string() + ": " + std::strerror(error));
        }
        written += static_cast<size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0)
        return orvu::Error::from("cannot write " + temporary.string() + ": " + std::strerror(errno));
    if (::rename(temporary.c_str(), path.c_str()) != 0)
        return orvu::Error::from("cannot replace " + path.string() + ": " + std::strerror(errno));
    return {};
}

orvu::Result<SyncConfig> ensure_sync_config(const std::filesystem::path& data_dir) {
    auto loaded = TRY(load_sync_config(data_dir));
    if (loaded) return *loaded;
    SyncConfig fresh;
    fresh.document_id = workspace_sync::new_document_id();
    TRY(save_sync_config(data_dir, fresh));
    return fresh;
}

}  // namespace chat

#include "apps/chat/sync/sync_host.hpp"

namespace chat {

std::unique_ptr<SyncHost> SyncHost::open(const std::filesystem::path& data_dir, std::function<void()> wake) {
    auto host = std::unique_ptr<SyncHost>(new SyncHost());
    host->m_data_dir = data_dir;
    host->m_wake = std::move(wake);
    auto config = ensure_sync_config(data_dir);
    if (config.is_error()) {
        host->m_notices.push_back("Sync is off: " + config.error().message);
    } else {
        host->m_config = config.release_value();
    }
    return host;
}

void SyncHost::start(automerge::Document& document) {
    const SyncConfig& c = *m_config;
    workspace_sync::Options options;
    options.document_id = c.document_id;
    options.certificate_pem = c.certificate_pem;
    options.private_key_pem = c.private_key_pem;
    options.token = c.token;
    options.listen = c.listen;
    options.peers = c.peers;
    options.wake = m_wake;
    auto started = workspace_sync::WorkspaceSync::start(std::move(options), document);
    if (started.is_error()) {
        m_start_failed = true;
        m_notices.push_back("Sync is off: " + started.error().message);
        return;
    }
    m_sync = started.release_value();
    m_document = &document;
}

void SyncHost::keep_what_was_made() {
    SyncConfig& c = *m_config;
    bool changed = false;
    if (c.listen) {
        if (c.certificate_pem.empty()) {
            c.certificate_pem = m_sync->certificate_pem();
            c.private_key_pem = m_sync->private_key_pem();
            changed = true;
        }
        if (c.token.empty()) {
            c.token = m_sync->token();
            changed = true;
        }
        auto port = m_sync->status().listening_port;
        if (c.listen->port == 0 && port) {
            c.listen->port = *port;
            changed = true;
        }
    }
    if (!changed) return;
    auto saved = save_sync_config(m_data_dir, c);
    if (saved.is_error()) m_notices.push_back(saved.error().message);
}

bool SyncHost::tick(automerge::Document& document, bool workspace_present) {
    if (!m_config || m_start_failed) return false;
    if (!m_sync) {
        if (!m_config->listen && m_config->peers.empty()) return false;
        start(document);
        if (!m_sync) return false;
    }
    if (m_document != &document) return false;  // a different document than the one synced
    bool changed = m_sync->tick();
    for (auto& notice : m_sync->take_notices()) m_notices.push_back(std::move(notice));
    keep_what_was_made();
    if (m_config->waiting_for_workspace && workspace_present) {
        m_config->waiting_for_workspace = false;
        auto saved = save_sync_config(m_data_dir, *m_config);
        if (saved.is_error()) m_notices.push_back(saved.error().message);
    }
    return changed;
}

orvu::Result<std::string> SyncHost::invite_link() const {
    if (!m_config) return orvu::Error::from("Sync is off for this workspace.");
    if (m_sync) {
        if (auto link = m_sync->invite_link()) return *link;
    }
    for (const auto& peer : m_config->peers) {
        // A sync server: no pin, no token; whoever it serves may join through it.
        if (!peer.pin && !peer.token) return workspace_sync::format_invitation({m_config->document_id, peer});
    }
    if (m_config->listen) return orvu::Error::from("Not listening for peers yet; try again in a moment.");
    return orvu::Error::from(
        "This workspace is not shared yet: listen for peers or add a sync server first.");
}

std::string SyncHost::status_text() const {
    if (!m_sync) return {};
    auto status = m_sync->status();
    if (status.offline) return "Offline";
    if (status.syncing) return "Syncing…";
    return status.connected_peers == 1 ? "Connected to 1 peer"
                                       : "Connected to " + std::to_string(status.connected_peers) + " peers";
}

std::vector<std::string> SyncHost::take_notices() {
    return std::exchange(m_notices, {});
}

}  // namespace chat

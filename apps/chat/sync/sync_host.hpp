#pragma once

// The application's sync, for one data directory: reads its settings (making the document
// id the first time), starts WorkspaceSync once there is somebody to sync with (a listener
// turned on, or peers and servers to reach), keeps what it made (the listener's identity,
// token and port) so invitations stay valid, and holds every write back while a joined
// workspace has not arrived yet.

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "apps/chat/sync/sync_config.hpp"
#include "automerge/document.hpp"
#include "workspace_sync.hpp"

namespace chat {

class SyncHost {
  public:
    // Problems reading or writing the settings come back through take_notices(); sync
    // then stays off and the settings file is left as it is. `wake` is called on the
    // network thread when tick() has something to apply (it should ask for a frame).
    static std::unique_ptr<SyncHost> open(const std::filesystem::path& data_dir,
                                          std::function<void()> wake = {});

    // True while the document waits for the joined workspace's first sync: the application
    // writes nothing into it (seed, profile) until then.
    [[nodiscard]] bool waiting_for_workspace() const { return m_config && m_config->waiting_for_workspace; }
    // Each frame, on the UI thread, with the workspace document. True when peers changed it.
    bool tick(automerge::Document& document, bool workspace_present);

    // An invitation to copy: through our listener when it is up, else through a sync
    // server this workspace uses; an error saying why there is none.
    [[nodiscard]] orvu::Result<std::string> invite_link() const;
    // "Offline", "Syncing…", "Connected to 2 peers"; empty when this workspace does not sync.
    [[nodiscard]] std::string status_text() const;
    [[nodiscard]] const std::optional<SyncConfig>& config() const { return m_config; }
    std::vector<std::string> take_notices();

  private:
    void start(automerge::Document& document);
    void keep_what_was_made();

    std::filesystem::path m_data_dir;
    std::function<void()> m_wake;
    std::optional<SyncConfig> m_config;
    std::unique_ptr<workspace_sync::WorkspaceSync> m_sync;
    automerge::Document* m_document = nullptr;
    bool m_start_failed = false;
    std::vector<std::string> m_notices;
};

}  // namespace chat

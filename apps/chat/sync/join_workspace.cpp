/*
 * Joins the workspace named by an invitation link inside a data directory. Joining the same
 * document again only refreshes or adds the invited peer in the saved sync settings. Otherwise a
 * non-empty workspace file needs confirmation first, unless an earlier join is still waiting. The
 * current workspace file and settings are then renamed aside with stamped names, and new settings
 * for the invited document are saved, marked as waiting for the workspace.
 */
#include "apps/chat/sync/join_workspace.hpp"

#include "apps/chat/sync/sync_config.hpp"

namespace chat {

namespace {

namespace fs = std::filesystem;

// "<stem>-before-joining-<stamp>[-n]<extension>", the first that does not exist.
fs::path free_name(const fs::path& dir, std::string_view stem, std::string_view stamp,
                   std::string_view extension) {
    // Example: with stem "sync", stamp S and ".json", it tries "sync-before-joining-S.json", then
    // "sync-before-joining-S-2.json", "-S-3" and so on.
    std::string base = std::string(stem) + "-before-joining-" + std::string(stamp);
    std::error_code ec;
    for (int n = 1;; ++n) {
        fs::path candidate =
            dir / (base + (n == 1 ? std::string() : "-" + std::to_string(n)) + std::string(extension));
        // If exists reports an error, the name counts as free.
        if (!fs::exists(candidate, ec)) return candidate;
    }
}

}  // namespace

orvu::Result<JoinOutcome> join_workspace(const fs::path& data_dir, std::string_view link,
                                         bool replace_confirmed, std::string_view stamp) {
    auto invitation = TRY(workspace_sync::parse_invitation(link));
    auto current = TRY(load_sync_config(data_dir));

    if (current && current->document_id == invitation.document_id) {
        bool known = false;
        // Every peer with the invited URL is replaced.
        for (auto& peer : current->peers) {
            if (peer.url == invitation.peer.url) {
                peer = invitation.peer;  // a newer invitation may carry a new pin or token
                known = true;
            }
        }
        if (!known) current->peers.push_back(invitation.peer);
        TRY(save_sync_config(data_dir, *current));
        return JoinOutcome{JoinOutcome::Kind::AlreadyMember, std::nullopt};
    }

    fs::path workspace = data_dir / workspace_file_name;
    std::error_code ec;
    // An error from exists or file_size counts as holding nothing.
    bool holds_writing = fs::exists(workspace, ec) && fs::file_size(workspace, ec) > 0 && !ec;
    // A join that has not completed wrote nothing of its own into its document.
    if (current && current->waiting_for_workspace) holds_writing = false;
    if (holds_writing && !replace_confirmed)
        return JoinOutcome{JoinOutcome::Kind::NeedsConfirmation, std::nullopt};

    JoinOutcome outcome{JoinOutcome::Kind::Joined, std::nullopt};
    fs::create_directories(data_dir, ec);
    // The file is renamed, not copied; kept_aside tells the caller where it went.
    if (fs::exists(workspace, ec)) {
        fs::path aside = free_name(data_dir, "workspace", stamp, ".automerge");
        fs::rename(workspace, aside, ec);
        if (ec) return orvu::Error::from("cannot put " + workspace.string() + " aside: " + ec.message());
        outcome.kept_aside = aside;
    }
    fs::path settings = data_dir / sync_config_file_name;
    if (fs::exists(settings, ec)) {
        // The old settings are kept aside too, but their new path is not reported.
        fs::rename(settings, free_name(data_dir, "sync", stamp, ".json"), ec);
        if (ec) return orvu::Error::from("cannot put " + settings.string() + " aside: " + ec.message());
    }
    SyncConfig joined;
    joined.document_id = invitation.document_id;
    joined.peers.push_back(invitation.peer);
    // This mark makes a later join treat the document as holding nothing of its own.
    joined.waiting_for_workspace = true;
    TRY(save_sync_config(data_dir, joined));
    return outcome;
}

}  // namespace chat

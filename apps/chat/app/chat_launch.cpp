/*
 * Describes the chat application to the toolkit's launcher: its identity, help text and screenshot
 * scenarios, how to build the live app and render shots, where the workspace is persisted, and the
 * window's size and flags. The build hook publishes the app it creates through a shared slot that
 * the close and last-save hooks read, so drafts and settings are written only once an app exists.
 * install_content_store sets the process-wide blob store with fixed limits.
 */
#include "apps/chat/app/chat_launch.hpp"

#include <blob_store.hpp>

#include <cstdio>

#include "apps/chat/app/app_settings.hpp"
#include "apps/chat/app/chat_app.hpp"
#include "apps/chat/app/local_identity.hpp"
#include "apps/chat/app/shot_renderer.hpp"

namespace chat {

// The names the launcher is told screenshots can be taken of; the list is built once and returned
// by reference on every call.
const std::vector<std::string>& shot_scenario_names() {
    static const std::vector<std::string> names = {
        "narrow",
        "history",
        "compact",
        "starter",
        "people",
        "thread-narrow",
        "collaboration",
        "context",
        "msgmenu",
        "attach",
        "attach-loading",
        "attach-error",
        "edit",
        "composer",
        "call",
        "share",
        "floating-call-attached",
        "floating-call",
        "floating-call-hover",
        "floating-call-returning",
        "floating-call-returned",
        "palette",
    };
    return names;
}

void install_content_store() {
    // A per-blob cap of 32 MiB (33554432 = 32 × 1024 × 1024) and a per-read cap of 256 MiB, for a
    // filesystem store at its default root.
    blob_store::Limits limits;
    limits.max_blob_bytes = 33554432;
    limits.max_read_bytes = 268435456;
    limits.sniff_head_bytes = 8192;
    limits.max_image_side = 16384;
    blob_store::set_store(
        std::make_shared<blob_store::FsBlobStore>(blob_store::FsBlobStore::default_root(), limits));
}

orvu_ui::persist::Store open_workspace_store(const orvu_ui::persist::OpenArgs& args, const StartupEnv& env) {
    // With a resolved data folder the store lives in workspace.automerge there and is opened with
    // open_migrating; without one the toolkit's default open is used.
    if (auto dir = resolve_data_dir(env))
        return orvu_ui::persist::open_migrating(args, *dir / "workspace.automerge");
    return orvu_ui::persist::open(args);
}

const char* chat_version() {
    return ORVU_CHAT_VERSION;
}

const char* chat_help_text() {
    return "Sharing the workspace (applied before the window opens):\n"
           "  --join LINK                 join the workspace an invitation link names\n"
           "  --replace-workspace         with --join: replace a local workspace that holds writing\n"
           "  --listen [ADDRESS:]PORT     let invited peers connect here (kept until --no-listen)\n"
           "  --no-listen                 stop listening for peers\n"
           "  --sync-server ws[s]://HOST:PORT\n"
           "                              also sync through an automerge-repo sync server\n"
           "\n"
           "Environment:\n"
           "  ORVU_CHAT_DATA              folder of the workspace (default\n"
           "                              $XDG_DATA_HOME/orvu-chat, else ~/.local/share/orvu-chat)\n"
           "  ORVU_CHAT_ATTACH_DIR        the only folder attachments are imported from\n"
           "                              (default /var/workspace)\n"
           "  XDG_CONFIG_HOME             where settings.json is kept, under orvu-chat\n"
           "                              (default ~/.config)\n"
           "  USER, USERNAME, HOSTNAME    name and identity of a new local person\n"
           "  DBUS_SESSION_BUS_ADDRESS    set in a desktop session: calls then reach peers over the\n"
           "                              network (otherwise they stay on this machine)\n";
}

orvu_ui::LaunchDescriptor chat_launch_descriptor() {
    orvu_ui::LaunchDescriptor descriptor;
    descriptor.application_id = application_id;
    descriptor.title = "Orvu Chat";
    descriptor.version = chat_version();
    descriptor.help_text = chat_help_text();
    descriptor.shot_scenarios = shot_scenario_names();
    // The close hook writes the drafts still waiting for their debounce interval, so closing
    // right after typing keeps the text.
    auto live_app = std::make_shared<ChatApp*>(nullptr);
    // Until the builder runs, the slot holds null, so the hooks below test it before use; the slot
    // only points at the app and does not own it.
    descriptor.build_app = [live_app]() -> std::unique_ptr<orvu_ui::Widget> {
        StartupEnv env = StartupEnv::process();
        auto app = ChatApp::create_live(env);
        // Saved settings, when they load, are applied before the app is handed over; otherwise the
        // app keeps the state create_live gave it.
        if (auto settings = load_settings_or_log(env)) restore_settings(*app, *settings);
        *live_app = app.get();
        return app;
    };
    descriptor.render_shot = [](const orvu_ui::ShotRequest& request) { return render_shot(request); };
    descriptor.register_actions = [](orvu_ui::App& app) {
        auto registered = register_chat_actions(app.action_registry_mut());
        // A failed registration is printed to standard error and the launch goes on.
        if (registered.is_error())
            std::fprintf(stderr, "chat: cannot register actions: %s\n", registered.error().text().c_str());
    };
    // The size the window had when it last closed, else 1280 × 800.
    descriptor.window_size = [] {
        // Both stored dimensions must be set; a saved width with no height, for example, falls
        // back to 1280 × 800.
        if (auto settings = load_settings_or_log(StartupEnv::process());
            settings && settings->window_width && settings->window_height)
            return orvu_ui::WindowSize{settings->window_width, settings->window_height};
        return orvu_ui::WindowSize{1280, 800};
    };
    descriptor.can_close = [live_app] {
        // Never refuses the close; it only flushes a built app's pending drafts first.
        if (*live_app) (*live_app)->flush_drafts();
        return true;
    };
    // Every other orderly end (a signal, the window destroyed, the display gone) too; where
    // the person was is kept for the next start.
    descriptor.before_last_save = [live_app] {
        // Nothing to save when no app was ever built.
        if (!*live_app) return;
        (*live_app)->flush_drafts();
        // Settings are written only when a settings path resolves from the environment; a failed
        // save is reported and does not stop the shutdown.
        if (auto path = app_settings_path(StartupEnv::process()))
            if (auto saved = save_app_settings(*path, settings_of(**live_app)); saved.is_error())
                std::fprintf(stderr, "orvu-chat: settings not saved: %s\n", saved.error().message.c_str());
    };
    descriptor.open_persistence = [](const orvu_ui::persist::OpenArgs& args) {
        // The environment is read afresh for each open, so the data folder follows the process's
        // variables at that moment.
        return open_workspace_store(args, StartupEnv::process());
    };
    descriptor.fullscreen = false;
    descriptor.borderless = false;
    descriptor.resizable = true;
    descriptor.high_dpi = true;
    return descriptor;
}

}  // namespace chat

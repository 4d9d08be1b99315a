#include "apps/chat/app/chat_app.hpp"

namespace chat {

std::unique_ptr<ChatApp> ChatApp::create_base() {
    std::unique_ptr<ChatApp> app(new ChatApp());
    app->m_identity = LocalIdentity{"u_me", "You", "OD", 0};
    app->m_selected_workspace = "ws_acme";
    app->m_return_workspace = "ws_acme";
    app->m_selected_channel = "c_crit";
    return app;
}

std::unique_ptr<ChatApp> ChatApp::create_live(const StartupEnv& env) {
    auto app = create_base();
    app->m_live = true;
    app->m_data_dir = resolve_data_dir(env);
    app->m_identity = resolve_local_identity(app->m_data_dir, env);
    // The first sync selects the document's first workspace.
    app->m_selected_workspace.clear();
    app->m_return_workspace.clear();
    app->m_selected_channel.clear();
    app->m_focused_message.reset();
    return app;
}

}  // namespace chat

#pragma once

#include <orvu_ui.hpp>

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "apps/chat/app/local_identity.hpp"

namespace chat {

// The application object and root widget: it owns the view state and, each frame, a
// snapshot of the workspace document.
class ChatApp : public orvu_ui::Widget {
  public:
    // The state both the window and the screenshot mode start from: the demo identity and
    // the demo selection.
    [[nodiscard]] static std::unique_ptr<ChatApp> create_base();

    // The window's application object: the resolved local identity, an empty selection,
    // and the live flag that makes sync seed a fresh document for the local user.
    [[nodiscard]] static std::unique_ptr<ChatApp> create_live(const StartupEnv& env);

    [[nodiscard]] bool is_live() const { return m_live; }
    [[nodiscard]] const LocalIdentity& identity() const { return m_identity; }
    [[nodiscard]] const std::optional<std::filesystem::path>& data_dir() const { return m_data_dir; }
    [[nodiscard]] const std::string& selected_workspace() const { return m_selected_workspace; }
    [[nodiscard]] const std::string& return_workspace() const { return m_return_workspace; }
    [[nodiscard]] const std::string& selected_channel() const { return m_selected_channel; }
    [[nodiscard]] const std::optional<std::string>& focused_message() const { return m_focused_message; }

  private:
    ChatApp() = default;

    LocalIdentity m_identity;
    bool m_live = false;
    std::optional<std::filesystem::path> m_data_dir;
    std::string m_selected_workspace;
    std::string m_return_workspace;  // the workspace of the selected conversation
    std::string m_selected_channel;
    std::optional<std::string> m_focused_message;
};

}  // namespace chat

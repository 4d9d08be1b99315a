#pragma once

// The sync step's calls into the call and attachment machinery, and what the call machinery
// sees of ChatApp.

#include "apps/chat/app/chat_app.hpp"
#include "apps/chat/calls/call_host.hpp"

namespace chat {

// Pending call hand-offs (a transport start that finished) and, out of a call, the release of
// the last call's media state.
void take_call_handoffs(ChatApp& app);
// Applies a changed local call state to the document and the media.
void apply_call_state(ChatApp& app);
// Call upkeep while in a call: the ticket, the peers, received media.
void call_upkeep(ChatApp& app);

class ChatApp::CallHostAdapter final : public calls::CallHost {
  public:
    explicit CallHostAdapter(ChatApp& app) : m_app(app) {}
    void dispatch(orvu::chat::ChatAction action) override { m_app.dispatch(std::move(action)); }
    [[nodiscard]] bool media_permitted() const override;
    [[nodiscard]] std::string local_user() const override { return m_app.identity().id; }
    [[nodiscard]] const automerge::Document* call_document() const override { return m_app.document(); }
    [[nodiscard]] std::string current_workspace() const override { return m_app.view().selected_workspace; }
    void request_relayout() override { m_app.request_relayout(); }
    [[nodiscard]] std::function<void()> waker() const override;

  private:
    ChatApp& m_app;
};

}  // namespace chat

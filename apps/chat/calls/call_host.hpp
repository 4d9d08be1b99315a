#pragma once

// What the call machinery needs from the application that owns it.

#include <functional>
#include <string>

#include "apps/chat/actions/chat_action.hpp"

namespace automerge {
class Document;
}

namespace chat::calls {

class CallHost {
  public:
    virtual ~CallHost() = default;

    // Dispatches a chat action with the current dispatch context.
    virtual void dispatch(orvu::chat::ChatAction action) = 0;
    // Whether the user may send audio, video and screen share here.
    [[nodiscard]] virtual bool media_permitted() const = 0;
    [[nodiscard]] virtual std::string local_user() const = 0;
    // The workspace document; null before the first sync.
    [[nodiscard]] virtual const automerge::Document* call_document() const = 0;
    [[nodiscard]] virtual std::string current_workspace() const = 0;
    // The call's presentation changed size or place: lay the window out again.
    virtual void request_relayout() = 0;
    // A function that asks the event loop for a frame soon. It is called from other threads
    // and may outlive the host.
    [[nodiscard]] virtual std::function<void()> waker() const = 0;
};

}  // namespace chat::calls

#pragma once

// The toolkit's side of the action framework: the application's registry, and the host
// that dispatches encoded actions against the open workspace document.

#include <deque>
#include <functional>
#include <string>

#include "orvu_actions.hpp"
#include "orvu_ui/widget.hpp"

namespace automerge {
class Document;
}

namespace orvu_ui {

// The running application as the toolkit sees it, handed to the descriptor's hooks.
class App {
  public:
    explicit App(std::string application_id) : m_application_id(std::move(application_id)) {}
    [[nodiscard]] const std::string& application_id() const { return m_application_id; }

    [[nodiscard]] orvu_actions::ActionRegistry& action_registry_mut() { return m_registry; }
    [[nodiscard]] const orvu_actions::ActionRegistry& action_registry() const { return m_registry; }

  private:
    std::string m_application_id;
    orvu_actions::ActionRegistry m_registry;
};

class ActionHost {
  public:
    // `defaults` fills what a dispatch's context leaves empty (application id and name).
    ActionHost(const orvu_actions::ActionRegistry& registry, automerge::Document& document,
               orvu_actions::ActionContext defaults);

    // Runs one action: notes the document's heads, applies the action through the
    // registered decoder, commits it as one change (with the action's label as message),
    // notes the heads again and reports. A failed action leaves the document unchanged.
    orvu_actions::Result<void> dispatch_with_context(orvu_actions::EncodedAction encoded,
                                                     const orvu_actions::ActionContext& context);
    orvu_actions::Result<void> dispatch(orvu_actions::EncodedAction encoded);

    // Operations (View and Effect) are not applied to the document: dispatch hands them to
    // this handler (the window sets it to the root widget's perform_operation). Without a
    // handler, or when the handler does not know the operation, dispatch fails.
    std::function<OperationOutcome(const orvu_actions::EncodedAction&)> on_operation;

    // The most recent reports, oldest first (at most 64 are kept).
    [[nodiscard]] const std::deque<orvu_actions::DispatchReport>& reports() const { return m_reports; }
    std::function<void(const orvu_actions::DispatchReport&)> on_report;

  private:
    orvu_actions::Result<void> deliver_operation(const orvu_actions::EncodedAction& encoded);

    const orvu_actions::ActionRegistry& m_registry;
    automerge::Document& m_document;
    orvu_actions::ActionContext m_defaults;
    std::deque<orvu_actions::DispatchReport> m_reports;
};

}  // namespace orvu_ui

/*
 * Runs editor actions against an automerge document and records a bounded history of what each
 * plain action changed. dispatch_with_context sends plain actions through the registry, with one
 * commit before and one after the action, and records the document heads on both sides in a
 * report. Any other kind of operation goes to the on_operation callback and is not committed or
 * reported. on_report, if set, is shown each new report.
 */
#include "orvu_ui/action_host.hpp"

#include "automerge/document.hpp"

namespace orvu_ui {

namespace {

// The reports are a rolling window: once there are more than this, the oldest one is dropped.
constexpr size_t max_reports = 64;

}  // namespace

ActionHost::ActionHost(const orvu_actions::ActionRegistry& registry, automerge::Document& document,
                       orvu_actions::ActionContext defaults)
    : m_registry(registry), m_document(document), m_defaults(std::move(defaults)) {}

orvu_actions::Result<void> ActionHost::dispatch_with_context(orvu_actions::EncodedAction encoded,
                                                             const orvu_actions::ActionContext& context) {
    // The typed context is worked out before the operation type is checked, so it is built even
    // for operations that are delegated.
    orvu_actions::ActionContext typed = orvu_actions::bound_dispatch::typed_action_before(encoded, context);
    if (encoded.operation_type != orvu_actions::OperationType::Plain) return deliver_operation(encoded);
    // Edits made outside actions (drafts) become their own change, so that this action's
    // change holds exactly what the action did.
    m_document.commit();
    // These heads are read after the draft commit, so heads_before to heads_after covers this
    // action's change alone.
    auto heads_before = m_document.heads();
    // Fields the caller left unset are filled from the defaults given at construction.
    orvu_actions::ActionContext enriched = typed.enriched_by(m_defaults);
    auto outcome =
        orvu_actions::executor::dispatch_by_with_context(m_registry, m_document, encoded, enriched);
    // The commit is made whether the action succeeded or failed, and its message is the action's
    // label.
    automerge::CommitOptions options;
    options.message = enriched.label;
    m_document.commit(options);
    auto heads_after = m_document.heads();
    // The outcome is recorded in the report, so failed actions show up in the history too.
    m_reports.push_back(orvu_actions::bound_dispatch::report_typed_action(
        std::move(encoded), std::move(enriched), std::move(heads_before), std::move(heads_after), outcome));
    if (m_reports.size() > max_reports) m_reports.pop_front();
    // The callback receives a reference into the deque; it can be invalidated by the next
    // dispatch's pop_front.
    if (on_report) on_report(m_reports.back());
    return outcome;
}

orvu_actions::Result<void> ActionHost::deliver_operation(const orvu_actions::EncodedAction& encoded) {
    using orvu_actions::ActionError;
    // With no handler set, the operation counts as not handled and so ends as an UnknownKind
    // error.
    OperationOutcome outcome = on_operation ? on_operation(encoded) : OperationOutcome::not_handled();
    switch (outcome.kind) {
        case OperationOutcome::Kind::Done:
            return {};
        case OperationOutcome::Kind::Failed:
            // A handler that ran but failed becomes an Apply error that carries the handler's
            // message.
            return ActionError{ActionError::Code::Apply, encoded.kind, outcome.error};
        case OperationOutcome::Kind::NotHandled:
            break;
    }
    return ActionError{ActionError::Code::UnknownKind, encoded.kind, "no one handles this operation"};
}

orvu_actions::Result<void> ActionHost::dispatch(orvu_actions::EncodedAction encoded) {
    // An empty context, so every field comes from the defaults through enriched_by.
    return dispatch_with_context(std::move(encoded), {});
}

}  // namespace orvu_ui

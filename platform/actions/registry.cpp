/*
 * Keeps a table from action kind to decoder and runs encoded actions against an automerge
 * document. register_kind fills the table, and decode looks up the kind and turns the payload into
 * an ApplyStep. The executor then applies that step to the document. Each failure is reported with
 * the stage that failed, as UnknownKind, Decode or Apply, and with the action's kind filled in.
 * The bound_dispatch helpers prepare a context with a label before dispatch and build a report
 * from the heads and outcome afterwards.
 */
#include "orvu_actions.hpp"

namespace orvu_actions {

Result<void> ActionRegistry::register_kind(std::string kind, Decoder decoder) {
    // An empty kind or an empty decoder is refused before the table is touched.
    if (kind.empty() || !decoder)
        return ActionError{ActionError::Code::DuplicateKind, kind, "a kind needs a name and a decoder"};
    // The first registration of a kind wins; a second attempt leaves the stored decoder in place.
    if (m_decoders.contains(kind))
        return ActionError{ActionError::Code::DuplicateKind, kind, "this action kind is already registered"};
    m_decoders.emplace(std::move(kind), std::move(decoder));
    return {};
}

bool ActionRegistry::contains(std::string_view kind) const {
    return m_decoders.find(kind) != m_decoders.end();
}

Result<ApplyStep> ActionRegistry::decode(const EncodedAction& encoded) const {
    auto it = m_decoders.find(encoded.kind);
    if (it == m_decoders.end())
        return ActionError{ActionError::Code::UnknownKind, encoded.kind, "unknown action kind"};
    // The decoder receives the kind as well as the payload, so one decoder can serve several
    // kinds.
    auto decoded = it->second(encoded.kind, encoded.json);
    if (decoded.is_error()) {
        // Whatever the decoder said, a refused payload is a decode error of this kind.
        ActionError error = decoded.release_error();
        error.code = ActionError::Code::Decode;
        // Decoders may leave kind empty, as the test decoder does. Filling it here means every
        // error names the kind it came from, while a kind the decoder set itself is kept.
        if (error.kind.empty()) error.kind = encoded.kind;
        return error;
    }
    return decoded.release_value();
}

namespace executor {

Result<void> dispatch_by(const ActionRegistry& registry, automerge::Document& document,
                         const EncodedAction& encoded) {
    // Anything other than a Plain action is refused before decoding, so neither the decoder nor
    // the document is touched.
    if (encoded.operation_type != OperationType::Plain)
        return ActionError{ActionError::Code::NotAnAction, encoded.kind,
                           "operations are run by the application, not applied to the document"};
    // An unknown kind or a decode error returns here unchanged, with the code decode already set.
    ApplyStep apply = TRY(registry.decode(encoded));
    auto applied = apply(document);
    if (applied.is_error()) {
        ActionError error = applied.release_error();
        error.code = ActionError::Code::Apply;
        if (error.kind.empty()) error.kind = encoded.kind;
        return error;
    }
    return {};
}

Result<void> dispatch_by_with_context(const ActionRegistry& registry, automerge::Document& document,
                                      const EncodedAction& encoded, const ActionContext&) {
    // The context is accepted but not used; the result is the same as dispatch_by.
    return dispatch_by(registry, document, encoded);
}

}  // namespace executor
}  // namespace orvu_actions

namespace orvu_actions::bound_dispatch {

ActionContext typed_action_before(const EncodedAction& encoded, const ActionContext& context) {
    ActionContext out = context;
    // Only an empty label is filled, for example {"MarkRead":{}} -> "Mark read". The caller's
    // context is copied, not modified.
    if (out.label.empty()) out.label = context::humanize_identifier(encoded.json);
    return out;
}

DispatchReport report_typed_action(EncodedAction encoded, ActionContext context,
                                   std::vector<automerge::ChangeHash> heads_before,
                                   std::vector<automerge::ChangeHash> heads_after,
                                   const Result<void>& outcome) {
    DispatchReport report{std::move(encoded), std::move(context), std::move(heads_before),
                          std::move(heads_after), std::nullopt};
    // The error field stays empty on success, so a report with no error means the action applied.
    if (outcome.is_error()) report.error = outcome.error();
    return report;
}

}  // namespace orvu_actions::bound_dispatch

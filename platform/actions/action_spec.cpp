/*
 * Builds the specs for actions a resource offers, and the resource tree that holds them. An
 * ActionSpec is either ready, holding an encoded action whose operation type is forced to the
 * spec's type, or text-taking, holding an encoder that turns a text argument into the encoded
 * action. invoke returns the ready action when there is one, otherwise runs the encoder. Resources
 * collect specs and child resources through chained with_ calls, and ActionContext fills its empty
 * fields from defaults.
 */
#include "orvu_actions.hpp"

namespace orvu_actions {

ActionSpec ActionSpec::ready_action(std::string id, std::string label, EncodedAction action) {
    ActionSpec spec;
    spec.m_id = std::move(id);
    spec.m_label = std::move(label);
    spec.m_type = OperationType::Plain;
    // Whatever operation type the given action carried is overwritten with Plain.
    spec.m_ready = resource::enforce_operation_type(std::move(action), OperationType::Plain);
    return spec;
}

ActionSpec ActionSpec::ready_operation(std::string id, std::string label, EncodedAction operation,
                                       OperationType type) {
    ActionSpec spec;
    spec.m_id = std::move(id);
    spec.m_label = std::move(label);
    spec.m_type = type;
    spec.m_ready = resource::enforce_operation_type(std::move(operation), type);
    return spec;
}

ActionSpec ActionSpec::text_action(std::string id, std::string label, std::string argument_label,
                                   std::string placeholder, TextEncoder encoder, OperationType type) {
    ActionSpec spec;
    spec.m_id = std::move(id);
    spec.m_label = std::move(label);
    spec.m_type = type;
    spec.m_argument_label = std::move(argument_label);
    spec.m_placeholder = std::move(placeholder);
    spec.m_encoder = std::move(encoder);
    return spec;
}

ActionSpec ActionSpec::destructive() const {
    // Returns a marked copy; the spec it is called on stays non-destructive.
    ActionSpec copy = *this;
    copy.m_destructive = true;
    return copy;
}

Result<EncodedAction> ActionSpec::invoke(const ActionArgs& args) const {
    // A ready spec ignores args entirely, so it never needs a text argument.
    if (m_ready) return *m_ready;
    if (!m_encoder)
        return ActionError{
            ActionError::Code::MissingArgument, {}, "action `" + m_id + "` has nothing to run"};
    // Without an encoder or a text argument the result is MissingArgument; the encoder itself only
    // ever sees a present text.
    if (!args.text())
        return ActionError{ActionError::Code::MissingArgument,
                           {},
                           "action `" + m_id + "` needs its text argument (" + m_argument_label + ")"};
    return m_encoder(*args.text());
}

Resource::Resource(std::string address, std::string kind, std::string display_name, std::string type_label)
    : m_address(std::move(address)),
      m_kind(std::move(kind)),
      m_display_name(std::move(display_name)),
      m_type_label(std::move(type_label)) {}

Resource& Resource::with_action(ActionSpec action) {
    m_actions.push_back(std::move(action));
    return *this;
}

Resource& Resource::with_child(Resource child) {
    m_children.push_back(std::move(child));
    return *this;
}

const ActionSpec* Resource::action(std::string_view id) const {
    // On duplicate ids the first one added wins; null when no spec matches.
    for (const auto& spec : m_actions)
        if (spec.id() == id) return &spec;
    return nullptr;
}

namespace resource {

EncodedAction enforce_operation_type(EncodedAction encoded, OperationType type) {
    encoded.operation_type = type;
    return encoded;
}

}  // namespace resource

ActionContext ActionContext::enriched_by(const ActionContext& defaults) const {
    ActionContext out = *this;
    // Only empty fields are filled: a label of "Send" stays "Send" even if the defaults hold
    // another.
    auto fill = [](std::string& field, const std::string& fallback) {
        if (field.empty()) field = fallback;
    };
    fill(out.application_id, defaults.application_id);
    fill(out.application_name, defaults.application_name);
    fill(out.label, defaults.label);
    fill(out.target_address, defaults.target_address);
    fill(out.target_name, defaults.target_name);
    return out;
}

}  // namespace orvu_actions

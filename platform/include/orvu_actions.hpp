#pragma once

// The action framework: everything a user can do, as actions on a tree of resources, and
// the registry and executor that turn an encoded action into a change of the document.
//
// Flow: a gesture, menu or assistive client picks an ActionSpec on a Resource, invokes it
// (with a text argument when it takes one) to get an EncodedAction, and dispatches it. The
// executor finds the decoder registered for the action's kind, decodes the JSON into an
// applicable action and applies it to the document.

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "automerge/types.hpp"
#include "base/result.hpp"

namespace automerge {
class Document;
}

namespace orvu_actions {

// How an action relates to the document: plain actions change it; View actions navigate;
// Effect actions do something outside the document (importing a file).
enum class OperationType { Plain, Effect, View };

// A value ready for dispatch: which decoder reads it (the kind) and its JSON text.
struct EncodedAction {
    std::string kind;  // e.g. "chat.action"
    std::string json;  // compact JSON text of the value
    OperationType operation_type = OperationType::Plain;

    bool operator==(const EncodedAction&) const = default;
};

// Anything with an ADL-visible `to_json_text(const T&) -> std::string` can be encoded.
template <class T>
[[nodiscard]] EncodedAction encode(std::string kind, const T& value) {
    return EncodedAction{std::move(kind), to_json_text(value)};
}

struct ActionError {
    enum class Code {
        UnknownKind,      // no decoder is registered for the kind
        Decode,           // the decoder refused the payload (bad arguments)
        MissingArgument,  // a text-parameter action was invoked without its text
        DuplicateKind,    // a kind registered twice
        NotAnAction,      // an operation (View/Effect) given to the executor
        Apply,            // the decoded action failed while being applied
        InvalidArgument,  // a text-parameter action refused its text (blank, too long)
    };
    Code code;
    std::string kind;     // the action kind concerned, when there is one
    std::string message;  // what went wrong, for logs

    // "<kind>: <message>", or the message alone when there is no kind.
    [[nodiscard]] std::string text() const { return kind.empty() ? message : kind + ": " + message; }
    bool operator==(const ActionError&) const = default;
};

template <class T>
using Result = orvu::Result<T, ActionError>;

// Who asked for an action and what it is about, carried with a dispatch into reports.
struct ActionContext {
    std::string application_id;
    std::string application_name;
    std::string label;           // what the action does, for people ("Send message")
    std::string target_address;  // the resource it acts on ("chat.message:m_…")
    std::string target_name;     // a short name of that resource

    // This context with its empty fields taken from `defaults`.
    [[nodiscard]] ActionContext enriched_by(const ActionContext& defaults) const;
    bool operator==(const ActionContext&) const = default;
};

namespace context {

// The default label of an encoded value: the variant name of a one-member object or of a
// string, split into words ("SendMessage" and "send_message" both give "Send message");
// "Update" for any other value.
[[nodiscard]] std::string humanize_identifier(std::string_view json);

}  // namespace context

// The text arguments of an invoked action.
class ActionArgs {
  public:
    ActionArgs() = default;
    static ActionArgs with_text(std::string text) {
        ActionArgs args;
        args.m_text = std::move(text);
        return args;
    }
    [[nodiscard]] const std::optional<std::string>& text() const { return m_text; }

  private:
    std::optional<std::string> m_text;
};

// Turns the text argument into the action to dispatch, or refuses a text the action cannot
// take (InvalidArgument), so that nothing is dispatched and the caller keeps the text.
using TextEncoder = std::function<Result<EncodedAction>(std::string_view text)>;

class ActionSpec {
  public:
    // An action whose encoded value is known already; the plain type.
    [[nodiscard]] static ActionSpec ready_action(std::string id, std::string label, EncodedAction action);
    // A navigation or other operation, ready to run; View unless said otherwise.
    [[nodiscard]] static ActionSpec ready_operation(std::string id, std::string label,
                                                    EncodedAction operation,
                                                    OperationType type = OperationType::View);
    // An action that takes one text argument, shown with a label and a placeholder.
    [[nodiscard]] static ActionSpec text_action(std::string id, std::string label, std::string argument_label,
                                                std::string placeholder, TextEncoder encoder,
                                                OperationType type = OperationType::Plain);

    // This spec marked destructive (shown with a warning; may ask for confirmation).
    [[nodiscard]] ActionSpec destructive() const;
    // Marks whether running the action changes the document.
    void set_changes_document(bool changes) { m_changes_document = changes; }
    void set_destructive(bool destructive) { m_destructive = destructive; }

    [[nodiscard]] const std::string& id() const { return m_id; }
    [[nodiscard]] const std::string& label() const { return m_label; }
    [[nodiscard]] OperationType operation_type() const { return m_type; }
    [[nodiscard]] bool is_destructive() const { return m_destructive; }
    [[nodiscard]] bool changes_document() const { return m_changes_document; }
    [[nodiscard]] bool takes_text() const { return static_cast<bool>(m_encoder); }
    [[nodiscard]] const std::string& argument_label() const { return m_argument_label; }
    [[nodiscard]] const std::string& placeholder() const { return m_placeholder; }
    // The ready value; nullopt for a text-parameter action.
    [[nodiscard]] const std::optional<EncodedAction>& ready() const { return m_ready; }

    // The action to dispatch. A text-parameter action needs the text argument.
    [[nodiscard]] Result<EncodedAction> invoke(const ActionArgs& args = {}) const;

  private:
    ActionSpec() = default;

    std::string m_id;
    std::string m_label;
    OperationType m_type = OperationType::Plain;
    bool m_destructive = false;
    bool m_changes_document = false;
    std::optional<EncodedAction> m_ready;
    std::string m_argument_label;
    std::string m_placeholder;
    TextEncoder m_encoder;
};

// A node of the resource tree: an address ("chat.channel:c_1"), a kind, a name people see,
// and its actions and children in the order users see them.
class Resource {
  public:
    Resource(std::string address, std::string kind, std::string display_name, std::string type_label = {});

    Resource& with_action(ActionSpec action);
    Resource& with_child(Resource child);

    [[nodiscard]] const std::string& address() const { return m_address; }
    [[nodiscard]] const std::string& kind() const { return m_kind; }
    [[nodiscard]] const std::string& display_name() const { return m_display_name; }
    [[nodiscard]] const std::string& type_label() const { return m_type_label; }
    [[nodiscard]] const std::vector<ActionSpec>& actions() const { return m_actions; }
    [[nodiscard]] std::vector<ActionSpec>& actions() { return m_actions; }
    [[nodiscard]] const std::vector<Resource>& children() const { return m_children; }
    [[nodiscard]] std::vector<Resource>& children() { return m_children; }
    [[nodiscard]] const ActionSpec* action(std::string_view id) const;

  private:
    std::string m_address;
    std::string m_kind;
    std::string m_display_name;
    std::string m_type_label;
    std::vector<ActionSpec> m_actions;
    std::vector<Resource> m_children;
};

namespace resource {

// The encoded action made to carry the given operation type.
[[nodiscard]] EncodedAction enforce_operation_type(EncodedAction encoded, OperationType type);

}  // namespace resource

// What a decoder hands back: the step that applies the action to the document.
using ApplyStep = std::function<Result<void>(automerge::Document& document)>;
// Reads the payload of one kind of action.
using Decoder = std::function<Result<ApplyStep>(std::string_view kind, std::string_view payload)>;

class ActionRegistry {
  public:
    // Registering a kind twice is refused, so two parts of a program cannot fight over it.
    Result<void> register_kind(std::string kind, Decoder decoder);
    [[nodiscard]] bool contains(std::string_view kind) const;
    // "unknown kind" and "bad payload" are different errors.
    [[nodiscard]] Result<ApplyStep> decode(const EncodedAction& encoded) const;

  private:
    std::map<std::string, Decoder, std::less<>> m_decoders;
};

namespace executor {

// Decodes the action with the registry and applies it to the document.
Result<void> dispatch_by(const ActionRegistry& registry, automerge::Document& document,
                         const EncodedAction& encoded);

// The same, for an action that comes with its context (the context is for reports; the
// executor itself does not interpret it).
Result<void> dispatch_by_with_context(const ActionRegistry& registry, automerge::Document& document,
                                      const EncodedAction& encoded, const ActionContext& context);

}  // namespace executor

// What happened to one dispatched action: for logs, undo and assistive clients.
struct DispatchReport {
    EncodedAction action;
    ActionContext context;
    std::vector<automerge::ChangeHash> heads_before;
    std::vector<automerge::ChangeHash> heads_after;
    std::optional<ActionError> error;

    [[nodiscard]] bool changed_document() const { return heads_before != heads_after; }
};

namespace bound_dispatch {

// The context an action is dispatched with: the caller's, with the default label (from
// the action's variant name) when the caller gave none.
[[nodiscard]] ActionContext typed_action_before(const EncodedAction& encoded, const ActionContext& context);

// The report of a finished dispatch.
[[nodiscard]] DispatchReport report_typed_action(EncodedAction encoded, ActionContext context,
                                                 std::vector<automerge::ChangeHash> heads_before,
                                                 std::vector<automerge::ChangeHash> heads_after,
                                                 const Result<void>& outcome);

}  // namespace bound_dispatch
}  // namespace orvu_actions

/*
 * Converts the chat wire records to and from json::Value, with one to_json and read_json pair per
 * type. Unit enums are written as a name picked by the enumerator's value from a table, and
 * Attachment as an object whose single member is named after the variant. AgentWorkState and
 * AgentStepOutcome are written as one object holding a tag member beside the variant's fields.
 * Readers declare fields through FieldSet as required, optional or defaulted; tagged readers first
 * resolve the tag to an index into a name table and then read that variant's fields. Each table's
 * order has to match the enum order or the switch cases, since the resolved index is used
 * directly.
 */
#include "apps/chat/doc/wire_records.hpp"

#include <string_view>

#include "apps/chat/json/decode.hpp"
#include "apps/chat/json/encode.hpp"

namespace orvu::chat {

using json::FieldSet;
using json::Member;
using json::Value;

namespace {

// Indexed by SpanUnit's value in both to_json and read_json, so this order is the enumerators'
// order.
constexpr std::string_view span_unit_names[] = {"Chars", "Bytes"};
// Index 0 and 1 pick the Image and Video cases in read_json(Attachment); any other index falls to
// File.
constexpr std::string_view attachment_names[] = {"Image", "Video", "File"};
// Position selects the case in read_json(AgentWorkState): taken is 0, and anything past done falls
// to refused.
constexpr std::string_view work_state_names[] = {"taken", "waiting", "doing", "done", "refused"};
// Indexed by AgentRoute's value both ways.
constexpr std::string_view route_names[] = {"model", "floor"};
// Position selects the case in read_json(AgentStepOutcome); index 3 and beyond fall to Refused.
constexpr std::string_view outcome_names[] = {"asked", "applied", "no_change", "refused"};

// Wraps fields as the one member of an externally tagged union value.
Value tagged(std::string_view variant, Value fields) {
    return Value(Value::Object{Member{std::string(variant), std::move(fields)}});
}

// Sets a variant whose fields are read from the members of object.
template <class Variant, class Alternative>
Result<void> read_variant(Variant& out, Alternative alternative, const FieldSet& fields,
                          const Value::Object& members, std::string_view skip = {}) {
    // The tag member named by skip is left out of the read, and out is assigned only after the
    // members were read.
    TRY(fields.read_members(members, skip));
    out = std::move(alternative);
    return {};
}

}  // namespace

const std::string& Attachment::name() const {
    // Every alternative has a name member, so the visitor returns a reference into whichever one
    // variant holds; it stays valid only while that alternative is unchanged.
    return std::visit([](const auto& held) -> const std::string& { return held.name; }, variant);
}

const std::string& Attachment::blob() const {
    return std::visit([](const auto& held) -> const std::string& { return held.blob; }, variant);
}

// --- Mention, Span, ResourceRef ---

Value to_json(const Mention& mention) {
    // Field names and order here fix the encoded text, for example
    // {"user":...,"start":...,"len":...,"is_agent":...}.
    return json::object({{"user", mention.user},
                         {"start", mention.start},
                         {"len", mention.len},
                         {"is_agent", mention.is_agent}});
}

Result<void> read_json(const Value& value, Mention& out) {
    // All four fields are required; a missing one fails with a missing field error naming it.
    return FieldSet("struct Mention")
        .required("user", out.user)
        .required("start", out.start)
        .required("len", out.len)
        .required("is_agent", out.is_agent)
        .read(value);
}

Value to_json(SpanUnit unit) {
    // The enumerator's value indexes span_unit_names, so the value 1 yields "Bytes".
    return Value(span_unit_names[static_cast<std::size_t>(unit)]);
}

Result<void> read_json(const Value& value, SpanUnit& out) {
    // read_unit_variant yields the position of the name in the table, which becomes the
    // enumerator; "Bytes" gives 1.
    out = static_cast<SpanUnit>(TRY(json::read_unit_variant(value, "enum SpanUnit", span_unit_names)));
    return {};
}

Value to_json(const Span& span) {
    return json::object({{"start", span.start}, {"end", span.end}, {"unit", to_json(span.unit)}});
}

Result<void> read_json(const Value& value, Span& out) {
    return FieldSet("struct Span")
        .required("start", out.start)
        .required("end", out.end)
        .required("unit", out.unit)
        .read(value);
}

Value to_json(const ResourceRef& reference) {
    return json::object({{"kind", reference.kind},
                         {"id", reference.id},
                         {"label", reference.label},
                         {"span", json::to_json(reference.span)}});
}

Result<void> read_json(const Value& value, ResourceRef& out) {
    return FieldSet("struct ResourceRef")
        .required("kind", out.kind)
        .required("id", out.id)
        .required("label", out.label)
        .optional("span", out.span)
        .read(value);
}

// --- Attachment ---

Value to_json(const Attachment& attachment) {
    struct Encoder {
        Value operator()(const Attachment::Image& image) const {
            return tagged(
                "Image",
                json::object({{"name", image.name}, {"blob", image.blob}, {"w", image.w}, {"h", image.h}}));
        }
        Value operator()(const Attachment::Video& video) const {
            return tagged("Video", json::object({{"name", video.name},
                                                 {"blob", video.blob},
                                                 {"w", video.w},
                                                 {"h", video.h},
                                                 {"size", video.size}}));
        }
        Value operator()(const Attachment::File& file) const {
            return tagged("File",
                          json::object({{"name", file.name}, {"blob", file.blob}, {"size", file.size}}));
        }
    };
    return std::visit(Encoder{}, attachment.variant);
}

Result<void> read_json(const Value& value, Attachment& out) {
    // The tag resolves to an index into attachment_names, and content points at the value stored
    // under it.
    json::TaggedContent tag = TRY(json::read_external_tag(value, "enum Attachment", attachment_names));
    const Value& content = *tag.content;
    switch (tag.variant) {
        case 0: {
            // Each variant is filled in a local and moved into out only once all its fields were
            // read.
            Attachment::Image image{};
            TRY(FieldSet("struct variant Attachment::Image")
                    .required("name", image.name)
                    .required("blob", image.blob)
                    .required("w", image.w)
                    .required("h", image.h)
                    .read(content));
            out.variant = std::move(image);
            return {};
        }
        case 1: {
            Attachment::Video video{};
            TRY(FieldSet("struct variant Attachment::Video")
                    .required("name", video.name)
                    .required("blob", video.blob)
                    .required("w", video.w)
                    .required("h", video.h)
                    .required("size", video.size)
                    .read(content));
            out.variant = std::move(video);
            return {};
        }
        // Reached for index 2, File, the last name in attachment_names.
        default: {
            Attachment::File file{};
            TRY(FieldSet("struct variant Attachment::File")
                    .required("name", file.name)
                    .required("blob", file.blob)
                    .required("size", file.size)
                    .read(content));
            out.variant = std::move(file);
            return {};
        }
    }
}

// --- Agent work ---

Value to_json(const AgentWorkState& state) {
    struct Encoder {
        Value operator()(const AgentWorkState::Taken&) const { return json::object({{"state", "taken"}}); }
        Value operator()(const AgentWorkState::Waiting& waiting) const {
            return json::object({{"state", "waiting"}, {"app", waiting.app}});
        }
        Value operator()(const AgentWorkState::Doing& doing) const {
            return json::object({{"state", "doing"}, {"did", doing.did}, {"about", doing.about}});
        }
        Value operator()(const AgentWorkState::Done& done) const {
            return json::object({{"state", "done"}, {"did", done.did}});
        }
        Value operator()(const AgentWorkState::Refused&) const {
            return json::object({{"state", "refused"}});
        }
    };
    return std::visit(Encoder{}, state.variant);
}

Result<void> read_json(const Value& value, AgentWorkState& out) {
    std::size_t variant =
        TRY(json::read_internal_tag(value, "state", "enum AgentWorkState", work_state_names));
    const Value::Object& members = value.as_object();
    switch (variant) {
        case 0:
            // Taken has no fields, so an empty FieldSet reads nothing beyond skipping the state
            // tag.
            return read_variant(out.variant, AgentWorkState::Taken{}, FieldSet(""), members, "state");
        case 1: {
            AgentWorkState::Waiting waiting;
            TRY(FieldSet("").required("app", waiting.app).read_members(members, "state"));
            out.variant = std::move(waiting);
            return {};
        }
        case 2: {
            AgentWorkState::Doing doing;
            TRY(FieldSet("")
                    .required("did", doing.did)
                    .required("about", doing.about)
                    .read_members(members, "state"));
            out.variant = std::move(doing);
            return {};
        }
        case 3: {
            AgentWorkState::Done done;
            TRY(FieldSet("").required("did", done.did).read_members(members, "state"));
            out.variant = std::move(done);
            return {};
        }
        default:
            return read_variant(out.variant, AgentWorkState::Refused{}, FieldSet(""), members, "state");
    }
}

Value to_json(AgentRoute route) {
    return Value(route_names[static_cast<std::size_t>(route)]);
}

Result<void> read_json(const Value& value, AgentRoute& out) {
    out = static_cast<AgentRoute>(TRY(json::read_unit_variant(value, "enum AgentRoute", route_names)));
    return {};
}

Value to_json(const AgentReasoning& reasoning) {
    // route goes through its own to_json, giving the lower-case route name.
    return json::object({{"route", to_json(reasoning.route)}, {"why", reasoning.why}});
}

Result<void> read_json(const Value& value, AgentReasoning& out) {
    return FieldSet("struct AgentReasoning")
        .required("route", out.route)
        .required("why", out.why)
        .read(value);
}

Value to_json(const AgentStepOutcome& outcome) {
    struct Encoder {
        Value operator()(const AgentStepOutcome::Asked&) const {
            return json::object({{"outcome", "asked"}});
        }
        Value operator()(const AgentStepOutcome::Applied&) const {
            return json::object({{"outcome", "applied"}});
        }
        Value operator()(const AgentStepOutcome::NoChange&) const {
            return json::object({{"outcome", "no_change"}});
        }
        Value operator()(const AgentStepOutcome::Refused& refused) const {
            return json::object({{"outcome", "refused"}, {"why", refused.why}});
        }
    };
    return std::visit(Encoder{}, outcome.variant);
}

Result<void> read_json(const Value& value, AgentStepOutcome& out) {
    std::size_t variant =
        TRY(json::read_internal_tag(value, "outcome", "enum AgentStepOutcome", outcome_names));
    const Value::Object& members = value.as_object();
    switch (variant) {
        case 0:
            return read_variant(out.variant, AgentStepOutcome::Asked{}, FieldSet(""), members, "outcome");
        case 1:
            return read_variant(out.variant, AgentStepOutcome::Applied{}, FieldSet(""), members, "outcome");
        case 2:
            return read_variant(out.variant, AgentStepOutcome::NoChange{}, FieldSet(""), members, "outcome");
        default: {
            AgentStepOutcome::Refused refused;
            // Refused is the only outcome carrying a field, why, and it is required.
            TRY(FieldSet("").required("why", refused.why).read_members(members, "outcome"));
            out.variant = std::move(refused);
            return {};
        }
    }
}

// outcome nests as its own tagged object inside the step.
Value to_json(const AgentStep& step) {
    return json::object({{"id", step.id},
                         {"sequence", step.sequence},
                         {"resource", step.resource},
                         {"label", step.label},
                         {"outcome", to_json(step.outcome)}});
}

Result<void> read_json(const Value& value, AgentStep& out) {
    return FieldSet("struct AgentStep")
        .required("id", out.id)
        .required("sequence", out.sequence)
        .required("resource", out.resource)
        .required("label", out.label)
        .required("outcome", out.outcome)
        .read(value);
}

Value to_json(const AgentWork& work) {
    // state is nested as a separate object with its own state tag, so the text reads
    // {"state":{"state":...}}.
    return json::object({{"state", to_json(work.state)},
                         {"since", work.since},
                         {"reasoning", json::to_json(work.reasoning)},
                         {"trace", json::to_json(work.trace)}});
}

Result<void> read_json(const Value& value, AgentWork& out) {
    // reasoning may be absent and trace defaults when missing, so a record with only state and
    // since decodes with reasoning empty and trace an empty list.
    return FieldSet("struct AgentWork")
        .required("state", out.state)
        .required("since", out.since)
        .optional("reasoning", out.reasoning)
        .defaulted("trace", out.trace)
        .read(value);
}

Value to_json(const StoredAgentTransition& transition) {
    // A stored transition keeps only state and since, without reasoning or trace.
    return json::object({{"state", to_json(transition.state)}, {"since", transition.since}});
}

Result<void> read_json(const Value& value, StoredAgentTransition& out) {
    return FieldSet("struct StoredAgentTransition")
        .required("state", out.state)
        .required("since", out.since)
        .read(value);
}

}  // namespace orvu::chat

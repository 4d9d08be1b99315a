/*
 * Writes an agent's work onto a message's "work" map, touching only keys whose values differ from
 * what is stored. Stored work is read first, and only steps held under their own id in the trace
 * map take part in the comparison. The transition, the reasoning and each step's outcome are
 * written only when new or changed. Legacy step keys are marked not present last.
 */
#include "apps/chat/doc/agent_work_writer.hpp"

#include <map>
#include <string>

#include "apps/chat/doc/record_readers.hpp"
#include "apps/chat/json/encode.hpp"

namespace orvu::chat {

Result<void> write_agent_work(Document& doc, ObjId message, const AgentWork& work) {
    // Only a map holds work the steps below can be compared with.
    std::optional<AgentWork> existing;
    std::map<std::string, AgentStep, std::less<>> existing_steps;  // stored under exactly their id
    if (auto stored = map_at(doc, message, "work")) {
        existing = read_work_map(doc, *stored);
        if (auto trace = map_at(doc, *stored, "trace"); trace && existing) {
            for (const AgentStep& step : existing->trace)
                if (!is_legacy_step_key(step.id) && map_at(doc, *trace, step.id))
                    existing_steps.emplace(step.id, step);
        }
    }

    ObjId work_map = TRY(ensure_map(doc, message, "work"));
    if (!existing || existing->since != work.since || existing->state != work.state)
        put_string(doc, work_map, "transition", json::encode(StoredAgentTransition{work.state, work.since}));
    if (!existing || existing->reasoning != work.reasoning)
        put_string(doc, work_map, "reasoning", json::encode(work.reasoning));

    ObjId trace = TRY(ensure_map(doc, work_map, "trace"));
    for (const AgentStep& step : work.trace) {
        if (step.id.empty()) continue;
        auto known = existing_steps.find(step.id);
        // A step identical to its stored copy writes nothing, so writing the same work twice adds
        // no history.
        if (known != existing_steps.end() && known->second == step) continue;
        bool existed = map_at(doc, trace, step.id).has_value();
        ObjId step_map = TRY(ensure_map(doc, trace, step.id));
        put_bool(doc, step_map, "present", true);
        // Sequence, resource and label are written only when the step's map is first created.
        if (!existed) {
            put_int(doc, step_map, "sequence", static_cast<std::int64_t>(step.sequence));
            put_string(doc, step_map, "resource", step.resource);
            put_string(doc, step_map, "label", step.label);
        }
        if (known == existing_steps.end() || known->second.outcome != step.outcome)
            put_string(doc, step_map, "outcome", json::encode(step.outcome));
    }

    // The trace is read after the steps are written, so the walk sees every key now in it.
    for (const std::string& key : doc.keys(trace)) {
        if (!is_legacy_step_key(key)) continue;
        if (auto legacy = map_at(doc, trace, key)) put_bool_if_changed(doc, *legacy, "present", false);
    }
    return {};
}

}  // namespace orvu::chat

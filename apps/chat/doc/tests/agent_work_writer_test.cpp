/*
 * Tests write_agent_work by counting the operations each write leaves pending. Rewriting the same
 * work adds none, and a changed outcome or since adds only the keys that differ. Other cases cover
 * work stored as one JSON text, which is rewritten as a map. They also cover legacy trace entries
 * keyed by number, which are rewritten under their step ids and then marked not present.
 */
#include "apps/chat/doc/agent_work_writer.hpp"

#include <gtest/gtest.h>

#include "apps/chat/doc/record_readers.hpp"

namespace orvu::chat {
namespace {

using automerge::ObjType;

const AgentStepOutcome applied{AgentStepOutcome::Applied{}};
const AgentStepOutcome asked{AgentStepOutcome::Asked{}};

// Builds taken work with no reasoning and the given trace, with since 5 unless told otherwise.
AgentWork work_with(std::vector<AgentStep> trace, std::int64_t since = 5) {
    return AgentWork{AgentWorkState{AgentWorkState::Taken{}}, since, std::nullopt, std::move(trace)};
}

struct Fixture {
    Document doc;
    // Every test writes its work under this one map, at the key "work".
    ObjId message = doc.put_object(ObjId::root(), "m", ObjType::Map).value();

    std::optional<AgentWork> read() const { return read_work(doc, message); }
    size_t ops_for(const AgentWork& work) {
        // Commits first, so pending_ops counts only what this write adds.
        doc.commit();
        MUST(write_agent_work(doc, message, work));
        return doc.pending_ops();
    }
};

TEST(AgentWorkWriter, WritesOnlyWhatDiffers) {
    Fixture f;
    AgentWork first = work_with({AgentStep{"s1", 1, "r", "one", asked}});
    f.ops_for(first);
    EXPECT_EQ(f.read(), first);
    EXPECT_EQ(f.ops_for(first), 0u) << "the same work again writes nothing";

    AgentWork outcome_changed = work_with({AgentStep{"s1", 1, "r", "one", applied}});
    size_t outcome_ops = f.ops_for(outcome_changed);
    EXPECT_GE(outcome_ops, 1u);
    EXPECT_LE(outcome_ops, 2u) << "present (a no-op put for some engines) and outcome only";
    EXPECT_EQ(f.read(), outcome_changed);

    AgentWork later = outcome_changed;
    later.since = 9;
    // The legacy fixture below stores state and since together as one "transition" text, so a
    // change to since alone is one put.
    EXPECT_EQ(f.ops_for(later), 1u) << "the transition only";

    // A step that leaves the trace keeps its entry; sequence, resource and label are never
    // rewritten.
    AgentWork relabelled =
        work_with({AgentStep{"s1", 7, "r2", "renamed", applied}, AgentStep{"s2", 2, "", "", asked}}, 9);
    f.ops_for(relabelled);
    auto read = f.read();
    ASSERT_TRUE(read);
    ASSERT_EQ(read->trace.size(), 2u);
    // s1 keeps its first label although the new work relabels it, and s2 follows it.
    EXPECT_EQ(read->trace[0].label, "one");
    EXPECT_EQ(read->trace[1].id, "s2");
}

TEST(AgentWorkWriter, KeepsWorkStoredAsJsonText) {
    Fixture f;
    put_string(f.doc, f.message, "work",
               R"({"state":{"state":"done","did":"x"},"since":3,"reasoning":null,"trace":[)"
               R"({"id":"s1","sequence":1,"resource":"r","label":"l","outcome":{"outcome":"asked"}}]})");
    AgentWork stored = *f.read();
    // Writing the very work the text held must still produce a complete map.
    f.ops_for(stored);
    // The work key now holds a map, not the JSON text it held before.
    EXPECT_TRUE(map_at(f.doc, f.message, "work"));
    EXPECT_EQ(f.read(), stored);
}

TEST(AgentWorkWriter, RewritesLegacyStepsUnderTheirIdsBeforeHidingThem) {
    Fixture f;
    ObjId work = MUST(ensure_map(f.doc, f.message, "work"));
    put_string(f.doc, work, "transition", R"({"state":{"state":"taken"},"since":5})");
    put_string(f.doc, work, "reasoning", "null");
    ObjId trace = MUST(ensure_map(f.doc, work, "trace"));
    ObjId legacy = MUST(ensure_map(f.doc, trace, "00000001"));
    put_bool(f.doc, legacy, "present", true);
    put_int(f.doc, legacy, "sequence", 1);
    put_string(f.doc, legacy, "label", "old step");
    put_string(f.doc, legacy, "outcome", "applied");

    AgentWork stored = *f.read();
    ASSERT_EQ(stored.trace.size(), 1u);
    // A legacy key is read as an id made of "legacy_step_" followed by that key.
    EXPECT_EQ(stored.trace[0].id, "legacy_step_00000001");
    f.ops_for(stored);  // the read-back work, unchanged, as an agent would echo it
    EXPECT_EQ(f.read(), stored) << "the legacy step must survive under its new key";
    // The old key stays in the trace map, marked not present rather than deleted.
    EXPECT_EQ(read_bool(f.doc, legacy, "present"), false);
    EXPECT_EQ(f.ops_for(stored), 0u);

    // Writing work without that step hides the legacy key all the same.
    Fixture g;
    ObjId gwork = MUST(ensure_map(g.doc, g.message, "work"));
    ObjId gtrace = MUST(ensure_map(g.doc, gwork, "trace"));
    ObjId glegacy = MUST(ensure_map(g.doc, gtrace, "12345678"));
    put_bool(g.doc, glegacy, "present", true);
    put_string(g.doc, glegacy, "outcome", "asked");
    g.ops_for(work_with({}));
    EXPECT_EQ(read_bool(g.doc, glegacy, "present"), false);
}

}  // namespace
}  // namespace orvu::chat

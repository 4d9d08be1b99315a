// A workspace written by our writers, loaded into the official Automerge library under Node,
// has exactly the workspace key layout, and both sides agree on the heads.

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "apps/chat/doc/apply_action.hpp"
#include "apps/chat/doc/record_writers.hpp"
#include "apps/chat/doc/seeds.hpp"
#include "apps/chat/json/reader.hpp"

namespace orvu::chat {
namespace {

namespace fs = std::filesystem;

// Writes each byte as two lowercase hex digits, high nibble first, so each change chunk becomes
// one text line.
std::string hex(std::span<const std::uint8_t> bytes) {
    static constexpr char digits[] = "0123456789abcdef";
    std::string out;
    for (std::uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Everything the writers can put in a document: both seeds' shapes, every action.
Document full_workspace() {
    using A = ChatAction;
    Document doc;
    MUST(seed_demo(doc));
    // u_bot is added and flagged as an agent, so the later SetAgentWork on m_bot is stored.
    MUST(upsert_person(doc, "u_bot", "Helper", "HB", 2, PersonStatus::Online));
    ObjId users = *map_at(doc, ObjId::root(), root_key::users);
    put_bool(doc, *map_at(doc, users, "u_bot"), "agent", true);
    // The order matters: m_ref and m_bot are sent before the actions that target them, and cat_new
    // is created before c_new goes into it.
    const ChatAction actions[] = {
        A{A::SendMessage{"c_general",
                         "m_ref",
                         "u_me",
                         1782470000,
                         "see @Tova",
                         {},
                         {},
                         {Mention{"u_tova", 4, 5, false}},
                         ResourceRef{"chat.channel", "c_crit", "crit", Span{0, 3, SpanUnit::Chars}}}},
        A{A::SendMessage{"c_general", "m_bot", "u_bot", 1782470001, "", {}, {}, {}, {}}},
        A{A::SetAgentWork{"c_general", "m_bot",
                          AgentWork{AgentWorkState{AgentWorkState::Doing{"read", "crit"}},
                                    5,
                                    AgentReasoning{AgentRoute::Floor, "asked"},
                                    {AgentStep{"s1", 1, "chat.channel:c_crit", "Read",
                                               AgentStepOutcome{AgentStepOutcome::Refused{"no"}}}}},
                          "Looking."}},
        A{A::EditMessage{"c_general", "m_ref", "see @Tova now", 1782470100}},
        A{A::PinMessage{"c_general", "m_ref", true}},
        A{A::AddReaction{"c_general", "m_ref", "\U0001F44D", "u_lena"}},
        A{A::CreateCategory{"ws_jam", "cat_new", "New"}},
        A{A::CreateChannel{"ws_jam", "cat_new", "c_new", "new", ChannelKind::Voice}},
        A{A::ArchiveChannel{"c_music", true}},
        A{A::MarkRead{"c_crit", "u_me", 3}},
        A{A::JoinCall{"c_new", "u_me"}},
        A{A::SetCallTicket{"c_new", "u_me", "{\"id\":\"x\"}"}},
        A{A::SetScreenShare{"c_new", "u_me", true}},
    };
    for (const auto& action : actions) MUST(apply_chat_action(doc, action));
    // A channel draft and a thread draft are both written, so both draft keys appear in the layout
    // that is checked.
    MUST(set_draft(doc, "c_general", "half a thought"));
    MUST(set_draft(doc, thread_draft_key("c_crit", "m_concept"), "reply draft"));
    // Committing makes the heads final before the changes are exported and compared.
    doc.commit();
    return doc;
}

// Skips when no node binary was configured or the official package is missing. Otherwise it writes
// every change chunk as a hex line into a temporary directory, runs the script on that file, and
// parses its JSON output for heads and errors.
TEST(WorkspaceLayout, OfficialAutomergeSeesExactlyTheLayout) {
#ifndef ORVU_NODE
    GTEST_SKIP() << "node was not found when configuring";
#else
    fs::path oracle = fs::path(ORVU_SOURCE_DIR) / "tests" / "oracle";
    if (!fs::exists(oracle / "node_modules" / "@automerge" / "automerge"))
        GTEST_SKIP() << "the official library is not installed (npm ci in tests/oracle)";
    Document doc = full_workspace();
    // The process id in the directory name keeps concurrent test runs from sharing one file.
    fs::path dir = fs::temp_directory_path() / ("orvu_layout_" + std::to_string(::getpid()));
    fs::create_directories(dir);
    {
        // The inner scope closes the file before node reads it.
        std::ofstream out(dir / "changes.txt");
        for (const auto& chunk : doc.all_changes()) out << hex(chunk) << "\n";
    }
    // The script and file paths are wrapped in single quotes for the shell that popen runs.
    std::string command = std::string(ORVU_NODE) + " '" + (oracle / "workspace_layout.mjs").string() + "' '" +
                          (dir / "changes.txt").string() + "'";
    std::string output;
    // All output is read before pclose, and a nonzero exit status fails the check with the output
    // attached. If popen itself fails, output stays empty and the parse below fails.
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) output.append(buffer, n);
        EXPECT_EQ(::pclose(pipe), 0) << output;
    }
    fs::remove_all(dir);

    auto parsed = json::parse(output);
    ASSERT_FALSE(parsed.is_error()) << output;
    // Only the members named heads and errors are taken from the top-level object, and both must
    // be present.
    const json::Value* heads = nullptr;
    const json::Value* errors = nullptr;
    for (const auto& member : parsed.value().as_object()) {
        if (member.name == "heads") heads = &member.value;
        if (member.name == "errors") errors = &member.value;
    }
    ASSERT_TRUE(heads && errors) << output;
    // Each error string the script reports becomes a separate failure.
    for (const auto& error : errors->as_array()) ADD_FAILURE() << error.as_string();
    std::vector<std::string> theirs;
    for (const auto& head : heads->as_array()) theirs.push_back(head.as_string());
    std::vector<std::string> ours;
    for (const auto& head : doc.heads()) ours.push_back(head.to_hex());
    // Their heads are sorted before being compared with ours in hex.
    std::sort(theirs.begin(), theirs.end());
    EXPECT_EQ(theirs, ours);
    // The output must mention "text", which shows the script reached text objects.
    EXPECT_NE(output.find("\"text\""), std::string::npos) << "text objects were checked";
#endif
}

}  // namespace
}  // namespace orvu::chat

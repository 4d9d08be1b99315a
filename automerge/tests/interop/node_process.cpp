/*
 * Runs a Node script from the oracle folder as a child process and exchanges one JSON line per
 * request with it over two pipes. The constructor wires the pipes through posix_spawn file actions
 * and wraps the parent's ends in stdio streams. call writes and flushes one request line, then
 * reads up to the next newline. The destructor closes stdin first so the script's read loop ends
 * before waitpid reaps it. A failed pipe, spawn or fdopen leaves m_pid at 0 or a stream null, and
 * call then answers with an error object.
 */
#include "automerge/tests/interop/node_process.hpp"

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cstdlib>

extern char** environ;

namespace orvu::testing {

std::string oracle_dir() {
    const char* source = std::getenv("ORVU_SOURCE_DIR");
    // The environment variable, when set, overrides the source path compiled in as the
    // ORVU_SOURCE_DIR macro.
    return std::string(source ? source : ORVU_SOURCE_DIR) + "/tests/oracle";
}

NodeProcess::NodeProcess(const std::string& node, const std::string& script) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0) return;
    if (pipe(from_child) != 0) {
        close(to_child[0]);
        close(to_child[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, to_child[0], 0);
    posix_spawn_file_actions_adddup2(&actions, from_child[1], 1);
    // The child must not hold the write end of its own stdin, or closing m_in would never give it
    // end of file.
    posix_spawn_file_actions_addclose(&actions, to_child[1]);
    posix_spawn_file_actions_addclose(&actions, from_child[0]);
    std::string path = oracle_dir() + "/" + script;
    const char* argv[] = {node.c_str(), path.c_str(), nullptr};
    if (posix_spawn(&m_pid, node.c_str(), &actions, nullptr, const_cast<char**>(argv), environ) != 0)
        m_pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    // Dropping the child's ends here lets the parent's reads see end of file once the child exits.
    close(to_child[0]);
    close(from_child[1]);
    m_in = fdopen(to_child[1], "w");
    m_out = fdopen(from_child[0], "r");
}

NodeProcess::~NodeProcess() {
    // Closing stdin ends the script's read loop, and so the process.
    if (m_in) std::fclose(m_in);
    if (m_out) std::fclose(m_out);
    if (m_pid > 0) waitpid(m_pid, nullptr, 0);
}

nlohmann::json NodeProcess::call(const nlohmann::json& request) {
    if (!m_in || !m_out || m_pid <= 0) return {{"error", "node did not start"}};
    std::string line = request.dump() + "\n";
    std::fwrite(line.data(), 1, line.size(), m_in);
    std::fflush(m_in);
    std::string answer;
    int c;
    while ((c = std::fgetc(m_out)) != EOF && c != '\n') answer.push_back(static_cast<char>(c));
    auto parsed = nlohmann::json::parse(answer, nullptr, false);
    if (parsed.is_discarded()) return {{"error", "no answer from node: " + answer}};
    return parsed;
}

}  // namespace orvu::testing

#pragma once

// A Node script from tests/oracle run as a long-lived process that answers one JSON
// request per line on stdin with one JSON line on stdout.

#include <nlohmann/json.hpp>

#include <sys/types.h>
#include <cstdio>
#include <string>

namespace orvu::testing {

class NodeProcess {
  public:
    // `script` is a file name in tests/oracle; `node` the Node binary.
    NodeProcess(const std::string& node, const std::string& script);
    ~NodeProcess();
    NodeProcess(const NodeProcess&) = delete;
    NodeProcess& operator=(const NodeProcess&) = delete;

    // The answer, or {"error": …} when the process does not answer.
    nlohmann::json call(const nlohmann::json& request);

  private:
    pid_t m_pid = 0;
    FILE* m_in = nullptr;
    FILE* m_out = nullptr;
};

// The tests/oracle folder of the source tree.
std::string oracle_dir();

}  // namespace orvu::testing

#pragma once

// Runs the edit scripts of the interop tests on our Document and on the official library
// (under Node, through tests/oracle/oracle.mjs), in the same JSON form on both sides.

#include "automerge/document.hpp"

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

namespace automerge::interop {

struct OracleResult {
    std::vector<std::string> changes;  // hex change chunks, in the library's order
    std::vector<std::string> heads;    // hex, sorted
    nlohmann::json state;
    std::string save;              // hex of the library's save()
    std::string save_nocompress;   // hex of saveNoCompress()
    std::string save_incremental;  // hex of saveIncremental(), taken before save()
    std::string error;             // empty on success
};

// Runs `script` in a fresh official document with `actor` after applying `changes_in`.
OracleResult run_oracle(const std::string& actor_hex, const std::vector<std::string>& changes_in,
                        const nlohmann::json& script, const std::string& load_hex = {});

// Applies the same steps to our document; returns the first error text, or empty.
std::string run_script(Document& doc, const nlohmann::json& script);

// The state in the oracle's dump form.
nlohmann::json dump_state(const Document& doc);

std::vector<std::string> hex_changes(const Document& doc);
std::vector<std::string> hex_heads(const Document& doc);
Bytes from_hex(const std::string& hex);
std::string to_hex(const Bytes& bytes);

}  // namespace automerge::interop

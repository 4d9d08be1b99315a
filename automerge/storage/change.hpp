#pragma once

// A change as the change chunk holds it: actors by index into the change's own actor
// table (the author first, then every other actor the ops mention, sorted).

#include "automerge/types.hpp"

#include <optional>
#include <string>
#include <vector>

namespace automerge {

enum class Action : uint8_t {
    MakeMap = 0,
    Set = 1,
    MakeList = 2,
    Delete = 3,
    MakeText = 4,
    Increment = 5,
    MakeTable = 6,
    Mark = 7,
};

inline bool is_make(Action action) {
    return action == Action::MakeMap || action == Action::MakeList || action == Action::MakeText ||
           action == Action::MakeTable;
}

// An op id inside a change: a counter and an index into Change::actors.
struct ChangeOpId {
    uint64_t counter = 0;
    uint32_t actor = 0;
    bool operator==(const ChangeOpId&) const = default;
};

struct ChangeOp {
    std::optional<ChangeOpId> obj;          // nullopt: the root map
    std::optional<std::string> key_string;  // set for map keys
    ChangeOpId elem;                        // for sequence keys; counter 0 is HEAD
    bool insert = false;
    Action action = Action::Set;
    ScalarValue value;
    std::vector<ChangeOpId> pred;  // sorted by op id
    bool expand = false;
    std::optional<std::string> mark_name;
    bool operator==(const ChangeOp&) const = default;
};

struct Change {
    std::vector<ChangeHash> deps;  // sorted ascending
    std::vector<ActorId> actors;   // [0] is the author; the rest sorted
    uint64_t seq = 1;
    uint64_t start_op = 1;
    int64_t time = 0;     // as the author wrote it (the official library writes seconds)
    std::string message;  // empty: no message
    std::vector<ChangeOp> ops;
    Bytes extra;  // kept byte for byte; inside the hash

    [[nodiscard]] uint64_t max_op() const { return start_op + ops.size() - 1; }
    bool operator==(const Change&) const = default;
};

}  // namespace automerge

#pragma once

// The action framework's interface as the application uses it.

#include <string>

namespace orvu_actions {

// A value ready for dispatch: which decoder reads it (the kind) and its JSON text.
struct EncodedAction {
    std::string kind;  // e.g. "chat.action"
    std::string json;  // compact JSON text of the value

    bool operator==(const EncodedAction&) const = default;
};

}  // namespace orvu_actions

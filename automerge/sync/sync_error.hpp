#pragma once

// How the sync layer fails: a message or stored state that does not decode, or one that
// is larger than the limits allow.

#include "base/result.hpp"

#include <cstdint>
#include <string>

namespace automerge {

enum class SyncErrorKind : uint8_t {
    BadMessage,  // bytes that are not a sync message
    TooLarge,    // a message, list or filter beyond SyncLimits
    BadState,    // bytes that are not an encoded sync state
};

struct SyncError {
    SyncErrorKind kind;
    std::string message;
    bool operator==(const SyncError&) const = default;
};

template <class T>
using SyncResult = orvu::Result<T, SyncError>;

}  // namespace automerge

#pragma once

// The data model shared by every layer: actor ids, change hashes, scalar values and the
// kinds of objects a document holds.

#include "automerge/encoding/forward.hpp"

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace automerge {

// An opaque byte string naming one editing session. Actors compare as byte strings
// (unsigned, a prefix sorts first), which is how conflicting operations are ordered.
struct ActorId {
    Bytes bytes;

    // 16 random bytes, as the official library picks them.
    static ActorId random();
    // Lowercase or uppercase hex of any even length; nullopt on anything else.
    static std::optional<ActorId> from_hex(std::string_view hex);
    [[nodiscard]] std::string to_hex() const;

    std::strong_ordering operator<=>(const ActorId& other) const;
    bool operator==(const ActorId&) const = default;
};

// SHA-256 of a change's canonical change chunk.
struct ChangeHash {
    std::array<uint8_t, 32> bytes{};

    static std::optional<ChangeHash> from_hex(std::string_view hex);
    [[nodiscard]] std::string to_hex() const;

    auto operator<=>(const ChangeHash&) const = default;
    bool operator==(const ChangeHash&) const = default;
};

struct ChangeHashHasher {
    size_t operator()(const ChangeHash& h) const {
        size_t v;
        static_assert(sizeof v <= 32);
        __builtin_memcpy(&v, h.bytes.data(), sizeof v);
        return v;
    }
};

enum class ObjType : uint8_t { Map, List, Text, Table };

std::string_view to_string(ObjType type);

struct Counter {
    int64_t value = 0;
    bool operator==(const Counter&) const = default;
};
struct Timestamp {
    int64_t millis = 0;  // since the Unix epoch
    bool operator==(const Timestamp&) const = default;
};
// A value whose type code this version does not know; kept byte for byte.
struct UnknownValue {
    uint8_t type_code = 0;
    Bytes bytes;
    bool operator==(const UnknownValue&) const = default;
};

// The alternatives in wire order: null, bool, int, uint, f64, string, bytes, counter,
// timestamp, unknown.
using ScalarValue = std::variant<std::monostate, bool, int64_t, uint64_t, double, std::string, Bytes, Counter,
                                 Timestamp, UnknownValue>;

inline ScalarValue null_value() {
    return std::monostate{};
}

// "null", "true", "5", "5u", "1.5", "\"text\"", "bytes(010203)", "counter(3)", "timestamp(…)".
std::string to_debug_string(const ScalarValue& value);

}  // namespace automerge

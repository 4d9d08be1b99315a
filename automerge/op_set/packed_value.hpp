#pragma once

// Scalar values as the op store keeps them: 16 bytes, with the bytes of strings and byte
// arrays in one append-only arena per document instead of a heap block each.

#include "automerge/types.hpp"

#include <cstdint>
#include <string>
#include <string_view>

namespace automerge {

// The wire type codes, so that unknown codes fit too.
enum class ScalarKind : uint8_t {
    Null = 0,
    False = 1,
    True = 2,
    Uint = 3,
    Int = 4,
    F64 = 5,
    Str = 6,
    Bytes = 7,
    Counter = 8,
    Timestamp = 9,
};

struct PackedValue {
    uint8_t code = 0;     // wire type code (ScalarKind, or 10..15 for unknown types)
    uint32_t length = 0;  // arena bytes, for strings, bytes and unknown values
    uint64_t bits = 0;    // the integer, the double's bits, or the arena offset

    [[nodiscard]] ScalarKind kind() const { return static_cast<ScalarKind>(code); }
    [[nodiscard]] bool is_counter() const { return code == static_cast<uint8_t>(ScalarKind::Counter); }
    [[nodiscard]] bool has_arena_bytes() const { return code == 6 || code == 7 || code > 9; }
    [[nodiscard]] int64_t as_int() const { return static_cast<int64_t>(bits); }
};

class ValueArena {
  public:
    PackedValue pack(const ScalarValue& value);
    [[nodiscard]] ScalarValue unpack(const PackedValue& value) const;
    [[nodiscard]] std::string_view bytes(const PackedValue& value) const {
        return std::string_view(m_bytes).substr(value.bits, value.length);
    }
    [[nodiscard]] size_t size() const { return m_bytes.size(); }

  private:
    PackedValue store(uint8_t code, std::string_view data);
    std::string m_bytes;
};

}  // namespace automerge

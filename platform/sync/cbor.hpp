#pragma once

// The subset of CBOR that automerge-repo's network messages use: unsigned and negative
// integers, byte and text strings, arrays, maps with text keys, booleans, null,
// undefined and floats. Lengths must be definite; tags are refused. Headers need not be
// in their shortest form (cbor-x writes a 16-bit length where 8 bits would do); ours are.

#include "base/result.hpp"

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace orvu::sync {

using Bytes = std::vector<uint8_t>;

struct CborValue {
    enum class Kind : uint8_t { Unsigned, Negative, Bytes, Text, Array, Map, Bool, Null, Undefined, Float };

    Kind kind = Kind::Null;
    uint64_t number = 0;           // Unsigned: the value; Negative: the value is -1 - number
    double real = 0;               // Float
    bool truth = false;            // Bool
    std::string text;              // Text
    Bytes bytes;                   // Bytes
    std::vector<CborValue> items;  // Array
    std::vector<std::pair<std::string, CborValue>> map;  // Map, in the order written

    static CborValue of_unsigned(uint64_t v) {
        CborValue out;
        out.kind = Kind::Unsigned;
        out.number = v;
        return out;
    }
    static CborValue of_text(std::string v) {
        CborValue out;
        out.kind = Kind::Text;
        out.text = std::move(v);
        return out;
    }
    static CborValue of_bytes(Bytes v) {
        CborValue out;
        out.kind = Kind::Bytes;
        out.bytes = std::move(v);
        return out;
    }
    static CborValue of_bool(bool v) {
        CborValue out;
        out.kind = Kind::Bool;
        out.truth = v;
        return out;
    }
    static CborValue of_array(std::vector<CborValue> v) {
        CborValue out;
        out.kind = Kind::Array;
        out.items = std::move(v);
        return out;
    }
    static CborValue of_map(std::vector<std::pair<std::string, CborValue>> v) {
        CborValue out;
        out.kind = Kind::Map;
        out.map = std::move(v);
        return out;
    }

    // The value under `key` of a map; nullptr when absent or not a map.
    [[nodiscard]] const CborValue* find(std::string_view key) const;
    bool operator==(const CborValue&) const = default;
};

// Bounds checked while decoding, before anything is allocated for what the input claims.
struct CborLimits {
    size_t max_bytes = 64u << 20;  // the whole item
    size_t max_depth = 16;         // nested arrays and maps
    size_t max_items = 1u << 16;   // values of every kind, all levels together
};

// Refuses (with a message fit for a log) anything but exactly one well-formed item within
// `limits`: truncated input, trailing bytes, indefinite lengths, tags, non-text map keys,
// duplicate keys, invalid UTF-8 in text.
Result<CborValue> decode_cbor(std::span<const uint8_t> bytes, const CborLimits& limits = {});
[[nodiscard]] Bytes encode_cbor(const CborValue& value);

}  // namespace orvu::sync

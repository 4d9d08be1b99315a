/*
 * Implements hex conversion, random generation and ordering for actor ids and change hashes, plus
 * readable names for object types and scalar values. Hex parsing and formatting go through two
 * shared helpers, so ids accept either letter case and always print in lowercase.
 */
#include "automerge/types.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>

namespace automerge {

namespace {

// Returns -1 for any non-hex character so that parse_hex can reject the whole string.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Odd lengths and bad digits yield nullopt, and an empty string yields empty bytes. For example,
// "0aFF" gives the bytes 0x0a and 0xff.
std::optional<Bytes> parse_hex(std::string_view hex) {
    if (hex.size() % 2 != 0) return std::nullopt;
    Bytes out(hex.size() / 2);
    for (size_t i = 0; i < out.size(); ++i) {
        int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        out[i] = static_cast<uint8_t>(hi * 16 + lo);
    }
    return out;
}

std::string format_hex(const uint8_t* data, size_t size) {
    static const char digits[] = "0123456789abcdef";
    std::string out(size * 2, '0');
    for (size_t i = 0; i < size; ++i) {
        out[2 * i] = digits[data[i] >> 4];
        out[2 * i + 1] = digits[data[i] & 15];
    }
    return out;
}

}  // namespace

// thread_local gives each thread its own generator, so no generator state is shared between
// threads. Each of the two 64-bit draws is written low byte first into 8 bytes, filling all 16.
ActorId ActorId::random() {
    static thread_local std::mt19937_64 generator{std::random_device{}()};
    ActorId actor;
    actor.bytes.resize(16);
    for (size_t i = 0; i < 16; i += 8) {
        uint64_t v = generator();
        for (size_t k = 0; k < 8; ++k) actor.bytes[i + k] = static_cast<uint8_t>(v >> (8 * k));
    }
    return actor;
}

std::optional<ActorId> ActorId::from_hex(std::string_view hex) {
    auto bytes = parse_hex(hex);
    if (!bytes) return std::nullopt;
    return ActorId{std::move(*bytes)};
}

// memcmp compares the common prefix as unsigned bytes. The zero-length case skips memcmp because
// an empty vector's data pointer may be null. On a tie the shorter id sorts first, so 01 comes
// before 0102.
std::strong_ordering ActorId::operator<=>(const ActorId& other) const {
    size_t common = std::min(bytes.size(), other.bytes.size());
    int c = common == 0 ? 0 : std::memcmp(bytes.data(), other.bytes.data(), common);
    if (c != 0) return c < 0 ? std::strong_ordering::less : std::strong_ordering::greater;
    return bytes.size() <=> other.bytes.size();
}

std::string ActorId::to_hex() const {
    return format_hex(bytes.data(), bytes.size());
}

// Requires exactly 64 hex digits, the 32 bytes of a hash.
std::optional<ChangeHash> ChangeHash::from_hex(std::string_view hex) {
    auto bytes = parse_hex(hex);
    if (!bytes || bytes->size() != 32) return std::nullopt;
    ChangeHash hash;
    std::copy(bytes->begin(), bytes->end(), hash.bytes.begin());
    return hash;
}

std::string ChangeHash::to_hex() const {
    return format_hex(bytes.data(), bytes.size());
}

std::string_view to_string(ObjType type) {
    switch (type) {
        case ObjType::Map:
            return "map";
        case ObjType::List:
            return "list";
        case ObjType::Text:
            return "text";
        case ObjType::Table:
            return "table";
    }
    // Reached only for values outside the four enumerators.
    return "map";
}

std::string to_debug_string(const ScalarValue& value) {
    struct Visitor {
        std::string operator()(std::monostate) const { return "null"; }
        std::string operator()(bool b) const { return b ? "true" : "false"; }
        std::string operator()(int64_t v) const { return std::to_string(v); }
        std::string operator()(uint64_t v) const { return std::to_string(v) + "u"; }
        // %.17g prints enough digits to round-trip any double, so 0.1 shows as
        // 0.10000000000000001.
        std::string operator()(double v) const {
            char buffer[64];
            std::snprintf(buffer, sizeof buffer, "%.17g", v);
            return buffer;
        }
        std::string operator()(const std::string& s) const { return "\"" + s + "\""; }
        std::string operator()(const Bytes& b) const {
            return "bytes(" + format_hex(b.data(), b.size()) + ")";
        }
        std::string operator()(Counter c) const { return "counter(" + std::to_string(c.value) + ")"; }
        std::string operator()(Timestamp t) const { return "timestamp(" + std::to_string(t.millis) + ")"; }
        std::string operator()(const UnknownValue& u) const {
            return "unknown" + std::to_string(u.type_code) + "(" +
                   format_hex(u.bytes.data(), u.bytes.size()) + ")";
        }
    };
    return std::visit(Visitor{}, value);
}

}  // namespace automerge

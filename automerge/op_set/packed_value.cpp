/*
 * Converts ScalarValue to PackedValue and back. Fixed-size values keep their integer or the
 * double's raw bits in bits. Strings, byte arrays and unknown-typed values append their bytes to
 * the arena string and keep its offset and length instead. The arena only grows, so offsets handed
 * out earlier stay valid, and unpack copies the bytes out again.
 */
#include "automerge/op_set/packed_value.hpp"

#include <cstring>

namespace automerge {

// The offset is the arena's size before the append: storing "hi" into an arena of 10 bytes gives
// bits 10 and length 2, and leaves 12 bytes.
PackedValue ValueArena::store(uint8_t code, std::string_view data) {
    PackedValue packed;
    packed.code = code;
    packed.length = static_cast<uint32_t>(data.size());
    packed.bits = m_bytes.size();
    m_bytes.append(data);
    return packed;
}

PackedValue ValueArena::pack(const ScalarValue& value) {
    PackedValue packed;
    // Cases are the variant's alternative indices, which do not follow the wire codes: the signed
    // integer is alternative 2 but code 4, the unsigned one alternative 3 but code 3.
    switch (value.index()) {
        case 0:
            packed.code = 0;
            break;
        case 1:
            packed.code = std::get<bool>(value) ? 2 : 1;
            break;
        case 2:
            packed.code = 4;
            packed.bits = static_cast<uint64_t>(std::get<int64_t>(value));
            break;
        case 3:
            packed.code = 3;
            packed.bits = std::get<uint64_t>(value);
            break;
        case 4: {
            packed.code = 5;
            double d = std::get<double>(value);
            // Copied bit for bit, so unpack restores exactly the same double.
            std::memcpy(&packed.bits, &d, 8);
            break;
        }
        case 5:
            return store(6, std::get<std::string>(value));
        case 6: {
            const auto& b = std::get<Bytes>(value);
            return store(7, std::string_view(reinterpret_cast<const char*>(b.data()), b.size()));
        }
        case 7:
            packed.code = 8;
            packed.bits = static_cast<uint64_t>(std::get<Counter>(value).value);
            break;
        case 8:
            packed.code = 9;
            packed.bits = static_cast<uint64_t>(std::get<Timestamp>(value).millis);
            break;
        case 9: {
            const auto& u = std::get<UnknownValue>(value);
            // Unknown values keep their own type code, so they are written back unchanged.
            return store(u.type_code,
                         std::string_view(reinterpret_cast<const char*>(u.bytes.data()), u.bytes.size()));
        }
    }
    return packed;
}

ScalarValue ValueArena::unpack(const PackedValue& value) const {
    switch (value.code) {
        case 0:
            return std::monostate{};
        case 1:
            return false;
        case 2:
            return true;
        case 3:
            return value.bits;
        case 4:
            return static_cast<int64_t>(value.bits);
        case 5: {
            double d;
            std::memcpy(&d, &value.bits, 8);
            return d;
        }
        case 6:
            return std::string(bytes(value));
        case 7: {
            auto b = bytes(value);
            return Bytes(b.begin(), b.end());
        }
        case 8:
            return Counter{static_cast<int64_t>(value.bits)};
        case 9:
            return Timestamp{static_cast<int64_t>(value.bits)};
        // Every code not listed above is read as an unknown value with arena bytes, as
        // has_arena_bytes treats codes above 9.
        default: {
            auto b = bytes(value);
            return UnknownValue{value.code, Bytes(b.begin(), b.end())};
        }
    }
}

}  // namespace automerge

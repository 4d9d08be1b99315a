/*
 * Decodes and encodes a strict subset of CBOR as CborValue trees. decode_cbor checks the total
 * size first. A Decoder then walks the input once with a single position, counting every item
 * against max_items and every array or map level against max_depth. It refuses tags, indefinite
 * lengths, non-text map keys, duplicate keys and invalid UTF-8, and one top-level item must use
 * all the bytes. encode_cbor writes each length in its shortest form, keeps map order, and writes
 * every float as eight bytes, so a smaller float that was read comes back out wider.
 */
#include "platform/sync/cbor.hpp"

#include <bit>
#include <cmath>
#include <cstring>

namespace orvu::sync {

namespace {

enum Major : uint8_t {
    unsigned_int = 0,
    negative_int = 1,
    byte_string = 2,
    text_string = 3,
    array = 4,
    map = 5,
    tag = 6,
    simple = 7
};

// Strict UTF-8. Overlong forms are refused (C0 80 decodes to 0, which is below the two-byte
// minimum 0x80), as are surrogates D800–DFFF, values above 10FFFF and sequences cut off by the
// end.
bool valid_utf8(std::string_view s) {
    size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<uint8_t>(s[i]);
        size_t extra;
        uint32_t cp;
        if (c < 0x80) {
            ++i;
            continue;
        } else if ((c & 0xe0) == 0xc0) {
            extra = 1;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            extra = 2;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            extra = 3;
            cp = c & 0x07;
        } else {
            return false;
        }
        // The last continuation byte at i + extra must be inside the string, so a lead byte
        // needing more bytes than remain fails.
        if (i + extra >= s.size()) return false;
        for (size_t k = 1; k <= extra; ++k) {
            const auto cc = static_cast<uint8_t>(s[i + k]);
            if ((cc & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (cc & 0x3f);
        }
        const uint32_t min[] = {0, 0x80, 0x800, 0x10000};
        if (cp < min[extra] || cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff)) return false;
        i += extra + 1;
    }
    return true;
}

// A subnormal is mantissa·2^-24. A normal value adds the hidden bit: 0x3C00 has exponent 15 and
// mantissa 0, giving 1024·2^-10 = 1.0. Exponent 31 means infinity or NaN.
double half_to_double(uint16_t half) {
    const int exponent = (half >> 10) & 0x1f;
    const int mantissa = half & 0x3ff;
    double value;
    if (exponent == 0)
        value = std::ldexp(mantissa, -24);
    else if (exponent != 31)
        value = std::ldexp(mantissa + 1024, exponent - 25);
    else
        value = mantissa == 0 ? INFINITY : NAN;
    return (half & 0x8000) ? -value : value;
}

// Keeps a reference to the limits, so the CborLimits passed in must outlive it. m_position and
// m_items carry across the recursive item calls.
class Decoder {
  public:
    Decoder(std::span<const uint8_t> bytes, const CborLimits& limits) : m_bytes(bytes), m_limits(limits) {}

    Result<CborValue> item(size_t depth) {
        // Counts every item, map keys and nested items included, before reading it.
        if (++m_items > m_limits.max_items) return fail("too many items");
        if (m_position >= m_bytes.size()) return fail("truncated");
        const uint8_t initial = m_bytes[m_position++];
        // The top three bits give the major type and the low five bits the additional info.
        const auto major = static_cast<Major>(initial >> 5);
        const uint8_t info = initial & 0x1f;
        CborValue out;
        // Simple values read their own argument, because info 25 to 27 there means a float width,
        // not a length.
        if (major == simple) return simple_value(info);
        if (major == tag) return fail("tags are not accepted");
        if (info == 31) return fail("indefinite lengths are not accepted");
        uint64_t argument = TRY(read_argument(info));
        switch (major) {
            case unsigned_int:
                return CborValue::of_unsigned(argument);
            case negative_int:
                out.kind = CborValue::Kind::Negative;
                // CBOR writes a negative integer as -1 - n. The raw n is kept, so 0x20 means -1
                // and is held as 0.
                out.number = argument;
                return out;
            case byte_string:
            case text_string: {
                // Compared with the bytes left before anything is copied, so no length can read
                // past the end.
                if (argument > remaining()) return fail("a string runs past the end");
                const uint8_t* start = m_bytes.data() + m_position;
                m_position += argument;
                if (major == byte_string) return CborValue::of_bytes(Bytes(start, start + argument));
                std::string text(reinterpret_cast<const char*>(start), argument);
                if (!valid_utf8(text)) return fail("text is not valid UTF-8");
                return CborValue::of_text(std::move(text));
            }
            case array: {
                if (depth >= m_limits.max_depth) return fail("nested too deeply");
                // Every item takes at least a byte: a count the input cannot hold is refused
                // before anything is reserved for it.
                if (argument > remaining()) return fail("an array runs past the end");
                out.kind = CborValue::Kind::Array;
                out.items.reserve(argument);
                for (uint64_t i = 0; i < argument; ++i) out.items.push_back(TRY(item(depth + 1)));
                return out;
            }
            case map: {
                if (depth >= m_limits.max_depth) return fail("nested too deeply");
                // Each pair takes at least two bytes, one for the key and one for the value.
                if (argument > remaining() / 2) return fail("a map runs past the end");
                out.kind = CborValue::Kind::Map;
                out.map.reserve(argument);
                for (uint64_t i = 0; i < argument; ++i) {
                    CborValue key = TRY(item(depth + 1));
                    if (key.kind != CborValue::Kind::Text) return fail("a map key is not text");
                    // Each new key is compared with all earlier ones; entries stay in the order
                    // written.
                    for (const auto& entry : out.map)
                        if (entry.first == key.text) return fail("duplicate map key \"" + key.text + "\"");
                    CborValue value = TRY(item(depth + 1));
                    out.map.emplace_back(std::move(key.text), std::move(value));
                }
                return out;
            }
            default:
                return fail("unknown major type");
        }
    }

    [[nodiscard]] size_t remaining() const { return m_bytes.size() - m_position; }

  private:
    Result<uint64_t> read_argument(uint8_t info) {
        // Info 24 to 27 means 1, 2, 4 or 8 big-endian bytes follow, and 28 to 30 are reserved.
        // Example: 0x19 0x01 0xF4 is major 0, info 25, two bytes, value 500.
        if (info < 24) return uint64_t{info};
        if (info > 27) return fail("reserved length encoding");
        const size_t size = size_t{1} << (info - 24);
        if (size > remaining()) return fail("truncated");
        uint64_t value = 0;
        for (size_t i = 0; i < size; ++i) value = (value << 8) | m_bytes[m_position++];
        return value;
    }

    Result<CborValue> simple_value(uint8_t info) {
        CborValue out;
        switch (info) {
            case 20:
            case 21:
                // 20 is false and 21 is true. The one-byte simple form (24) and every other code
                // fall to the default and fail.
                return CborValue::of_bool(info == 21);
            case 22:
                out.kind = CborValue::Kind::Null;
                return out;
            case 23:
                out.kind = CborValue::Kind::Undefined;
                return out;
            case 25:
            case 26:
            case 27: {
                uint64_t bits = TRY(read_argument(info));
                out.kind = CborValue::Kind::Float;
                if (info == 25) {
                    out.real = half_to_double(static_cast<uint16_t>(bits));
                } else if (info == 26) {
                    out.real = std::bit_cast<float>(static_cast<uint32_t>(bits));
                } else {
                    out.real = std::bit_cast<double>(bits);
                }
                return out;
            }
            default:
                return fail("unsupported simple value");
        }
    }

    Error fail(const std::string& what) const {
        // The position reported is just past the bytes already consumed.
        return Error::from("CBOR: " + what + " (at byte " + std::to_string(m_position) + ")");
    }

    std::span<const uint8_t> m_bytes;
    const CborLimits& m_limits;
    size_t m_position = 0;
    size_t m_items = 0;
};

void write_header(Bytes& out, Major major, uint64_t argument) {
    const auto m = static_cast<uint8_t>(major << 5);
    if (argument < 24) {
        out.push_back(static_cast<uint8_t>(m | argument));
        return;
    }
    int size = argument <= 0xff ? 1 : argument <= 0xffff ? 2 : argument <= 0xffffffff ? 4 : 8;
    // countr_zero maps sizes 1, 2, 4 and 8 to 0 to 3, so the info is 24 to 27. Thus 500 needs two
    // bytes and is written as m|25, 0x01, 0xF4.
    out.push_back(static_cast<uint8_t>(m | (24 + std::countr_zero(static_cast<unsigned>(size)))));
    for (int i = size - 1; i >= 0; --i) out.push_back(static_cast<uint8_t>(argument >> (8 * i)));
}

void encode_into(Bytes& out, const CborValue& value) {
    using Kind = CborValue::Kind;
    switch (value.kind) {
        case Kind::Unsigned:
            write_header(out, unsigned_int, value.number);
            break;
        case Kind::Negative:
            write_header(out, negative_int, value.number);
            break;
        case Kind::Bytes:
            write_header(out, byte_string, value.bytes.size());
            out.insert(out.end(), value.bytes.begin(), value.bytes.end());
            break;
        case Kind::Text:
            write_header(out, text_string, value.text.size());
            out.insert(out.end(), value.text.begin(), value.text.end());
            break;
        case Kind::Array:
            write_header(out, array, value.items.size());
            for (const CborValue& item : value.items) encode_into(out, item);
            break;
        case Kind::Map:
            write_header(out, map, value.map.size());
            // Map keys are always text, so each is written with a text header directly.
            for (const auto& [key, item] : value.map) {
                write_header(out, text_string, key.size());
                out.insert(out.end(), key.begin(), key.end());
                encode_into(out, item);
            }
            break;
        case Kind::Bool:
            out.push_back(value.truth ? 0xf5 : 0xf4);
            break;
        case Kind::Null:
            out.push_back(0xf6);
            break;
        case Kind::Undefined:
            out.push_back(0xf7);
            break;
        case Kind::Float: {
            // 0xfb is major 7 with info 27: a double in big-endian order.
            out.push_back(0xfb);
            const auto bits = std::bit_cast<uint64_t>(value.real);
            for (int i = 7; i >= 0; --i) out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
            break;
        }
    }
}

}  // namespace

// A linear search in insertion order. It returns nullptr for a non-map or a missing key.
const CborValue* CborValue::find(std::string_view key) const {
    if (kind != Kind::Map) return nullptr;
    for (const auto& entry : map)
        if (entry.first == key) return &entry.second;
    return nullptr;
}

Result<CborValue> decode_cbor(std::span<const uint8_t> bytes, const CborLimits& limits) {
    // Checked before any decoding starts.
    if (bytes.size() > limits.max_bytes) return Error::from("CBOR: larger than allowed");
    Decoder decoder(bytes, limits);
    CborValue value = TRY(decoder.item(0));
    // Trailing bytes after one complete item are an error.
    if (decoder.remaining() != 0) return Error::from("CBOR: bytes after the item");
    return value;
}

Bytes encode_cbor(const CborValue& value) {
    Bytes out;
    encode_into(out, value);
    return out;
}

}  // namespace orvu::sync

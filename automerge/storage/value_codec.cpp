/*
 * Converts scalar values to and from a metadata word and raw bytes, with the raw byte length
 * shifted left four bits and the type code in the low four. encode_value appends a value's bytes
 * to a shared buffer and returns its metadata. decode_value rebuilds the value from the metadata
 * and its raw slice. is_valid_value runs the same checks without building the value.
 */
#include "automerge/storage/value_codec.hpp"

#include <cstring>

namespace automerge {

namespace {

// A 3-byte string gets (3 << 4) | 6 = 54.
uint64_t meta(size_t length, uint8_t code) {
    return (static_cast<uint64_t>(length) << 4) | code;
}

}  // namespace

// Switches on the variant index, so the case numbers must follow ScalarValue's alternatives. Null
// and booleans write no bytes and live in the code alone, with length 0: 0 is null, 1 is false and
// 2 is true.
uint64_t encode_value(const ScalarValue& value, Bytes& raw) {
    size_t before = raw.size();
    switch (value.index()) {
        case 0:
            return 0;
        case 1:
            return std::get<bool>(value) ? 2 : 1;
        case 2:
            // The length is measured from `before` because raw may already hold other values. The
            // sLEB of 300 is two bytes, giving (2 << 4) | 4 = 36.
            write_sleb(raw, std::get<int64_t>(value));
            return meta(raw.size() - before, 4);
        case 3:
            write_uleb(raw, std::get<uint64_t>(value));
            return meta(raw.size() - before, 3);
        case 4: {
            double d = std::get<double>(value);
            uint8_t bytes[8];
            std::memcpy(bytes, &d, 8);  // the format is little-endian, as is every target we build for
            raw.insert(raw.end(), bytes, bytes + 8);
            return meta(8, 5);
        }
        case 5: {
            const auto& s = std::get<std::string>(value);
            raw.insert(raw.end(), s.begin(), s.end());
            return meta(s.size(), 6);
        }
        case 6: {
            const auto& b = std::get<Bytes>(value);
            raw.insert(raw.end(), b.begin(), b.end());
            return meta(b.size(), 7);
        }
        case 7:
            write_sleb(raw, std::get<Counter>(value).value);
            return meta(raw.size() - before, 8);
        case 8:
            write_sleb(raw, std::get<Timestamp>(value).millis);
            return meta(raw.size() - before, 9);
        // Unknown values keep their own type code and bytes, so they are written back unchanged.
        case 9: {
            const auto& u = std::get<UnknownValue>(value);
            raw.insert(raw.end(), u.bytes.begin(), u.bytes.end());
            return meta(u.bytes.size(), u.type_code);
        }
    }
    // Reached only for an index no case names, which encodes as null with no bytes.
    return 0;
}

namespace {

// Reads one number with the given reader method and rejects trailing bytes, so the raw slice must
// be exactly that number's length.
template <class T>
DecodeResult<T> read_whole(std::span<const uint8_t> raw, DecodeResult<T> (ByteReader::*read)()) {
    ByteReader reader(raw);
    T value = TRY((reader.*read)());
    if (!reader.at_end()) return DecodeError::BadData;
    return value;
}

}  // namespace

DecodeResult<ScalarValue> decode_value(uint64_t metadata, std::span<const uint8_t> raw) {
    // Only the low four bits choose the type. The length bits are not compared with raw.size().
    uint8_t code = metadata & 15;
    switch (code) {
        case 0:
        case 1:
        case 2:
            // Null and booleans must carry no bytes.
            if (!raw.empty()) return DecodeError::BadData;
            if (code == 0) return ScalarValue(std::monostate{});
            return ScalarValue(code == 2);
        case 3:
            return ScalarValue(TRY(read_whole<uint64_t>(raw, &ByteReader::read_uleb)));
        case 4:
            return ScalarValue(TRY(read_whole<int64_t>(raw, &ByteReader::read_sleb)));
        case 5: {
            if (raw.size() != 8) return DecodeError::BadData;
            double d;
            std::memcpy(&d, raw.data(), 8);
            return ScalarValue(d);
        }
        case 6: {
            // Strings must be valid UTF-8, while byte arrays (code 7) accept any bytes.
            std::string_view text(reinterpret_cast<const char*>(raw.data()), raw.size());
            if (!is_valid_utf8(text)) return DecodeError::BadData;
            return ScalarValue(std::string(text));
        }
        case 7:
            return ScalarValue(Bytes(raw.begin(), raw.end()));
        case 8:
            return ScalarValue(Counter{TRY(read_whole<int64_t>(raw, &ByteReader::read_sleb))});
        case 9:
            return ScalarValue(Timestamp{TRY(read_whole<int64_t>(raw, &ByteReader::read_sleb))});
        // Codes 10 to 15 become UnknownValue, which keeps the code so encode_value can write it
        // back.
        default:
            return ScalarValue(UnknownValue{code, Bytes(raw.begin(), raw.end())});
    }
}

// Follows decode_value case by case, so the two must change together. Codes 7 and 10 to 15 are
// accepted whatever their bytes.
bool is_valid_value(uint64_t metadata, std::span<const uint8_t> raw) {
    switch (metadata & 15) {
        case 0:
        case 1:
        case 2:
            return raw.empty();
        case 3:
            return read_whole<uint64_t>(raw, &ByteReader::read_uleb).has_value();
        case 4:
        case 8:
        case 9:
            return read_whole<int64_t>(raw, &ByteReader::read_sleb).has_value();
        case 5:
            return raw.size() == 8;
        case 6:
            return is_valid_utf8(std::string_view(reinterpret_cast<const char*>(raw.data()), raw.size()));
        default:
            return true;
    }
}

}  // namespace automerge

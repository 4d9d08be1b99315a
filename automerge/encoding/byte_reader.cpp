/*
 * Reads and writes the primitive values of the binary format: single bytes, LEB128 integers, raw
 * byte slices and length-prefixed strings. ByteReader moves a position over a borrowed span, and
 * each read checks what remains before consuming, returning a DecodeError rather than passing the
 * end. Decoding rejects LEB128 values that are not in their shortest form or do not fit 64 bits.
 * Encoding always produces the shortest form, and uleb_size and sleb_size count the same bytes
 * without writing them.
 */
#include "automerge/encoding/byte_reader.hpp"

namespace automerge {

const char* describe(DecodeError error) {
    switch (error) {
        case DecodeError::Incomplete:
            return "not enough data";
        case DecodeError::Overlong:
            return "leb128 was improperly encoded";
        case DecodeError::Overflow:
            return "value out of range";
        case DecodeError::BadData:
            return "malformed data";
    }
    // Reached only for a value outside the listed enumerators.
    return "malformed data";
}

DecodeResult<uint8_t> ByteReader::read_byte() {
    if (at_end()) return DecodeError::Incomplete;
    return m_bytes[m_position++];
}

DecodeResult<uint64_t> ByteReader::read_uleb_long() {
    uint64_t result = 0;
    unsigned shift = 0;
    size_t start = m_position;
    for (;;) {
        if (at_end()) return DecodeError::Incomplete;
        uint8_t byte = m_bytes[m_position++];
        uint64_t low = byte & 0x7f;
        // At shift 63 only bit 63 is left, so the byte may carry 0 or 1. A tenth byte of 0x02
        // would set bit 64.
        if (shift == 63 && low > 1) return DecodeError::Overflow;
        // An eleventh byte is always out of range.
        if (shift > 63) return DecodeError::Overflow;
        result |= low << shift;
        shift += 7;
        if (!(byte & 0x80)) {
            // A final zero byte after continuation bytes adds no bits, so a shorter form existed.
            // For example, 0x80 0x00 decodes to 0, which 0x00 alone encodes. A lone 0x00 is still
            // accepted.
            if (m_position - start > 1 && byte == 0) return DecodeError::Overlong;
            return result;
        }
    }
}

DecodeResult<int64_t> ByteReader::read_sleb_long() {
    uint64_t result = 0;
    unsigned shift = 0;
    size_t start = m_position;
    for (;;) {
        if (at_end()) return DecodeError::Incomplete;
        uint8_t byte = m_bytes[m_position++];
        uint64_t low = byte & 0x7f;
        if (shift > 63) return DecodeError::Overflow;
        if (shift == 63) {
            // Only the sign may remain: 0x00 for positive, 0x7f for negative.
            if (low != 0 && low != 0x7f) return DecodeError::Overflow;
        }
        result |= low << shift;
        shift += 7;
        if (!(byte & 0x80)) {
            // Bit 6 of the last byte is the sign, and ones fill every bit above it. At shift 70
            // all 64 bits are already set, and the shift test also avoids an undefined shift.
            if (shift < 64 && (byte & 0x40)) result |= ~uint64_t(0) << shift;
            // A last byte that only repeats the previous byte's sign adds nothing. For example,
            // 0xc0 0x7f decodes to -64, which 0x40 alone encodes, so it is Overlong.
            if (m_position - start > 1) {
                uint8_t previous = m_bytes[m_position - 2];
                if ((byte == 0x00 && !(previous & 0x40)) || (byte == 0x7f && (previous & 0x40)))
                    return DecodeError::Overlong;
            }
            return static_cast<int64_t>(result);
        }
    }
}

DecodeResult<uint32_t> ByteReader::read_uleb32() {
    uint64_t value = TRY(read_uleb());
    // A well-formed uLEB that exceeds 32 bits is Overflow, not Overlong.
    if (value > UINT32_MAX) return DecodeError::Overflow;
    return static_cast<uint32_t>(value);
}

DecodeResult<std::span<const uint8_t>> ByteReader::read_bytes(size_t count) {
    if (count > remaining()) return DecodeError::Incomplete;
    auto out = m_bytes.subspan(m_position, count);
    m_position += count;
    return out;
}

DecodeResult<std::span<const uint8_t>> ByteReader::read_prefixed_bytes() {
    uint64_t length = TRY(read_uleb());
    // The 64-bit length is compared before it is narrowed to size_t, so a huge length cannot wrap
    // into a small one.
    if (length > remaining()) return DecodeError::Incomplete;
    return read_bytes(static_cast<size_t>(length));
}

DecodeResult<std::string_view> ByteReader::read_prefixed_string() {
    auto bytes = TRY(read_prefixed_bytes());
    // The view points into the reader's input and lives only as long as that input.
    std::string_view text(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    if (!is_valid_utf8(text)) return DecodeError::BadData;
    return text;
}

uint8_t* put_uleb(uint8_t* out, uint64_t value) {
    do {
        // Seven bits are written per byte, lowest first, with the high bit set while more follow.
        // For example, 300 becomes 0xac 0x02. The do-while writes one byte for 0.
        uint8_t byte = value & 0x7f;
        value >>= 7;
        if (value != 0) byte |= 0x80;
        *out++ = byte;
    } while (value != 0);
    return out;
}

uint8_t* put_sleb(uint8_t* out, int64_t value) {
    for (;;) {
        uint8_t byte = value & 0x7f;
        value >>= 7;  // arithmetic shift
        // The loop stops once the remaining value is only sign bits and bit 6 of this byte agrees
        // with that sign. For example, 64 leaves 0 but sets bit 6, so it becomes 0xc0 0x00.
        const bool done = (value == 0 && !(byte & 0x40)) || (value == -1 && (byte & 0x40));
        *out++ = done ? byte : byte | 0x80;
        if (done) return out;
    }
}

void write_uleb_long(Bytes& out, uint64_t value) {
    // Ten bytes of seven bits each cover all 64 bits.
    uint8_t bytes[10];
    out.insert(out.end(), bytes, put_uleb(bytes, value));
}

void write_sleb_long(Bytes& out, int64_t value) {
    uint8_t bytes[10];
    out.insert(out.end(), bytes, put_sleb(bytes, value));
}

size_t uleb_size(uint64_t value) {
    size_t n = 1;
    while (value >= 0x80) {
        value >>= 7;
        ++n;
    }
    return n;
}

size_t sleb_size(int64_t value) {
    size_t n = 0;
    for (;;) {
        uint8_t byte = value & 0x7f;
        value >>= 7;
        ++n;
        // This is the same stop test as put_sleb, so the count always matches the bytes written.
        if ((value == 0 && !(byte & 0x40)) || (value == -1 && (byte & 0x40))) return n;
    }
}

void write_prefixed(Bytes& out, std::span<const uint8_t> bytes) {
    write_uleb(out, bytes.size());
    out.insert(out.end(), bytes.begin(), bytes.end());
}

void write_prefixed(Bytes& out, std::string_view text) {
    write_uleb(out, text.size());
    out.insert(out.end(), text.begin(), text.end());
}

bool is_valid_utf8(std::string_view text) {
    const auto* s = reinterpret_cast<const unsigned char*>(text.data());
    size_t n = text.size(), i = 0;
    while (i < n) {
        unsigned char c = s[i];
        if (c < 0x80) {
            ++i;
            continue;
        }
        size_t len;
        uint32_t cp;
        if ((c & 0xe0) == 0xc0) {
            len = 2;
            cp = c & 0x1f;
        } else if ((c & 0xf0) == 0xe0) {
            len = 3;
            cp = c & 0x0f;
        } else if ((c & 0xf8) == 0xf0) {
            len = 4;
            cp = c & 0x07;
        } else {
            return false;
        }
        // A sequence cut short by the end of the text is invalid.
        if (i + len > n) return false;
        for (size_t k = 1; k < len; ++k) {
            if ((s[i + k] & 0xc0) != 0x80) return false;
            cp = (cp << 6) | (s[i + k] & 0x3f);
        }
        // Rejects overlong forms, values beyond U+10FFFF and surrogates. For example, 0xc0 0x80
        // gives 0 in two bytes and is refused.
        if ((len == 2 && cp < 0x80) || (len == 3 && cp < 0x800) || (len == 4 && cp < 0x10000) ||
            cp > 0x10ffff || (cp >= 0xd800 && cp <= 0xdfff))
            return false;
        i += len;
    }
    return true;
}

}  // namespace automerge

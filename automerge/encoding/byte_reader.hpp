#pragma once

// The cursor every decoder reads through: a borrowed span and a position. Reads return
// Result and never pass the end; LEB128 reads accept only the shortest encoding, as the
// official library does.

#include "automerge/encoding/forward.hpp"
#include "base/result.hpp"

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace automerge {

enum class DecodeError : uint8_t {
    Incomplete,  // the input ended inside a value
    Overlong,    // a LEB128 value was not in its shortest form
    Overflow,    // a value does not fit the type it is read into
    BadData,     // a structurally impossible value (bad length, bad run, bad UTF-8 …)
};

const char* describe(DecodeError error);

template <class T>
using DecodeResult = orvu::Result<T, DecodeError>;

class ByteReader {
  public:
    ByteReader() = default;
    explicit ByteReader(std::span<const uint8_t> bytes) : m_bytes(bytes) {}

    [[nodiscard]] bool at_end() const { return m_position >= m_bytes.size(); }
    [[nodiscard]] size_t position() const { return m_position; }
    [[nodiscard]] size_t remaining() const { return m_bytes.size() - m_position; }
    [[nodiscard]] std::span<const uint8_t> rest() const { return m_bytes.subspan(m_position); }

    DecodeResult<uint8_t> read_byte();
    // Most values read are below 64 (run lengths, deltas): one byte, inline.
    DecodeResult<uint64_t> read_uleb() {
        if (m_position < m_bytes.size() && m_bytes[m_position] < 0x80) return uint64_t{m_bytes[m_position++]};
        return read_uleb_long();
    }
    DecodeResult<int64_t> read_sleb() {
        if (m_position < m_bytes.size() && m_bytes[m_position] < 0x80) {
            const uint8_t byte = m_bytes[m_position++];
            return static_cast<int64_t>(byte & 0x40 ? int{byte} - 0x80 : int{byte});
        }
        return read_sleb_long();
    }
    DecodeResult<uint32_t> read_uleb32();
    // Exactly `count` bytes, borrowed from the input.
    DecodeResult<std::span<const uint8_t>> read_bytes(size_t count);
    // A uLEB length followed by that many bytes.
    DecodeResult<std::span<const uint8_t>> read_prefixed_bytes();
    // A uLEB length followed by that many bytes of valid UTF-8.
    DecodeResult<std::string_view> read_prefixed_string();

  private:
    DecodeResult<uint64_t> read_uleb_long();
    DecodeResult<int64_t> read_sleb_long();

    std::span<const uint8_t> m_bytes;
    size_t m_position = 0;
};

// Write a number's LEB128 bytes at `out`, which has room for ten, and return their end.
uint8_t* put_uleb(uint8_t* out, uint64_t value);
uint8_t* put_sleb(uint8_t* out, int64_t value);
void write_uleb_long(Bytes& out, uint64_t value);
void write_sleb_long(Bytes& out, int64_t value);
// Most values written are below 64 (column deltas and run lengths): one byte, inline.
inline void write_uleb(Bytes& out, uint64_t value) {
    if (value < 0x80)
        out.push_back(static_cast<uint8_t>(value));
    else
        write_uleb_long(out, value);
}
inline void write_sleb(Bytes& out, int64_t value) {
    if (value >= -64 && value < 64)
        out.push_back(static_cast<uint8_t>(value & 0x7f));
    else
        write_sleb_long(out, value);
}
size_t uleb_size(uint64_t value);
size_t sleb_size(int64_t value);
void write_prefixed(Bytes& out, std::span<const uint8_t> bytes);
void write_prefixed(Bytes& out, std::string_view text);

bool is_valid_utf8(std::string_view text);

}  // namespace automerge

#pragma once

// Column encodings of the binary format: run-length (RLE), delta, boolean, and the
// readers for each. The encoders follow the official library's run/literal decisions
// exactly, because change hashes are taken over these bytes:
//   * two or more equal consecutive values always form a run; a run of one is never written;
//   * other values gather in a literal; a value equal to the literal's last one pulls that
//     last one out into a new run;
//   * consecutive nulls form one null record; a column that is null throughout is empty.

#include "automerge/encoding/byte_reader.hpp"

#include <algorithm>
#include <optional>
#include <string_view>
#include <vector>

namespace automerge {

// A string column value that compares by its id in an intern table when both sides have
// one (so that runs of one key cost no string comparisons), and by its text otherwise.
struct InternedText {
    static constexpr uint32_t no_id = UINT32_MAX;
    std::string_view text;
    uint32_t id = no_id;

    InternedText() = default;
    explicit InternedText(std::string_view t, uint32_t i = no_id) : text(t), id(i) {}
    bool operator==(const InternedText& other) const {
        if (id != no_id && other.id != no_id) return id == other.id;
        return text == other.text;
    }
};

namespace detail {
// The most bytes a value takes, and writing it where there is room for that many.
inline size_t value_bound(uint64_t) {
    return 10;
}
inline size_t value_bound(int64_t) {
    return 10;
}
inline size_t value_bound(std::string_view v) {
    return 10 + v.size();
}
inline size_t value_bound(const InternedText& v) {
    return value_bound(v.text);
}
inline uint8_t* put_value(uint8_t* out, uint64_t v) {
    if (v < 0x80) {
        *out = static_cast<uint8_t>(v);
        return out + 1;
    }
    return put_uleb(out, v);
}
inline uint8_t* put_value(uint8_t* out, int64_t v) {
    if (v >= -64 && v < 64) {
        *out = static_cast<uint8_t>(v & 0x7f);
        return out + 1;
    }
    return put_sleb(out, v);
}
inline uint8_t* put_value(uint8_t* out, std::string_view v) {
    out = put_uleb(out, v.size());
    return std::copy(v.begin(), v.end(), out);
}
inline uint8_t* put_value(uint8_t* out, const InternedText& v) {
    return put_value(out, v.text);
}
inline void write_value(Bytes& out, const InternedText& v) {
    write_prefixed(out, v.text);
}
inline void write_value(Bytes& out, uint64_t v) {
    write_uleb(out, v);
}
inline void write_value(Bytes& out, int64_t v) {
    write_sleb(out, v);
}
inline void write_value(Bytes& out, std::string_view v) {
    write_prefixed(out, v);
}
inline DecodeResult<uint64_t> read_value(ByteReader& r, uint64_t*) {
    return r.read_uleb();
}
inline DecodeResult<int64_t> read_value(ByteReader& r, int64_t*) {
    return r.read_sleb();
}
inline DecodeResult<std::string_view> read_value(ByteReader& r, std::string_view*) {
    return r.read_prefixed_string();
}
}  // namespace detail

// T is uint64_t (uLEB values), int64_t (sLEB values) or std::string_view / InternedText
// (length-prefixed UTF-8; the viewed strings must outlive the encoder).
template <class T>
class RleEncoder {
  public:
    void append(const T& value) {
        switch (m_state) {
            case State::Empty:
                start_lone(value);
                break;
            case State::InitialNulls:
            case State::Nulls:
                flush();
                start_lone(value);
                break;
            case State::Lone:
                if (m_last == value) {
                    m_state = State::Run;
                    m_count = 2;
                } else {
                    m_literal_used = 0;
                    m_literal_count = 1;
                    add_to_literal(m_last);
                    m_last = value;
                    m_state = State::Literal;
                }
                break;
            case State::Run:
                if (m_last == value) {
                    ++m_count;
                } else {
                    flush();
                    start_lone(value);
                }
                break;
            case State::Literal:
                if (m_last == value) {
                    write_literal();
                    m_state = State::Run;
                    m_count = 2;
                } else {
                    ++m_literal_count;
                    add_to_literal(m_last);
                    m_last = value;
                }
                break;
        }
    }
    void append(const std::optional<T>& value) {
        if (value)
            append(*value);
        else
            append_null();
    }
    // The same as `count` appends of `value`.
    void append_run(const T& value, uint64_t count) {
        if (count == 0) return;
        append(value);
        if (count == 1) return;
        append(value);  // now a run of at least two
        m_count += count - 2;
    }
    // The same as `count` appends of null.
    void append_nulls(uint64_t count) {
        if (count == 0) return;
        append_null();
        m_count += count - 1;
    }
    void append_null() {
        switch (m_state) {
            case State::Empty:
                m_state = State::InitialNulls;
                m_count = 1;
                break;
            case State::InitialNulls:
            case State::Nulls:
                ++m_count;
                break;
            default:
                flush();
                m_state = State::Nulls;
                m_count = 1;
                break;
        }
    }
    // The encoded column; empty when nothing but nulls was appended.
    Bytes finish() {
        finish_view();
        return std::move(m_out);
    }
    // The same, viewed in place: valid until the next call; reset() before appending again.
    std::span<const uint8_t> finish_view() {
        if (m_state != State::InitialNulls) flush();
        m_state = State::Empty;
        return m_out;
    }
    // Back to empty, keeping the memory (for encoders reused across many small columns).
    void reset() {
        m_out.clear();
        m_state = State::Empty;
        m_count = 0;
        m_literal_used = 0;
        m_literal_count = 0;
    }

  private:
    enum class State : uint8_t { Empty, InitialNulls, Nulls, Lone, Run, Literal };

    void start_lone(const T& value) {
        m_last = value;
        m_state = State::Lone;
    }
    void write_literal() {
        write_sleb(m_out, -static_cast<int64_t>(m_literal_count));
        m_out.insert(m_out.end(), m_literal.begin(),
                     m_literal.begin() + static_cast<ptrdiff_t>(m_literal_used));
        m_literal_used = 0;
        m_literal_count = 0;
    }
    void flush() {
        // Most columns of a change are a few bytes: one small block instead of doubling
        // from one byte.
        if (m_state != State::Empty && m_out.capacity() == 0) m_out.reserve(16);
        switch (m_state) {
            case State::Empty:
                break;
            case State::InitialNulls:
            case State::Nulls:
                m_out.push_back(0);
                write_uleb(m_out, m_count);
                break;
            case State::Lone:
                m_out.push_back(0x7f);
                detail::write_value(m_out, m_last);
                break;
            case State::Run:
                write_sleb(m_out, static_cast<int64_t>(m_count));
                detail::write_value(m_out, m_last);
                break;
            case State::Literal:
                ++m_literal_count;
                add_to_literal(m_last);
                write_literal();
                break;
        }
        m_state = State::Empty;
    }

    Bytes m_out;
    State m_state = State::Empty;
    uint64_t m_count = 0;
    T m_last{};
    // Values are written into the literal in place, a byte at a time without a call:
    // columns of counters that rarely repeat are mostly literals.
    void add_to_literal(const T& value) {
        const size_t bound = detail::value_bound(value);
        if (m_literal.size() - m_literal_used < bound)
            m_literal.resize(std::max(2 * m_literal.size(), m_literal_used + bound + 64));
        m_literal_used = static_cast<size_t>(detail::put_value(m_literal.data() + m_literal_used, value) -
                                             m_literal.data());
    }

    Bytes m_literal;  // the literal's values before m_last, encoded: its first m_literal_used bytes
    size_t m_literal_used = 0;
    uint64_t m_literal_count = 0;
};

// Stores each value as the difference from the previous non-null value (starting at 0).
class DeltaEncoder {
  public:
    void append(int64_t value) {
        m_rle.append(static_cast<int64_t>(static_cast<uint64_t>(value) - static_cast<uint64_t>(m_absolute)));
        m_absolute = value;
    }
    void append(std::optional<int64_t> value) {
        if (value)
            append(*value);
        else
            m_rle.append_null();
    }
    void append_null() { m_rle.append_null(); }
    void append_nulls(uint64_t count) { m_rle.append_nulls(count); }
    // The same as appending at(0) .. at(count - 1), with runs of equal differences
    // found before they reach the run-length encoder.
    template <class At>
    void append_all(size_t count, At&& at) {
        uint64_t previous = static_cast<uint64_t>(m_absolute);
        for (size_t i = 0; i < count;) {
            uint64_t last = static_cast<uint64_t>(static_cast<int64_t>(at(i)));
            const uint64_t delta = last - previous;
            size_t j = i + 1;
            for (; j < count; ++j) {
                const uint64_t next = static_cast<uint64_t>(static_cast<int64_t>(at(j)));
                if (next - last != delta) break;
                last = next;
            }
            m_rle.append_run(static_cast<int64_t>(delta), j - i);
            previous = last;
            i = j;
        }
        m_absolute = static_cast<int64_t>(previous);
    }
    Bytes finish() { return m_rle.finish(); }
    std::span<const uint8_t> finish_view() { return m_rle.finish_view(); }
    void reset() {
        m_rle.reset();
        m_absolute = 0;
    }

  private:
    RleEncoder<int64_t> m_rle;
    int64_t m_absolute = 0;
};

// Alternating run lengths, starting with a run of false.
class BooleanEncoder {
  public:
    void append(bool value) {
        if (value) m_any_true = true;
        if (value == m_current) {
            ++m_count;
        } else {
            if (m_out.capacity() == 0) m_out.reserve(16);
            write_uleb(m_out, m_count);
            m_current = value;
            m_count = 1;
        }
    }
    // The same as `count` appends of `value`.
    void append_run(bool value, uint64_t count) {
        if (count == 0) return;
        append(value);
        m_count += count - 1;
    }
    [[nodiscard]] bool any_true() const { return m_any_true; }
    Bytes finish() {
        finish_view();
        return std::move(m_out);
    }
    std::span<const uint8_t> finish_view() {
        if (m_count > 0) write_uleb(m_out, m_count);
        m_count = 0;
        return m_out;
    }
    void reset() {
        m_out.clear();
        m_current = false;
        m_count = 0;
        m_any_true = false;
    }

  private:
    Bytes m_out;
    bool m_current = false;
    uint64_t m_count = 0;
    bool m_any_true = false;
};

// The same as appending at(0) .. at(count - 1) to an RLE or boolean encoder, with runs of
// equal values found before they reach it.
template <class Encoder, class At>
void append_all(Encoder& encoder, size_t count, At&& at) {
    for (size_t i = 0; i < count;) {
        const auto value = at(i);
        size_t j = i + 1;
        while (j < count && at(j) == value) ++j;
        encoder.append_run(value, j - i);
        i = j;
    }
}

// Reads an RLE column value by value. An exhausted column reads as nulls, which is how
// the format treats missing columns.
template <class T>
class RleDecoder {
  public:
    RleDecoder() = default;
    explicit RleDecoder(std::span<const uint8_t> bytes) : m_reader(bytes) {}

    [[nodiscard]] bool done() const { return m_remaining == 0 && m_reader.at_end(); }

    DecodeResult<std::optional<T>> next() {
        if (m_remaining == 0) {
            if (m_reader.at_end()) return std::optional<T>{};
            TRY(start_record());
        }
        --m_remaining;
        switch (m_kind) {
            case Kind::Run:
                return std::optional<T>(m_value);
            case Kind::Literal: {
                T value = TRY(detail::read_value(m_reader, static_cast<T*>(nullptr)));
                return std::optional<T>(value);
            }
            case Kind::Null:
                return std::optional<T>{};
        }
        return std::optional<T>{};
    }

    // The next `count` values at once, as next() would give them: values[i] where
    // present[i], null elsewhere.
    DecodeResult<void> next_n(size_t count, T* values, bool* present) {
        for (size_t i = 0; i < count;) {
            if (m_remaining == 0) {
                if (m_reader.at_end()) {
                    std::fill(present + i, present + count, false);
                    return {};
                }
                TRY(start_record());
            }
            const size_t n = static_cast<size_t>(std::min<uint64_t>(m_remaining, count - i));
            switch (m_kind) {
                case Kind::Run:
                    std::fill(values + i, values + i + n, m_value);
                    std::fill(present + i, present + i + n, true);
                    break;
                case Kind::Literal:
                    for (size_t k = i; k < i + n; ++k) {
                        values[k] = TRY(detail::read_value(m_reader, static_cast<T*>(nullptr)));
                        present[k] = true;
                    }
                    break;
                case Kind::Null:
                    std::fill(present + i, present + i + n, false);
                    break;
            }
            m_remaining -= n;
            i += n;
        }
        return {};
    }

  private:
    enum class Kind : uint8_t { Run, Literal, Null };

    DecodeResult<void> start_record() {
        int64_t count = TRY(m_reader.read_sleb());
        if (count > 0) {
            m_kind = Kind::Run;
            m_remaining = static_cast<uint64_t>(count);
            m_value = TRY(detail::read_value(m_reader, static_cast<T*>(nullptr)));
        } else if (count < 0) {
            m_kind = Kind::Literal;
            m_remaining = static_cast<uint64_t>(-(count + 1)) + 1;
        } else {
            m_kind = Kind::Null;
            m_remaining = TRY(m_reader.read_uleb());
            if (m_remaining == 0) return DecodeError::BadData;
        }
        return {};
    }

    ByteReader m_reader;
    uint64_t m_remaining = 0;
    Kind m_kind = Kind::Null;
    T m_value{};
};

class DeltaDecoder {
  public:
    DeltaDecoder() = default;
    explicit DeltaDecoder(std::span<const uint8_t> bytes) : m_rle(bytes) {}
    [[nodiscard]] bool done() const { return m_rle.done(); }
    DecodeResult<std::optional<int64_t>> next() {
        auto delta = TRY(m_rle.next());
        if (!delta) return std::optional<int64_t>{};
        m_absolute = static_cast<int64_t>(static_cast<uint64_t>(m_absolute) + static_cast<uint64_t>(*delta));
        return std::optional<int64_t>(m_absolute);
    }
    // The next `count` values at once, as next() would give them.
    DecodeResult<void> next_n(size_t count, int64_t* values, bool* present) {
        TRY(m_rle.next_n(count, values, present));
        for (size_t i = 0; i < count; ++i)
            if (present[i]) {
                m_absolute = static_cast<int64_t>(static_cast<uint64_t>(m_absolute) +
                                                  static_cast<uint64_t>(values[i]));
                values[i] = m_absolute;
            }
        return {};
    }

  private:
    RleDecoder<int64_t> m_rle;
    int64_t m_absolute = 0;
};

class BooleanDecoder {
  public:
    BooleanDecoder() = default;
    explicit BooleanDecoder(std::span<const uint8_t> bytes) : m_reader(bytes) {}
    [[nodiscard]] bool done() const { return m_remaining == 0 && m_reader.at_end(); }
    // An exhausted column reads as false.
    DecodeResult<bool> next() {
        while (m_remaining == 0) {
            if (m_reader.at_end()) return false;
            if (m_started) m_current = !m_current;
            m_started = true;
            m_remaining = TRY(m_reader.read_uleb());
        }
        --m_remaining;
        return m_current;
    }
    // The next `count` values at once, as next() would give them.
    DecodeResult<void> next_n(size_t count, bool* values) {
        for (size_t i = 0; i < count;) {
            while (m_remaining == 0) {
                if (m_reader.at_end()) {
                    std::fill(values + i, values + count, false);
                    return {};
                }
                if (m_started) m_current = !m_current;
                m_started = true;
                m_remaining = TRY(m_reader.read_uleb());
            }
            const size_t n = static_cast<size_t>(std::min<uint64_t>(m_remaining, count - i));
            std::fill(values + i, values + i + n, m_current);
            m_remaining -= n;
            i += n;
        }
        return {};
    }

  private:
    ByteReader m_reader;
    uint64_t m_remaining = 0;
    bool m_current = false;
    bool m_started = false;
};

}  // namespace automerge

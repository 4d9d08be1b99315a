/*
 * Converts payloads to frames of a 4-byte little-endian length plus bytes, and back. append_frame
 * checks a payload against FrameConfig, then writes prefix and payload. FrameReader::feed runs a
 * state machine over pieces of any size: it fills m_prefix to four bytes, decodes and checks the
 * length, then either hands the frame out of the input directly or gathers it in m_partial, and
 * resets after each frame. finish maps where the reader stopped to a clean end or a FrameError,
 * using classify_prefix_error and truncated. Once feed has failed, every later feed or finish
 * reports Reset.
 */
#include "wire-frame/frame.hpp"

#include <algorithm>

namespace wire_frame {

std::string_view describe(FrameError error) {
    switch (error) {
        case FrameError::TooLong:
            return "frame longer than the maximum";
        case FrameError::Empty:
            return "empty frame";
        case FrameError::TruncatedPrefix:
            return "stream ended inside a length prefix";
        case FrameError::TruncatedPayload:
            return "stream ended inside a frame";
        case FrameError::Reset:
            return "stream reset";
    }
    // Reached only for a value outside the named cases, such as one produced by a cast.
    return "frame error";
}

PrefixOutcome classify_prefix_error(ReadError error, std::size_t prefix_bytes_read) {
    // Zero prefix bytes means the stream stopped between frames, which is clean for EndOfStream
    // and ConnectionClosed but still an error for Reset.
    if (prefix_bytes_read == 0 && error != ReadError::Reset) return {true, FrameError::TruncatedPrefix};
    // Partway into a prefix, e.g. 2 bytes, EndOfStream gives TruncatedPrefix; Reset gives Reset
    // wherever it happens.
    return {false, error == ReadError::Reset ? FrameError::Reset : FrameError::TruncatedPrefix};
}

FrameError truncated(ReadError error) {
    return error == ReadError::Reset ? FrameError::Reset : FrameError::TruncatedPayload;
}

orvu::Result<void, FrameError> append_frame(std::vector<std::uint8_t>& out,
                                            std::span<const std::uint8_t> payload,
                                            const FrameConfig& config) {
    // Both checks run before anything is appended, so a refused payload leaves out untouched.
    if (payload.size() > config.max_frame_length) return FrameError::TooLong;
    if (payload.empty() && !config.allow_empty) return FrameError::Empty;
    auto length = static_cast<std::uint32_t>(payload.size());
    // Least significant byte first: a 258-byte payload gives 2, 1, 0, 0.
    std::uint8_t prefix[prefix_size] = {
        static_cast<std::uint8_t>(length), static_cast<std::uint8_t>(length >> 8),
        static_cast<std::uint8_t>(length >> 16), static_cast<std::uint8_t>(length >> 24)};
    out.reserve(out.size() + prefix_size + payload.size());
    out.insert(out.end(), prefix, prefix + prefix_size);
    out.insert(out.end(), payload.begin(), payload.end());
    return {};
}

orvu::Result<std::size_t, FrameError> FrameReader::feed(std::span<const std::uint8_t> bytes,
                                                        const OnFrame& on_frame) {
    if (m_failed) return FrameError::Reset;
    std::size_t at = 0;
    // The second condition delivers a zero-length frame whose prefix ends exactly at the end of
    // bytes in this call, instead of waiting for another feed.
    while (at < bytes.size() || (m_in_payload && m_length == 0)) {
        if (!m_in_payload) {
            // Takes only what the prefix still lacks; m_prefix_fill persists across feeds, so a
            // prefix split 1+3 over two calls still assembles.
            std::size_t take = std::min(prefix_size - m_prefix_fill, bytes.size() - at);
            std::copy_n(bytes.data() + at, take, m_prefix + m_prefix_fill);
            m_prefix_fill += take;
            at += take;
            if (m_prefix_fill < prefix_size) break;
            m_length =
                static_cast<std::uint32_t>(m_prefix[0]) | static_cast<std::uint32_t>(m_prefix[1]) << 8 |
                static_cast<std::uint32_t>(m_prefix[2]) << 16 | static_cast<std::uint32_t>(m_prefix[3]) << 24;
            // The length is checked before any payload byte is stored, so an oversized
            // announcement never allocates; m_failed blocks later calls.
            if (m_length > m_config.max_frame_length) {
                m_failed = true;
                return FrameError::TooLong;
            }
            if (m_length == 0 && !m_config.allow_empty) {
                m_failed = true;
                return FrameError::Empty;
            }
            m_in_payload = true;
        }
        std::size_t available = bytes.size() - at;
        std::span<const std::uint8_t> frame;
        std::size_t used = 0;
        // Zero-copy path, used only when nothing is buffered and the whole payload is in this
        // piece; at advances past it only after the callback.
        if (m_partial.empty() && available >= m_length) {
            frame = bytes.subspan(at, m_length);
            used = m_length;
        } else {
            // m_partial grows by at most what arrived, e.g. 10 bytes of a 2,097,431-byte frame
            // hold 10 bytes.
            std::size_t take = std::min<std::size_t>(m_length - m_partial.size(), available);
            m_partial.insert(m_partial.end(), bytes.data() + at, bytes.data() + at + take);
            at += take;
            if (m_partial.size() < m_length) break;
            frame = m_partial;
        }
        bool go_on = on_frame(frame);
        at += used;
        m_partial.clear();
        // Capacity above 64 KiB is released so one large frame does not keep its memory; smaller
        // buffers are reused.
        if (m_partial.capacity() > 64 * 1024) m_partial.shrink_to_fit();
        m_prefix_fill = 0;
        m_in_payload = false;
        // State is reset before stopping, so the returned at is the first unread byte and the next
        // feed starts on a prefix.
        if (!go_on) break;
    }
    return at;
}

orvu::Result<void, FrameError> FrameReader::finish(ReadError why) const {
    if (m_failed) return FrameError::Reset;
    // In the payload means the prefix was complete, so a stop here is a payload truncation or a
    // reset.
    if (m_in_payload) return truncated(why);
    auto outcome = classify_prefix_error(why, m_prefix_fill);
    if (outcome.clean_end) return {};
    return outcome.error;
}

}  // namespace wire_frame

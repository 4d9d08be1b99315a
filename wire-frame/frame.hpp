#pragma once

// Length-prefixed framing: every frame is a 4-byte little-endian length followed by that many
// bytes. Writing refuses frames above the configured maximum; reading refuses them as soon as
// their prefix is known, before any of their bytes are stored.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "base/result.hpp"

namespace wire_frame {

inline constexpr std::size_t prefix_size = 4;

struct FrameConfig {
    std::uint32_t max_frame_length = 0;
    bool allow_empty = true;
};

enum class FrameError {
    TooLong,           // a length above the maximum, written or read
    Empty,             // an empty frame where the configuration forbids them
    TruncatedPrefix,   // the stream ended inside a length prefix
    TruncatedPayload,  // the stream ended inside a frame's bytes
    Reset,             // the stream or its connection failed
};

[[nodiscard]] std::string_view describe(FrameError error);

// Why a stream stopped giving bytes.
enum class ReadError {
    EndOfStream,       // the sender finished the stream
    ConnectionClosed,  // the connection was closed without an error
    Reset,             // the stream was reset or the connection failed
};

// What ending a stream with `prefix_bytes_read` bytes of a length prefix read means: a stream
// that ends between frames ends cleanly, anything else is an error.
struct PrefixOutcome {
    bool clean_end = false;
    FrameError error = FrameError::TruncatedPrefix;  // meaningful only when !clean_end
};
[[nodiscard]] PrefixOutcome classify_prefix_error(ReadError error, std::size_t prefix_bytes_read);

// The frame error for a stream that stopped inside a frame's bytes.
[[nodiscard]] FrameError truncated(ReadError error);

// Appends one frame (prefix and payload) to `out`. Nothing is appended on error.
orvu::Result<void, FrameError> append_frame(std::vector<std::uint8_t>& out,
                                            std::span<const std::uint8_t> payload, const FrameConfig& config);

// Incremental reader for bytes that arrive in pieces of any size. A frame that arrives whole
// in one piece is handed on without being copied; a partial frame is kept in a buffer that
// grows only as its bytes arrive, so a large announced length costs nothing until it is sent.
class FrameReader {
  public:
    explicit FrameReader(FrameConfig config) : m_config(config) {}

    // Called once per complete frame; the span is valid only during the call. Returning false
    // stops the reader: the rest of the bytes are kept and delivered by the next feed().
    using OnFrame = std::function<bool(std::span<const std::uint8_t>)>;

    // Feeds bytes; returns how many were consumed (all of them unless on_frame stopped the
    // reader), or the framing error. After an error the reader accepts nothing more.
    orvu::Result<std::size_t, FrameError> feed(std::span<const std::uint8_t> bytes, const OnFrame& on_frame);

    // The stream ended for `why`: a clean end between frames, otherwise the framing error.
    orvu::Result<void, FrameError> finish(ReadError why) const;

    // Bytes held for a frame not yet complete (prefix included).
    [[nodiscard]] std::size_t buffered_bytes() const { return m_prefix_fill + m_partial.size(); }
    [[nodiscard]] bool failed() const { return m_failed; }

  private:
    FrameConfig m_config;
    std::uint8_t m_prefix[prefix_size] = {};
    std::size_t m_prefix_fill = 0;
    bool m_in_payload = false;
    std::uint32_t m_length = 0;
    std::vector<std::uint8_t> m_partial;
    bool m_failed = false;
};

}  // namespace wire_frame

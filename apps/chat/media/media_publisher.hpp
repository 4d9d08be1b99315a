#pragma once

// Numbering and time-stamping of the packets this instance publishes, and the limits that stop
// a kind of media: the payload size limit and the end of the sequence space. One publisher per
// call; reset() runs whenever the instance is not in a call, so every call starts at sequence 0.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "apps/chat/media/media_transport.hpp"

namespace chat::media {

enum class PublishResult {
    Sent,               // numbered and handed to the transport (whatever the transport did with it)
    Oversized,          // payload above the limit: that kind was unpublished; stop its capture
    SequenceExhausted,  // no sequence numbers left: every kind was unpublished until reset()
};

struct PublishOutcome {
    PublishResult result = PublishResult::Sent;
    std::string notice;  // the media status notice to show; empty when sent
};

class MediaPublisher {
  public:
    // The timestamp of the packet that will carry `counter`: 20 ms a step for audio, 33 ms for
    // video, saturating instead of wrapping.
    [[nodiscard]] static std::uint64_t timestamp_for(MediaKind kind, std::uint64_t counter);

    // The notice for a payload above the limit, for example "Camera stopped: encoded frame
    // (3000000 bytes) exceeds Chat's 2097152 byte media limit".
    [[nodiscard]] static std::string oversized_notice(MediaKind kind, std::size_t payload_length);
    static constexpr std::string_view sequence_limit_notice =
        "Media stopped: stream sequence limit reached. Leave and rejoin to restart it.";

    PublishOutcome publish(MediaTransport& transport, std::string_view sender, MediaKind kind,
                           std::uint64_t timestamp_ms, std::vector<std::uint8_t> payload);

    // The sequence number the next packet gets.
    [[nodiscard]] std::uint64_t counter() const { return m_counter; }
    void reset() { m_counter = 0; }
    // For tests of the end of the sequence space.
    void set_counter(std::uint64_t counter) { m_counter = counter; }

  private:
    std::uint64_t m_counter = 0;
};

}  // namespace chat::media

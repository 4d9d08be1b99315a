#include "apps/chat/media/media_publisher.hpp"

#include <limits>

namespace chat::media {

// Maps a packet counter to milliseconds at 20 ms per step for the microphone and 33 ms for other
// kinds. For example, camera counter 3 gives 99.
std::uint64_t MediaPublisher::timestamp_for(MediaKind kind, std::uint64_t counter) {
    std::uint64_t step = kind == MediaKind::Microphone ? 20 : 33;
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    // The result saturates at the u64 maximum instead of wrapping on overflow.
    return counter > max / step ? max : counter * step;
}

std::string MediaPublisher::oversized_notice(MediaKind kind, std::size_t payload_length) {
    return std::string(media_kind_name(kind)) + " stopped: encoded frame (" + std::to_string(payload_length) +
           " bytes) exceeds Chat's " + std::to_string(max_payload_length) + " byte media limit";
}

PublishOutcome MediaPublisher::publish(MediaTransport& transport, std::string_view sender, MediaKind kind,
                                       std::uint64_t timestamp_ms, std::vector<std::uint8_t> payload) {
    // An oversized frame stops publishing only its own kind, and the frame is neither numbered nor
    // sent.
    if (payload.size() > max_payload_length) {
        transport.unpublish(kind);
        return {PublishResult::Oversized, oversized_notice(kind, payload.size())};
    }
    // Once the counter is exhausted, every kind is unpublished, so the largest sequence number
    // ever sent is one below the maximum.
    if (m_counter == std::numeric_limits<std::uint64_t>::max()) {
        for (auto k : {MediaKind::Microphone, MediaKind::Camera, MediaKind::ScreenSharing})
            transport.unpublish(k);
        return {PublishResult::SequenceExhausted, std::string(sequence_limit_notice)};
    }
    MediaPacket packet{kind, m_counter++, timestamp_ms, std::string(sender), std::move(payload)};
    // The send result is ignored, so a packet the transport drops still uses up its sequence
    // number and publish still returns the default outcome.
    transport.send(packet);
    return {};
}

}  // namespace chat::media

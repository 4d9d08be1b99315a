// Feeds arbitrary bytes to a media stream reader, in pieces whose sizes come from the input,
// and decodes every frame as a media packet. Nothing may crash; a packet that decodes must
// encode back to exactly its bytes; the reader never holds more than one frame's bytes.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "apps/chat/media/media_packet.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace chat::media;
    if (size == 0) return 0;
    std::size_t piece = 1 + data[0] % 64;
    std::span<const std::uint8_t> stream(data + 1, size - 1);
    wire_frame::FrameReader reader(media_framing);
    auto on_frame = [](std::span<const std::uint8_t> frame) {
        auto packet = decode_packet(frame);
        if (packet) {
            auto encoded = encode_packet(packet.value());
            if (!encoded || encoded.value() != std::vector<std::uint8_t>(frame.begin(), frame.end())) {
                std::fprintf(stderr, "media packet does not encode back to its bytes\n");
                std::abort();
            }
        }
        return true;
    };
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        auto fed = reader.feed(stream.subspan(at, std::min(piece, stream.size() - at)), on_frame);
        if (fed.is_error()) break;
        if (reader.buffered_bytes() > wire_frame::prefix_size + media_framing.max_frame_length) std::abort();
    }
    (void)reader.finish(wire_frame::ReadError::EndOfStream);
    return 0;
}

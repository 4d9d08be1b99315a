/*
 * Validates, encodes and decodes media packets in the fixed little-endian layout, and names kinds
 * and errors for display. check_packet guards both encoders, so only packets within the sender and
 * payload limits get encoded. Decoding checks each length field before reading the bytes it
 * covers, and requires the input to end exactly at the payload.
 */
#include "apps/chat/media/media_packet.hpp"

#include "apps/chat/json/utf8.hpp"

namespace chat::media {

std::string_view media_kind_name(MediaKind kind) {
    switch (kind) {
        case MediaKind::Microphone:
            return "Microphone";
        case MediaKind::Camera:
            return "Camera";
        case MediaKind::ScreenSharing:
            return "Screen sharing";
    }
    // This is reached only for a value outside the enumerators, such as a byte cast straight to
    // MediaKind.
    return "Media";
}

std::string_view describe(PacketError error) {
    switch (error) {
        case PacketError::Empty:
            return "empty media packet";
        case PacketError::UnknownKind:
            return "unknown media kind";
        case PacketError::TooShort:
            return "media packet too short";
        case PacketError::BadSenderLength:
            return "sender must be 1 to 256 bytes";
        case PacketError::SenderNotUtf8:
            return "sender is not UTF-8";
        case PacketError::PayloadTooLong:
            return "payload above 2097152 bytes";
        case PacketError::LengthMismatch:
            return "media packet length does not match its fields";
    }
    return "bad media packet";
}

orvu::Result<void, PacketError> check_packet(const MediaPacket& packet) {
    // Checking through the underlying byte catches enum values cast from out-of-range integers.
    if (static_cast<std::uint8_t>(packet.kind) >= media_kind_count) return PacketError::UnknownKind;
    if (packet.sender.empty() || packet.sender.size() > max_sender_length)
        return PacketError::BadSenderLength;
    if (!orvu::json::is_valid_utf8(packet.sender)) return PacketError::SenderNotUtf8;
    if (packet.payload.size() > max_payload_length) return PacketError::PayloadTooLong;
    return {};
}

namespace {

void put_le(std::uint8_t* at, std::uint64_t value, int bytes) {
    // For example, value 0x0102 with 2 bytes writes 02 then 01.
    for (int i = 0; i < bytes; ++i) at[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

std::uint64_t get_le(const std::uint8_t* at, int bytes) {
    std::uint64_t value = 0;
    for (int i = 0; i < bytes; ++i) value |= static_cast<std::uint64_t>(at[i]) << (8 * i);
    return value;
}

// Writes the packet at `out + offset`; `out` must already be large enough.
void write_packet(std::uint8_t* out, const MediaPacket& packet) {
    // The fixed offsets are: 0 kind, 1 sequence, 9 timestamp, 17 sender length, 19 sender, 19+n
    // payload length, and 23+n payload. For example, sender "ab" with a 3-byte payload puts the
    // payload length at 21 and the payload at 25, giving 28 bytes in total.
    std::size_t n = packet.sender.size();
    out[0] = static_cast<std::uint8_t>(packet.kind);
    put_le(out + 1, packet.sequence, 8);
    put_le(out + 9, packet.timestamp_ms, 8);
    // Two bytes are enough because check_packet has already limited n to 256.
    put_le(out + 17, n, 2);
    std::copy(packet.sender.begin(), packet.sender.end(), out + 19);
    put_le(out + 19 + n, packet.payload.size(), 4);
    std::copy(packet.payload.begin(), packet.payload.end(), out + 23 + n);
}

}  // namespace

orvu::Result<std::vector<std::uint8_t>, PacketError> encode_packet(const MediaPacket& packet) {
    TRY(check_packet(packet));
    // The vector is sized exactly, since write_packet writes every byte and checks no bounds.
    std::vector<std::uint8_t> out(packet_header_length + packet.sender.size() + packet.payload.size());
    write_packet(out.data(), packet);
    return out;
}

orvu::Result<std::vector<std::uint8_t>, PacketError> encode_packet_frame(const MediaPacket& packet) {
    TRY(check_packet(packet));
    std::size_t length = packet_header_length + packet.sender.size() + packet.payload.size();
    std::vector<std::uint8_t> out(wire_frame::prefix_size + length);
    // The frame's prefix starts with the packet length as a 4-byte little-endian value, and the
    // packet follows at prefix_size.
    put_le(out.data(), length, 4);
    write_packet(out.data() + wire_frame::prefix_size, packet);
    return out;
}

orvu::Result<MediaPacket, PacketError> decode_packet(std::span<const std::uint8_t> bytes) {
    if (bytes.empty()) return PacketError::Empty;
    // The kind is checked before the size, so a single bad byte reports UnknownKind rather than
    // TooShort.
    if (bytes[0] >= media_kind_count) return PacketError::UnknownKind;
    // At least 19 bytes are needed to read the sender length stored at offsets 17 and 18.
    if (bytes.size() < 19) return PacketError::TooShort;
    std::size_t n = get_le(bytes.data() + 17, 2);
    if (n == 0 || n > max_sender_length) return PacketError::BadSenderLength;
    // The sender and the 4-byte payload length must fit before the payload length can be read.
    if (bytes.size() < 23 + n) return PacketError::LengthMismatch;
    std::string_view sender(reinterpret_cast<const char*>(bytes.data() + 19), n);
    if (!orvu::json::is_valid_utf8(sender)) return PacketError::SenderNotUtf8;
    std::size_t length = get_le(bytes.data() + 19 + n, 4);
    if (length > max_payload_length) return PacketError::PayloadTooLong;
    // The length must match exactly, so trailing bytes are rejected along with short input.
    if (bytes.size() != 23 + n + length) return PacketError::LengthMismatch;
    MediaPacket packet;
    packet.kind = static_cast<MediaKind>(bytes[0]);
    packet.sequence = get_le(bytes.data() + 1, 8);
    packet.timestamp_ms = get_le(bytes.data() + 9, 8);
    packet.sender.assign(sender);
    packet.payload.assign(bytes.begin() + 23 + static_cast<std::ptrdiff_t>(n), bytes.end());
    return packet;
}

}  // namespace chat::media

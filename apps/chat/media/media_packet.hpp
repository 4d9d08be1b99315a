#pragma once

// The media packet: one Opus packet, H.264 access unit or screen-share chunk, with its
// numbering, as it travels between call participants.
//
// Wire format, integers little-endian: kind (1 byte), sequence (8), timestamp in milliseconds
// (8), sender length N (2, 1 to 256), sender (N bytes of UTF-8), payload length L (4, at most
// 2 MiB), payload (L). Nothing may follow the payload.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.hpp"
#include "wire-frame/frame.hpp"

namespace chat::media {

enum class MediaKind : std::uint8_t { Microphone = 0, Camera = 1, ScreenSharing = 2 };
inline constexpr std::uint8_t media_kind_count = 3;

// The user-facing name of a kind, as used in media notices.
[[nodiscard]] std::string_view media_kind_name(MediaKind kind);

inline constexpr std::size_t max_sender_length = 256;
inline constexpr std::size_t max_payload_length = 2'097'152;
inline constexpr std::size_t packet_header_length = 23;  // everything but sender and payload
inline constexpr std::size_t max_packet_length =
    packet_header_length + max_sender_length + max_payload_length;

// The framing of media streams: one packet per frame, never longer than the largest packet.
inline constexpr wire_frame::FrameConfig media_framing{static_cast<std::uint32_t>(max_packet_length), true};

struct MediaPacket {
    MediaKind kind = MediaKind::Microphone;
    std::uint64_t sequence = 0;
    std::uint64_t timestamp_ms = 0;  // grows with the sequence; not a wall clock
    std::string sender;              // the sending user's id
    std::vector<std::uint8_t> payload;

    bool operator==(const MediaPacket&) const = default;
};

enum class PacketError {
    Empty,
    UnknownKind,
    TooShort,
    BadSenderLength,
    SenderNotUtf8,
    PayloadTooLong,
    LengthMismatch,
};

[[nodiscard]] std::string_view describe(PacketError error);

// Whether a packet may be sent: sender of 1 to 256 bytes of UTF-8, payload of at most 2 MiB.
orvu::Result<void, PacketError> check_packet(const MediaPacket& packet);

orvu::Result<std::vector<std::uint8_t>, PacketError> encode_packet(const MediaPacket& packet);

// Encodes straight into one frame of the media framing (prefix, then the packet), the form a
// packet is sent in; saves copying the packet into a frame afterwards.
orvu::Result<std::vector<std::uint8_t>, PacketError> encode_packet_frame(const MediaPacket& packet);

orvu::Result<MediaPacket, PacketError> decode_packet(std::span<const std::uint8_t> bytes);

}  // namespace chat::media

/*
 * Tests the media packet codec. Three packets are checked against golden encodings in both
 * directions. Invalid packets must be refused by the encoder and malformed bytes by the decoder,
 * each with its own PacketError. The largest encodable packet must match the framing maximum
 * exactly. A frame reader must keep delivering frames after one frame whose packet fails to
 * decode.
 */
#include "apps/chat/media/media_packet.hpp"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace chat::media;
using Bytes = std::vector<std::uint8_t>;

TEST(MediaPacket, EncodesGoldenBytes) {
    const struct {
        const char* name;
        // The packet fields are given in the order kind, sequence, timestamp, sender, payload.
        MediaPacket packet;
        // The cases cover a non-ASCII sender, an empty payload, a sequence whose bytes all differ
        // and the maximum timestamp, so both byte order and full field width show up in the
        // expected bytes.
        Bytes want;
    } cases[] = {
        {"camera_frame",
         {MediaKind::Camera, 5, 165, "u1", {0xde, 0xad, 0x01}},
         {0x01, 5, 0, 0, 0, 0,   0,   0, 0, 0xa5, 0, 0,    0,    0,
          0,    0, 0, 2, 0, 'u', '1', 3, 0, 0,    0, 0xde, 0xad, 0x01}},
        {"empty_audio_at_start",
         {MediaKind::Microphone, 0, 0, "é", {}},
         {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 2, 0, 0xc3, 0xa9, 0, 0, 0, 0}},
        {"screen_big_numbers",
         {MediaKind::ScreenSharing, 0x0102030405060708, 0xffffffffffffffff, "x", {7}},
         {0x02, 8,    7,    6,    5, 4, 3,   2, 1, 0xff, 0xff, 0xff, 0xff,
          0xff, 0xff, 0xff, 0xff, 1, 0, 'x', 1, 0, 0,    0,    7}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto encoded = encode_packet(c.packet);
        ASSERT_TRUE(encoded.has_value());
        EXPECT_EQ(encoded.value(), c.want);
        // The golden bytes are decoded, not the encoder's output, so a fault in the decoder cannot
        // be hidden by a matching fault in the encoder.
        auto decoded = decode_packet(c.want);
        ASSERT_TRUE(decoded.has_value());
        EXPECT_EQ(decoded.value(), c.packet);

        // encode_packet_frame must equal the plain encoding wrapped by append_frame with
        // media_framing; this framed form is what P2pTransport::send queues.
        auto frame = encode_packet_frame(c.packet);
        ASSERT_TRUE(frame.has_value());
        Bytes want_frame;
        ASSERT_FALSE(wire_frame::append_frame(want_frame, c.want, media_framing).is_error());
        EXPECT_EQ(frame.value(), want_frame);
    }
}

// The two sender-length cases show that an empty sender and a 257-byte sender are refused, while
// the largest packet below is accepted with a 256-byte sender. Every refused packet also fails as
// a frame.
TEST(MediaPacket, RefusesToEncodeInvalidPackets) {
    const struct {
        const char* name;
        MediaPacket packet;
        PacketError want;
    } cases[] = {
        {"empty_sender", {MediaKind::Camera, 0, 0, "", {}}, PacketError::BadSenderLength},
        {"sender_257_bytes",
         {MediaKind::Camera, 0, 0, std::string(257, 'a'), {}},
         PacketError::BadSenderLength},
        {"sender_not_utf8", {MediaKind::Camera, 0, 0, "\xff", {}}, PacketError::SenderNotUtf8},
        {"payload_one_over",
         {MediaKind::Camera, 0, 0, "u", Bytes(max_payload_length + 1)},
         PacketError::PayloadTooLong},
        {"kind_3", {static_cast<MediaKind>(3), 0, 0, "u", {}}, PacketError::UnknownKind},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto encoded = encode_packet(c.packet);
        ASSERT_TRUE(encoded.is_error());
        EXPECT_EQ(encoded.error(), c.want);
        EXPECT_TRUE(encode_packet_frame(c.packet).is_error());
    }
    // The largest packet there can be is exactly the framing's maximum.
    MediaPacket largest{MediaKind::ScreenSharing, 1, 1, std::string(256, 's'), Bytes(max_payload_length, 1)};
    auto encoded = encode_packet(largest);
    ASSERT_TRUE(encoded.has_value());
    // 2'097'431 minus the 2'097'152-byte limit shown in the oversized notice, minus 256 sender
    // bytes, leaves 23 bytes for the fixed fields.
    EXPECT_EQ(encoded.value().size(), 2'097'431u);
    EXPECT_EQ(media_framing.max_frame_length, 2'097'431u);
    EXPECT_EQ(decode_packet(encoded.value()).value(), largest);
}

// Starts from a valid packet and changes bytes; every mangled form is refused with its reason.
TEST(MediaPacket, DecodingRefusesMalformedInput) {
    // With 23 fixed bytes, the 2-byte sender and the 3-byte payload, good is 28 bytes long.
    const Bytes good = encode_packet({MediaKind::Camera, 5, 165, "u1", {1, 2, 3}}).value();
    // Both helpers work on copies, so good itself stays unchanged for every case.
    auto with = [&](std::size_t at, std::uint8_t value) {
        Bytes b = good;
        b[at] = value;
        return b;
    };
    auto cut = [&](std::size_t n) {
        return Bytes(good.begin(), good.begin() + static_cast<std::ptrdiff_t>(n));
    };
    Bytes trailing = good;
    trailing.push_back(0);
    Bytes huge_payload = good;
    huge_payload[21] = 0x01;  // payload length 0x00200101, above 2 MiB
    huge_payload[23] = 0x20;
    huge_payload[22] = 0x01;
    Bytes sender_300 = good;
    // Read low byte first, 0x2c plus 0x01 times 256 is 300, which is the length the case name
    // expects.
    sender_300[17] = 0x2c;
    sender_300[18] = 0x01;

    // Each input differs from good in a single place, so the expected error also pins which check
    // the decoder applies to that field. An 18-byte prefix is TooShort, while a 20-byte prefix
    // already fails as LengthMismatch.
    const struct {
        const char* name;
        Bytes bytes;
        PacketError want;
    } cases[] = {
        {"empty", {}, PacketError::Empty},
        {"kind_3", with(0, 3), PacketError::UnknownKind},
        {"kind_255", with(0, 255), PacketError::UnknownKind},
        {"only_kind", cut(1), PacketError::TooShort},
        {"eighteen_bytes", cut(18), PacketError::TooShort},
        {"sender_length_0", with(17, 0), PacketError::BadSenderLength},
        {"sender_length_300", sender_300, PacketError::BadSenderLength},
        {"sender_not_utf8", with(19, 0xc0), PacketError::SenderNotUtf8},
        {"cut_in_sender", cut(20), PacketError::LengthMismatch},
        {"cut_in_payload_length", cut(22), PacketError::LengthMismatch},
        {"payload_above_limit", huge_payload, PacketError::PayloadTooLong},
        {"cut_in_payload", cut(good.size() - 1), PacketError::LengthMismatch},
        {"one_trailing_byte", trailing, PacketError::LengthMismatch},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_packet(c.bytes);
        ASSERT_TRUE(decoded.is_error());
        EXPECT_EQ(decoded.error(), c.want);
    }
}

// A frame holding a valid packet plus one byte is dropped; the next frame still reads.
TEST(MediaPacket, BadFrameDoesNotStopTheStream) {
    Bytes packet = encode_packet({MediaKind::Microphone, 1, 20, "u", {9}}).value();
    Bytes longer = packet;
    longer.push_back(0);
    Bytes stream;
    ASSERT_FALSE(wire_frame::append_frame(stream, longer, media_framing).is_error());
    ASSERT_FALSE(wire_frame::append_frame(stream, packet, media_framing).is_error());
    wire_frame::FrameReader reader(media_framing);
    std::vector<std::optional<MediaPacket>> got;
    ASSERT_FALSE(reader
                     .feed(stream,
                           [&](std::span<const std::uint8_t> f) {
                               auto p = decode_packet(f);
                               // std::nullopt records a frame that was read but did not decode.
                               got.push_back(p ? std::optional(p.value()) : std::nullopt);
                               // Returning true asks the reader to go on to the next frame.
                               return true;
                           })
                     .is_error());
    // Both frames reach the callback, so the bad packet cost only its own frame.
    ASSERT_EQ(got.size(), 2u);
    EXPECT_FALSE(got[0].has_value());
    ASSERT_TRUE(got[1].has_value());
    EXPECT_EQ(got[1]->sequence, 1u);
}

}  // namespace

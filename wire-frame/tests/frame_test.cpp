/*
 * Tests wire_frame against golden bytes, size limits, arbitrary splits of a stream, stream endings
 * and stopping early. read_in_pieces is the shared driver: it cuts a stream into fixed-size
 * pieces, feeds each to one FrameReader whose callback always continues, then calls
 * finish(EndOfStream) and records the frames and first error in Collected. Most tests use the
 * media config, whose maximum is also the length announced in the large-frame test.
 */
#include "wire-frame/frame.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using Bytes = std::vector<std::uint8_t>;
using wire_frame::FrameConfig;
using wire_frame::FrameError;
using wire_frame::FrameReader;
using wire_frame::ReadError;

// Empty frames are allowed; the large-prefix test announces exactly this maximum, which must be
// accepted.
const FrameConfig media{2'097'431, true};

struct Collected {
    std::vector<Bytes> frames;
    std::optional<FrameError> error;
};

// Feeds `bytes` in pieces of `piece` bytes and collects frames and the first error.
Collected read_in_pieces(const Bytes& bytes, std::size_t piece, const FrameConfig& config = media) {
    FrameReader reader(config);
    Collected out;
    // The last piece may be shorter, hence the min below.
    for (std::size_t at = 0; at < bytes.size(); at += piece) {
        std::span<const std::uint8_t> part(bytes.data() + at, std::min(piece, bytes.size() - at));
        auto fed = reader.feed(part, [&](std::span<const std::uint8_t> f) {
            out.frames.emplace_back(f.begin(), f.end());
            return true;
        });
        // Stops at the first feed error without calling finish, which after a failure would only
        // report Reset.
        if (fed.is_error()) {
            out.error = fed.error();
            return out;
        }
        // The callback never stops the reader, so each piece must be consumed in full.
        EXPECT_EQ(fed.value(), part.size());
    }
    auto end = reader.finish(ReadError::EndOfStream);
    if (end.is_error()) out.error = end.error();
    return out;
}

TEST(WireFrame, WritesGoldenBytes) {
    const struct {
        const char* name;
        Bytes payload;
        Bytes want;
    } cases[] = {
        {"empty", {}, {0, 0, 0, 0}},
        {"three_bytes", {0xaa, 0xbb, 0xcc}, {3, 0, 0, 0, 0xaa, 0xbb, 0xcc}},
        {"length_is_little_endian", Bytes(0x0102, 7), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Bytes out;
        ASSERT_FALSE(wire_frame::append_frame(out, c.payload, media).is_error());
        // An empty want skips the byte comparison; the 258-byte case is checked only through the
        // size and the low two prefix bytes.
        if (!c.want.empty()) {
            EXPECT_EQ(out, c.want);
        }
        EXPECT_EQ(out.size(), 4 + c.payload.size());
        // Rebuilds the low 16 bits of the length little-endian: 258 arrives as out[0] = 2, out[1]
        // = 1.
        EXPECT_EQ(out[0] | out[1] << 8, static_cast<int>(c.payload.size()));
    }
}

TEST(WireFrame, RefusesToWriteWhatItWouldRefuseToRead) {
    // The sentinel byte lets the test see that a refused write appends nothing.
    Bytes out{9};
    Bytes big(media.max_frame_length + 1, 0);
    auto r = wire_frame::append_frame(out, big, media);
    ASSERT_TRUE(r.is_error());
    EXPECT_EQ(r.error(), FrameError::TooLong);
    EXPECT_EQ(out, Bytes{9});  // nothing appended

    // A payload of exactly the maximum is accepted, so the limit is inclusive.
    Bytes exact(media.max_frame_length, 1);
    EXPECT_FALSE(wire_frame::append_frame(out, exact, media).is_error());

    // Forbidding empty payloads alone triggers Empty; the maximum of 16 plays no part.
    auto no_empty = wire_frame::append_frame(out, {}, FrameConfig{16, false});
    ASSERT_TRUE(no_empty.is_error());
    EXPECT_EQ(no_empty.error(), FrameError::Empty);
}

// The same stream read whole and one byte at a time gives the same frames.
TEST(WireFrame, ReadsFramesWhateverTheyAreSplitInto) {
    Bytes stream;
    // The empty frame covers a zero-length frame mid-stream, and the 300-byte one a length needing
    // two prefix bytes.
    std::vector<Bytes> want = {{1, 2, 3}, {}, Bytes(300, 0x5a), {7}};
    for (const auto& f : want) ASSERT_FALSE(wire_frame::append_frame(stream, f, media).is_error());
    // Piece 1 splits every prefix and payload across feeds; stream.size() delivers everything at
    // once through the zero-copy path.
    for (std::size_t piece :
         {std::size_t{1}, std::size_t{2}, std::size_t{3}, std::size_t{5}, stream.size()}) {
        SCOPED_TRACE(piece);
        auto got = read_in_pieces(stream, piece);
        EXPECT_FALSE(got.error.has_value());
        EXPECT_EQ(got.frames, want);
    }
}

TEST(WireFrame, StreamEndings) {
    const struct {
        const char* name;
        Bytes stream;
        ReadError why;
        std::optional<FrameError> want;
    } cases[] = {
        {"nothing_at_all", {}, ReadError::EndOfStream, std::nullopt},
        {"between_frames", {1, 0, 0, 0, 9}, ReadError::EndOfStream, std::nullopt},
        {"closed_between_frames", {1, 0, 0, 0, 9}, ReadError::ConnectionClosed, std::nullopt},
        {"reset_between_frames", {1, 0, 0, 0, 9}, ReadError::Reset, FrameError::Reset},
        {"prefix_cut_after_two", {1, 0, 0, 0, 9, 5, 0}, ReadError::EndOfStream, FrameError::TruncatedPrefix},
        {"payload_cut", {4, 0, 0, 0, 1, 2}, ReadError::EndOfStream, FrameError::TruncatedPayload},
        {"payload_reset", {4, 0, 0, 0, 1, 2}, ReadError::Reset, FrameError::Reset},
    };
    // Feeding must succeed in every case, since truncation shows up only when finish is called.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        FrameReader reader(media);
        ASSERT_FALSE(reader.feed(c.stream, [](auto) { return true; }).is_error());
        auto end = reader.finish(c.why);
        // Turns the result into an optional so that a clean end compares equal to nullopt.
        EXPECT_EQ(end.is_error() ? std::optional(end.error()) : std::nullopt, c.want);
    }
}

TEST(WireFrame, RefusesAnOversizedLengthBeforeStoringItsBytes) {
    FrameReader reader(FrameConfig{1000, true});
    Bytes stream{2, 0, 0, 0, 1, 2, 0xe9, 0x03, 0, 0};  // a 2-byte frame, then one of 1001 bytes
    int frames = 0;
    // The comma expression counts the frame and then continues.
    auto r = reader.feed(stream, [&](auto) { return ++frames, true; });
    ASSERT_TRUE(r.is_error());
    EXPECT_EQ(r.error(), FrameError::TooLong);
    // The 2-byte frame ahead of the oversized prefix is still delivered before the error.
    EXPECT_EQ(frames, 1);
    EXPECT_TRUE(reader.failed());
    // Even a valid zero-length frame is refused once the reader has failed.
    EXPECT_TRUE(reader.feed(Bytes{0, 0, 0, 0}, [](auto) { return true; }).is_error());

    // A huge length that is allowed costs memory only as its bytes arrive.
    FrameReader big(media);
    Bytes prefix{0x17, 0x01, 0x20, 0x00};  // 2,097,431
    ASSERT_FALSE(big.feed(prefix, [](auto) { return true; }).is_error());
    ASSERT_FALSE(big.feed(Bytes(10, 0), [](auto) { return true; }).is_error());
    // Four prefix bytes plus the ten payload bytes received; nothing is reserved for the rest of
    // the announced length.
    EXPECT_EQ(big.buffered_bytes(), 14u);
    EXPECT_EQ(big.finish(ReadError::EndOfStream).error(), FrameError::TruncatedPayload);
}

TEST(WireFrame, StoppingKeepsTheRestForTheNextFeed) {
    Bytes stream;
    // Each one-byte frame takes 5 bytes: a 4-byte prefix and its payload.
    for (std::uint8_t i = 0; i < 3; ++i)
        ASSERT_FALSE(wire_frame::append_frame(stream, Bytes{i}, media).is_error());
    FrameReader reader(media);
    std::vector<Bytes> got;
    auto take_one = [&](std::span<const std::uint8_t> f) {
        got.emplace_back(f.begin(), f.end());
        // Returning false makes each feed stop after one frame, so it reports 5 consumed and the
        // remainder must be fed again.
        return false;
    };
    std::span<const std::uint8_t> rest(stream);
    while (!rest.empty()) {
        auto used = reader.feed(rest, take_one);
        ASSERT_FALSE(used.is_error());
        ASSERT_EQ(used.value(), 5u);
        rest = rest.subspan(used.value());
    }
    EXPECT_EQ(got, (std::vector<Bytes>{{0}, {1}, {2}}));
}

TEST(WireFrame, ClassifiesPrefixErrors) {
    // With no prefix bytes read, both non-reset endings are clean.
    EXPECT_TRUE(wire_frame::classify_prefix_error(ReadError::EndOfStream, 0).clean_end);
    EXPECT_TRUE(wire_frame::classify_prefix_error(ReadError::ConnectionClosed, 0).clean_end);
    EXPECT_FALSE(wire_frame::classify_prefix_error(ReadError::Reset, 0).clean_end);
    // One to three bytes of a prefix are never a clean end.
    for (std::size_t read = 1; read < 4; ++read) {
        SCOPED_TRACE(read);
        EXPECT_FALSE(wire_frame::classify_prefix_error(ReadError::EndOfStream, read).clean_end);
    }
    EXPECT_EQ(wire_frame::truncated(ReadError::EndOfStream), FrameError::TruncatedPayload);
    EXPECT_EQ(wire_frame::truncated(ReadError::Reset), FrameError::Reset);
}

}  // namespace

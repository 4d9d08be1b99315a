/*
 * Tests the change chunk encoder and decoder against one fixed chunk and its hash. Encoding the
 * hand-built fields must reproduce that chunk byte for byte. Decoding must round-trip a richer
 * change with list inserts, a counter, predecessors and a mark. Damaged input must fail with the
 * matching parse error kind. A type-02 chunk must decode to the same uncompressed bytes and hash.
 * from_hex, author_change and author_change_fields supply the bytes and fields that the tests
 * share.
 */
#include "automerge/storage/change_chunk.hpp"

#include <gtest/gtest.h>

namespace automerge {
namespace {

Bytes from_hex(std::string_view hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2) {
        // A space moves i back one, so the loop's += 2 advances past it by one character: for "ab
        // cd", i goes 0, 2 (space), then 1+2 = 3, reading "ab" then "cd".
        if (hex[i] == ' ') {
            --i;
            continue;
        }
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    }
    return out;
}

// A change written by the official library: actor de76…, sets x = 1, with the 3.5
// author record in its extra bytes.
Bytes author_change() {
    return from_hex(
        "856f4a8325a2ffdd01340010de76501e9e8a1742f21921fa65666e09"
        "0101000000061503340142025602570170027f0178017f017f14017f00"
        "0103c0ffee");
}

// Must stay in step with author_change: the last five bytes of that chunk are exactly this extra
// field.
Change author_change_fields() {
    Change change;
    change.actors.push_back(*ActorId::from_hex("de76501e9e8a1742f21921fa65666e09"));
    change.seq = 1;
    change.start_op = 1;
    change.time = 0;
    ChangeOp op;
    op.key_string = "x";
    op.action = Action::Set;
    op.value = int64_t{1};
    change.ops.push_back(op);
    change.extra = {0x01, 0x03, 0xc0, 0xff, 0xee};
    return change;
}

TEST(ChangeChunk, EncodesTheLibrarysBytesAndHash) {
    EncodedChange encoded = encode_change(author_change_fields());
    EXPECT_EQ(encoded.chunk, author_change());
    // The hash's first four bytes, 25a2ffdd, are bytes 4 to 7 of the chunk, where the checksum
    // sits.
    EXPECT_EQ(encoded.hash.to_hex(), "25a2ffddc44ea26877d513868b68e9be85b39149ac1b7629c563ff3e8d591347");
}

TEST(ChangeChunk, DecodesWhatItEncodes) {
    Change change = author_change_fields();
    ChangeOp list_op;
    // Actor index 1 is the "ff" actor pushed below, so the table must gain it before encoding.
    list_op.obj = ChangeOpId{7, 1};
    list_op.elem = ChangeOpId{0, 0};
    list_op.insert = true;
    list_op.value = std::string("héllo");
    change.ops.push_back(list_op);
    ChangeOp update;
    update.obj = ChangeOpId{7, 1};
    update.elem = ChangeOpId{2, 0};
    update.value = ScalarValue(Counter{-3});
    update.pred = {ChangeOpId{2, 0}, ChangeOpId{2, 1}};
    change.ops.push_back(update);
    ChangeOp mark;
    mark.obj = ChangeOpId{7, 1};
    mark.elem = ChangeOpId{2, 0};
    mark.insert = true;
    mark.action = Action::Mark;
    mark.value = true;
    mark.expand = true;
    mark.mark_name = "bold";
    change.ops.push_back(mark);
    change.actors.push_back(*ActorId::from_hex("ff"));
    change.deps.push_back(*ChangeHash::from_hex(std::string(64, 'a')));
    change.message = "edit";
    change.time = -5;

    EncodedChange encoded = encode_change(change);
    auto decoded = decode_change(encoded.chunk);
    // ASSERT stops the test here, so value() below is never read from an error result.
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    EXPECT_EQ(decoded.value().change, change);
    EXPECT_EQ(decoded.value().hash, encoded.hash);
    EXPECT_EQ(decoded.value().chunk, encoded.chunk);
}

TEST(ChangeChunk, RejectsDamagedInput) {
    Bytes good = author_change();
    const struct {
        const char* name;
        Bytes bytes;
        ParseErrorKind want;
    } cases[] = {
        {"bad_magic",
         [&] {
             Bytes b = good;
             // Byte 0 lies in the magic.
             b[0] ^= 1;
             return b;
         }(),
         ParseErrorKind::BadMagic},
        {"bad_checksum",
         [&] {
             Bytes b = good;
             // Bytes 4 to 7 hold the checksum, so changing one of them makes it disagree with the
             // contents.
             b[4] ^= 1;
             return b;
         }(),
         ParseErrorKind::BadChecksum},
        {"flipped_content",
         [&] {
             Bytes b = good;
             // The framing still parses, so a change in the contents shows up only as a checksum
             // mismatch.
             b.back() ^= 1;
             return b;
         }(),
         ParseErrorKind::BadChecksum},
        {"truncated", Bytes(good.begin(), good.end() - 1), ParseErrorKind::Incomplete},
        {"unknown_type",
         [&] {
             Bytes b = good;
             // Byte 8 is the chunk type.
             b[8] = 7;
             return b;
         }(),
         ParseErrorKind::UnknownChunkType},
        {"empty", {}, ParseErrorKind::Incomplete},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto result = decode_change(c.bytes);
        ASSERT_TRUE(result.is_error());
        EXPECT_EQ(result.error().kind, c.want);
    }
}

TEST(ChangeChunk, ReadsCompressedChangesUnderTheUncompressedHash) {
    // Type 02: raw DEFLATE of the type-01 contents, with the type-01 checksum.
    Bytes plain = author_change();
    // Offset 10 skips the magic, the checksum, the type byte and a length that fits in one byte.
    Bytes contents(plain.begin() + 10, plain.end());
    Bytes deflated = {0x01};  // a stored (uncompressed) DEFLATE block
    // Only low bytes are written, so LEN and its complement NLEN are correct only while contents
    // stay under 256 bytes.
    deflated.push_back(static_cast<uint8_t>(contents.size()));
    deflated.push_back(0);
    deflated.push_back(static_cast<uint8_t>(~contents.size()));
    deflated.push_back(0xff);
    deflated.insert(deflated.end(), contents.begin(), contents.end());
    // The type-01 checksum is kept, since the hash is taken over the uncompressed contents.
    Bytes chunk(plain.begin(), plain.begin() + 8);
    chunk.push_back(0x02);
    write_uleb(chunk, deflated.size());
    chunk.insert(chunk.end(), deflated.begin(), deflated.end());

    auto decoded = decode_change(chunk);
    ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
    EXPECT_EQ(decoded.value().hash.to_hex(),
              "25a2ffddc44ea26877d513868b68e9be85b39149ac1b7629c563ff3e8d591347");
    // The decoded chunk is the uncompressed type-01 form, not the bytes passed in.
    EXPECT_EQ(decoded.value().chunk, plain);
}

}  // namespace
}  // namespace automerge

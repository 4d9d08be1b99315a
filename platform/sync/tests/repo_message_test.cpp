// CBOR, bs58check, document URLs and automerge-repo's messages, without Node
// (tests/interop checks them against automerge-repo itself).

#include "platform/sync/repo_message.hpp"
#include "platform/sync/automerge_url.hpp"

#include <gtest/gtest.h>

namespace orvu::sync {
namespace {

// Reads two hex digits per byte, so "ab01" becomes the bytes 0xab and 0x01. Because of the i + 1 <
// size bound, a lone trailing digit is ignored.
Bytes from_hex(std::string_view hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
    return out;
}

// The inverse of from_hex, with lower-case digits: for byte 0xab, b >> 4 = 10 gives 'a' and b & 15
// = 11 gives 'b'.
std::string to_hex(std::span<const uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

TEST(Cbor, DecodesWhatTheStandardSaysAndWritesShortestForms) {
    const struct {
        const char* name;
        const char* in;
        const char* shortest;  // our encoding of what was read
    } cases[] = {
        {"small_uint", "17", "17"},
        {"uint8", "1818", "1818"},
        {"uint_non_shortest", "190001", "01"},
        {"uint64", "1bffffffffffffffff", "1bffffffffffffffff"},
        {"negative", "20", "20"},
        {"bytes", "43010203", "43010203"},
        {"text", "6161", "6161"},
        {"text_length_in_16_bits", "79000161", "6161"},
        {"array", "83010203", "83010203"},
        {"map16_as_cbor_x_writes", "b90001617801", "a1617801"},
        {"nested", "a26161a1616201616380", "a26161a1616201616380"},
        {"simple_values", "84f4f5f6f7", "84f4f5f6f7"},
        {"half_float", "f93c00", "fb3ff0000000000000"},
        {"double", "fb3ff8000000000000", "fb3ff8000000000000"},
    };
    // Each input is decoded, re-encoded and compared with the expected hex. Where the expected hex
    // differs from the input, the encoder has written its own form. Decoding that re-encoding must
    // still give an equal value, so rewriting never changes what was read.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto decoded = decode_cbor(from_hex(c.in));
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
        EXPECT_EQ(to_hex(encode_cbor(decoded.value())), c.shortest);
        EXPECT_EQ(decode_cbor(encode_cbor(decoded.value())).value(), decoded.value());
    }
}

TEST(Cbor, RefusesMalformedAndUnboundedInput) {
    // Tight limits let a few bytes of input trip them: at most 3 levels of nesting, 8 items and 64
    // bytes.
    CborLimits tight;
    tight.max_depth = 3;
    tight.max_items = 8;
    tight.max_bytes = 64;
    const struct {
        const char* name;
        std::string hex;
    } cases[] = {
        {"empty", ""},
        {"truncated_argument", "19"},
        {"string_past_the_end", "45aabb"},
        {"huge_string_length", "5bffffffffffffffff"},
        {"huge_array_count", "9bffffffffffffffff"},
        {"huge_map_count", "bbffffffffffffffff"},
        {"trailing_bytes", "0101"},
        {"indefinite_array", "9f01ff"},
        {"indefinite_string", "5f4101ff"},
        {"tag", "c24101"},
        {"reserved_argument", "1c"},
        {"non_text_key", "a10101"},
        {"duplicate_key", "a2616101616102"},
        {"bad_utf8", "62c328"},
        {"surrogate_in_utf8", "63eda080"},
        {"overlong_utf8", "62c0af"},
        {"too_deep", "81818181818101"},
        {"too_many_items", "8a01010101010101010101"},
        {"too_large", "58" + std::string("46") + std::string(140, 'a')},
        {"unsupported_simple", "f8ff"},
    };
    // Every case must fail under these limits; which error is reported is not checked. For
    // example, too_large is 2 + 2 + 140 = 144 hex digits, which is 72 bytes, above the max_bytes
    // of 64.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(decode_cbor(from_hex(c.hex), tight).is_error());
    }
}

TEST(Bs58check, RoundTripsAndCatchesTypos) {
    // Covers the empty payload, zero bytes, payloads with leading zeros, high bytes and longer
    // runs; each must decode back to exactly the bytes encoded.
    const Bytes payloads[] = {{}, {0}, {0, 0, 1}, {0xff, 0xfe}, Bytes(16, 0xab), Bytes(32, 0x01)};
    for (const Bytes& p : payloads) {
        SCOPED_TRACE(to_hex(p));
        std::string text = bs58check_encode(p);
        auto back = bs58check_decode(text);
        ASSERT_TRUE(back.has_value());
        EXPECT_EQ(*back, p);
        // A changed character breaks the checksum.
        std::string typo = text;
        // The last character becomes 'z', or 'y' when it already is 'z'. The string is then always
        // different but stays inside the alphabet, so only the checksum can reject it.
        typo.back() = typo.back() == 'z' ? 'y' : 'z';
        EXPECT_FALSE(bs58check_decode(typo).has_value());
    }
    EXPECT_EQ(bs58check_encode(Bytes{0, 0}).substr(0, 2), "11") << "leading zero bytes are '1's";
    EXPECT_FALSE(bs58check_decode("0OIl").has_value()) << "characters outside the alphabet";
    EXPECT_FALSE(bs58check_decode(std::string(500, '2')).has_value()) << "too long to be in bounds";
    EXPECT_FALSE(bs58check_decode("").has_value());
}

TEST(AutomergeUrl, ParsesWhatItWritesAndNothingElse) {
    DocumentId id = DocumentId::random();
    EXPECT_EQ(id.bytes[6] >> 4, 4) << "a version-4 UUID";
    EXPECT_NE(id, DocumentId::random());
    AutomergeUrl url{id, std::nullopt};
    std::string text = url.to_string();
    EXPECT_EQ(text.substr(0, 10), "automerge:");
    // Parsing gives back exactly url, so the text carries the whole id and no heads.
    EXPECT_EQ(AutomergeUrl::parse(text), url);

    automerge::ChangeHash h1, h2;
    h1.bytes.fill(1);
    h2.bytes.fill(2);
    AutomergeUrl with_heads{id, std::vector{h1, h2}};
    EXPECT_EQ(AutomergeUrl::parse(with_heads.to_string()), with_heads);
    // An empty heads list is not the same as no heads: it is written as a trailing '#' and parses
    // back as an empty vector rather than nullopt.
    AutomergeUrl empty_heads{id, std::vector<automerge::ChangeHash>{}};
    EXPECT_EQ(empty_heads.to_string(), text + "#");
    EXPECT_EQ(AutomergeUrl::parse(text + "#"), empty_heads);

    std::string id_text = id.to_string();
    // Each string breaks one rule: an empty string, a missing or miscapitalised prefix, an empty
    // or shortened id, a second '#', a head of the wrong size, a 15-byte id payload, or trailing
    // text after valid heads.
    const std::string bad[] = {
        "",
        id_text,
        "automerge:",
        "automerge:" + id_text.substr(1),
        "Automerge:" + id_text,
        "automerge:" + id_text + "##",
        "automerge:" + id_text + "#" + id_text,  // a head must be 32 bytes
        "automerge:" + bs58check_encode(Bytes(15, 1)),
        with_heads.to_string() + "|",
    };
    for (const auto& b : bad) {
        SCOPED_TRACE(b);
        EXPECT_FALSE(AutomergeUrl::parse(b).has_value());
    }
}

TEST(RepoMessage, EveryTypeRoundTrips) {
    // One message of each alternative, with optional fields both present and absent.
    // remote-heads-changed has no type of its own and must survive as an OtherMessage holding its
    // raw map.
    const RepoMessage messages[] = {
        JoinMessage{"client-1", PeerMetadata{"storage-9", false}, {"1"}},
        JoinMessage{"client-2", std::nullopt, {"1", "2"}},
        PeerMessage{"server", "client-1", "1", PeerMetadata{std::nullopt, true}},
        ErrorMessage{"unsupported protocol version", std::string("server"), std::nullopt},
        DocumentSyncMessage{true, "a", "b", "doc", Bytes{0x42, 0, 0}},
        DocumentSyncMessage{false, "a", "b", "doc", Bytes{}},
        DocUnavailableMessage{"b", "a", "doc"},
        EphemeralMessage{"a", "b", 7, "session", "doc", Bytes{0xa0}},
        LeaveMessage{"a"},
        OtherMessage{"remote-heads-changed",
                     CborValue::of_map({{"type", CborValue::of_text("remote-heads-changed")},
                                        {"senderId", CborValue::of_text("a")}})},
    };
    for (const RepoMessage& m : messages) {
        // The variant index identifies the failing alternative in gtest's output.
        SCOPED_TRACE(m.index());
        auto decoded = decode_repo_message(encode_repo_message(m));
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
        // Equality covers every field, including optionals that must stay absent.
        EXPECT_EQ(decoded.value(), m);
    }
}

TEST(RepoMessage, RefusesMessagesThatLackWhatTheirTypeNeeds) {
    // Encodes a CBOR map from key/value pairs, so each case builds exactly the fields it wants and
    // leaves out the rest.
    auto map = [](std::vector<std::pair<std::string, CborValue>> e) {
        return encode_cbor(CborValue::of_map(e));
    };
    auto t = [](const char* s) { return CborValue::of_text(s); };
    const struct {
        const char* name;
        Bytes bytes;
    } cases[] = {
        {"not_a_map", encode_cbor(t("sync"))},
        {"no_type", map({{"senderId", t("a")}})},
        {"type_not_text", map({{"type", CborValue::of_unsigned(1)}})},
        {"sync_without_data",
         map({{"type", t("sync")}, {"senderId", t("a")}, {"targetId", t("b")}, {"documentId", t("d")}})},
        {"sync_data_as_text", map({{"type", t("sync")},
                                   {"senderId", t("a")},
                                   {"targetId", t("b")},
                                   {"documentId", t("d")},
                                   {"data", t("x")}})},
        {"join_versions_not_text",
         map({{"type", t("join")},
              {"senderId", t("a")},
              {"supportedProtocolVersions", CborValue::of_array({CborValue::of_unsigned(1)})}})},
        {"ephemeral_negative_count", map({{"type", t("ephemeral")},
                                          {"senderId", t("a")},
                                          {"targetId", t("b")},
                                          {"count", CborValue{}},
                                          {"sessionId", t("s")},
                                          {"documentId", t("d")},
                                          {"data", CborValue::of_bytes({})}})},
        {"peer_metadata_not_a_map", map({{"type", t("peer")},
                                         {"senderId", t("a")},
                                         {"targetId", t("b")},
                                         {"selectedProtocolVersion", t("1")},
                                         {"peerMetadata", t("x")}})},
    };
    // Every case is valid CBOR that is not a map, lacks a field its type needs, or gives a field
    // the wrong CBOR type; the message decoder must refuse each one.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_TRUE(decode_repo_message(c.bytes).is_error());
    }
    // Unknown fields are ignored: newer peers may send more.
    auto extra = map({{"type", t("leave")}, {"senderId", t("a")}, {"newField", CborValue::of_unsigned(3)}});
    auto decoded = decode_repo_message(extra);
    ASSERT_TRUE(decoded.has_value());
    // The unknown field is dropped, leaving a message equal to a plain LeaveMessage.
    EXPECT_EQ(decoded.value(), RepoMessage(LeaveMessage{"a"}));
}

}  // namespace
}  // namespace orvu::sync

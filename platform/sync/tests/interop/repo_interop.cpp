// automerge-repo's messages and document URLs against automerge-repo itself
// (tests/oracle/repo_peer.mjs under Node): what it writes we read, what we write it reads,
// for every message type, and document URLs both ways.

#include "automerge/tests/interop/node_process.hpp"
#include "platform/sync/automerge_url.hpp"
#include "platform/sync/repo_message.hpp"

#include <gtest/gtest.h>

namespace orvu::sync {
namespace {

using J = nlohmann::json;

// Writes each byte as two lowercase hex digits, high nibble first, so 0xab gives "ab". The Node
// side's cbor, binaryHex and hexHeads fields are compared in this form.
std::string to_hex(std::span<const uint8_t> bytes) {
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (uint8_t b : bytes) {
        out.push_back(digits[b >> 4]);
        out.push_back(digits[b & 15]);
    }
    return out;
}

// Reads two digits at a time while two remain. std::stoi throws on a pair that is not hex, which
// fails the test.
Bytes from_hex(const std::string& hex) {
    Bytes out;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    return out;
}

// Each test constructs its own NodeProcess for repo_peer.mjs, because it is a fixture member.
class RepoInterop : public ::testing::Test {
  protected:
    orvu::testing::NodeProcess node{ORVU_NODE, "repo_peer.mjs"};

    // Sends one request and flags any answer that holds an "error" key. It still returns the
    // answer, so the test continues past the failure.
    J must(const J& request) {
        J answer = node.call(request);
        EXPECT_FALSE(answer.contains("error")) << request.dump() << " -> " << answer.dump();
        return answer;
    }
};

// Byte strings cross to and from the Node side as an object {"$bytes": hex}. Decode answers come
// back in that same form and are compared with it.
J bytes_json(const std::string& hex) {
    return {{"$bytes", hex}};
}

// Each message as automerge-repo's objects, and as ours.
struct MessageCase {
    const char* name;
    J js;
    RepoMessage ours;
};

// Both "request" and "sync" map to DocumentSyncMessage, told apart by its first field. Fields
// absent from the JS object, such as storageId in "peer" and the two optional error fields, are
// nullopt in ours. The large payload's 140000 hex digits make 70000 bytes of 0xaa.
std::vector<MessageCase> message_cases() {
    return {
        {"join",
         {{"type", "join"},
          {"senderId", "client-1"},
          {"peerMetadata", {{"storageId", "store-1"}, {"isEphemeral", false}}},
          {"supportedProtocolVersions", {"1"}}},
         JoinMessage{"client-1", PeerMetadata{"store-1", false}, {"1"}}},
        {"peer",
         {{"type", "peer"},
          {"senderId", "server"},
          {"targetId", "client-1"},
          {"selectedProtocolVersion", "1"},
          {"peerMetadata", {{"isEphemeral", true}}}},
         PeerMessage{"server", "client-1", "1", PeerMetadata{std::nullopt, true}}},
        {"error",
         {{"type", "error"}, {"message", "unsupported protocol version"}},
         ErrorMessage{"unsupported protocol version", std::nullopt, std::nullopt}},
        {"request",
         {{"type", "request"},
          {"senderId", "a"},
          {"targetId", "b"},
          {"documentId", "2j9knpCseyhnK8izDmLpGP5WMdZQ"},
          {"data", bytes_json("42000001000000020284")}},
         DocumentSyncMessage{true, "a", "b", "2j9knpCseyhnK8izDmLpGP5WMdZQ",
                             from_hex("42000001000000020284")}},
        {"sync_with_a_large_payload",
         {{"type", "sync"},
          {"senderId", "a"},
          {"targetId", "b"},
          {"documentId", "d"},
          {"data", bytes_json(std::string(140000, 'a'))}},
         DocumentSyncMessage{false, "a", "b", "d", Bytes(70000, 0xaa)}},
        {"doc_unavailable",
         {{"type", "doc-unavailable"}, {"senderId", "b"}, {"targetId", "a"}, {"documentId", "d"}},
         DocUnavailableMessage{"b", "a", "d"}},
        {"ephemeral",
         {{"type", "ephemeral"},
          {"senderId", "a"},
          {"targetId", "b"},
          {"count", 300},
          {"sessionId", "s1"},
          {"documentId", "d"},
          {"data", bytes_json("a1617801")}},
         EphemeralMessage{"a", "b", 300, "s1", "d", from_hex("a1617801")}},
        {"leave", {{"type", "leave"}, {"senderId", "a"}}, LeaveMessage{"a"}},
    };
}

TEST_F(RepoInterop, EveryMessageTypeBothWays) {
    for (const MessageCase& c : message_cases()) {
        SCOPED_TRACE(c.name);
        // automerge-repo writes (cbor-x: 16-bit map headers and all), we read.
        J encoded = must({{"op", "encode"}, {"message", c.js}});
        // encoded["cbor"] is the hex of cbor-x's bytes; it converts to std::string for from_hex.
        auto decoded = decode_repo_message(from_hex(encoded["cbor"]));
        ASSERT_TRUE(decoded.has_value()) << decoded.error().message;
        EXPECT_EQ(decoded.value(), c.ours);
        // We write, automerge-repo reads the same object.
        J back = must({{"op", "decode"}, {"cbor", to_hex(encode_repo_message(c.ours))}});
        // The whole JSON objects are compared, so an extra or missing field on either side fails
        // the case.
        EXPECT_EQ(back["message"], c.js);
    }
}

TEST_F(RepoInterop, DocumentUrlsBothWays) {
    // Twenty rounds, each with a fresh URL from automerge-repo and a fresh random id of ours.
    for (int i = 0; i < 20; ++i) {
        // automerge-repo's new URLs parse here, and come out the same.
        std::string theirs = must({{"op", "generate_url"}})["url"];
        auto parsed = AutomergeUrl::parse(theirs);
        ASSERT_TRUE(parsed.has_value()) << theirs;
        EXPECT_EQ(parsed->to_string(), theirs);
        J detail = must({{"op", "parse_url"}, {"url", theirs}});
        // The binary id the Node side decodes must equal the bytes our parse stored.
        EXPECT_EQ(detail["binaryHex"], to_hex(parsed->document.bytes));

        // Ours, with heads, parse there to the same id and heads.
        automerge::ChangeHash h1, h2;
        // h1 changes each round: byte k is i*7+k, so 7 for i=1 and k=0, and at most 164. h2 runs
        // from 255 down to 224 in every round.
        for (size_t k = 0; k < 32; ++k) {
            h1.bytes[k] = static_cast<uint8_t>(i * 7 + k);
            h2.bytes[k] = static_cast<uint8_t>(255 - k);
        }
        AutomergeUrl ours{DocumentId::random(), std::vector{h1, h2}};
        J there = must({{"op", "parse_url"}, {"url", ours.to_string()}});
        EXPECT_EQ(there["binaryHex"], to_hex(ours.document.bytes));
        EXPECT_EQ(there["hexHeads"], J::array({to_hex(h1.bytes), to_hex(h2.bytes)}));
        EXPECT_TRUE(must({{"op", "valid_url"}, {"url", ours.to_string()}})["valid"].get<bool>());
        // Building the URL on the Node side from the same binary id and heads must give our exact
        // text, with the heads in the same order.
        J made = must({{"op", "make_url"},
                       {"binaryHex", to_hex(ours.document.bytes)},
                       {"hexHeads", J::array({to_hex(h1.bytes), to_hex(h2.bytes)})}});
        EXPECT_EQ(made["url"], ours.to_string());
    }
}

TEST_F(RepoInterop, UrlsAutomergeRepoRefusesAreRefusedHere) {
    std::string id = DocumentId::random().to_string();
    // Each text must be refused by both automerge-repo's valid_url and AutomergeUrl::parse. The
    // cases are an empty id, an id shortened or lengthened by one character, two # parts, a short
    // id of other characters, a leading space, another scheme, and a bare id.
    const std::string bad[] = {
        "automerge:",
        "automerge:" + id.substr(0, id.size() - 1),
        "automerge:" + id + "x",
        "automerge:" + id + "#a#b",
        "automerge:0OIl",
        "automerge: " + id,
        "other:" + id,
        id,
    };
    for (const std::string& url : bad) {
        SCOPED_TRACE(url);
        EXPECT_FALSE(must({{"op", "valid_url"}, {"url", url}})["valid"].get<bool>());
        EXPECT_FALSE(AutomergeUrl::parse(url).has_value());
    }
}

}  // namespace
}  // namespace orvu::sync

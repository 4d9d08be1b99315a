// Decodes arbitrary bytes as an automerge-repo network message and as a document URL.
// What decodes must encode to bytes that decode and encode to the same bytes; nothing may crash,
// whatever the nesting, counts or lengths claim.

#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "platform/sync/automerge_url.hpp"
#include "platform/sync/repo_message.hpp"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace orvu::sync;
    std::span<const uint8_t> bytes(data, size);
    auto url = AutomergeUrl::parse(std::string_view(reinterpret_cast<const char*>(data), size));
    if (url && AutomergeUrl::parse(url->to_string()) != url) std::abort();

    auto decoded = decode_repo_message(bytes);
    if (decoded.is_error()) return 0;
    // Compared as bytes: a NaN inside a kept message is not equal to itself.
    auto encoded = encode_repo_message(decoded.value());
    auto again = decode_repo_message(encoded);
    if (again.is_error() || encode_repo_message(again.value()) != encoded) std::abort();
    return 0;
}

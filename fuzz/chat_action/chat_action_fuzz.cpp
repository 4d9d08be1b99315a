// Feeds arbitrary bytes to the chat action and operation decoders; they must never crash,
// and whatever decodes must survive encode → decode unchanged.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "fuzz/chat_action/round_trip.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::string broken = orvu::chat::fuzz::check_round_trip(text);
    if (!broken.empty()) {
        std::fprintf(stderr, "round trip failed: %s\n", broken.c_str());
        std::abort();
    }
    return 0;
}

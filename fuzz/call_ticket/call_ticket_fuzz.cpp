// Reads arbitrary text as a call ticket. Nothing may crash; a ticket that reads must write a
// text that reads back to the same address.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "p2p_endpoint.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    auto address = orvu_p2p::parse_ticket(text);
    if (!address) return 0;
    auto again = orvu_p2p::parse_ticket(orvu_p2p::write_ticket(address.value()));
    if (!again || again.value() != address.value()) {
        std::fprintf(stderr, "ticket does not read back after writing\n");
        std::abort();
    }
    return 0;
}

// Feeds arbitrary bytes to Document::load. Whatever loads must save and load again to the
// same heads and the same changes: a file we accept is one we can write back.

#include <cstdint>
#include <cstdlib>
#include <span>

#include "automerge/document.hpp"
#include "fuzz/support/chunk_checksums.hpp"
#include "fuzz/support/timeout_watchdog.hpp"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    orvu::fuzz::start_timeout_watchdog();
    return 0;
}

extern "C" size_t LLVMFuzzerCustomMutator(uint8_t* data, size_t size, size_t max_size, unsigned seed) {
    return orvu::fuzz::mutate_recomputing_checksums(data, size, max_size, seed);
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace automerge;
    auto loaded = Document::load(std::span<const uint8_t>(data, size), ActorId::from_hex("ff").value());
    if (loaded.is_error()) return 0;
    Document& doc = loaded.value();
    Bytes saved = doc.save();
    auto again = Document::load(saved);
    if (again.is_error()) std::abort();
    if (again.value().heads() != doc.heads()) std::abort();
    if (again.value().all_changes() != doc.all_changes()) std::abort();
    if (again.value().waiting_changes() != doc.waiting_changes()) std::abort();
    return 0;
}

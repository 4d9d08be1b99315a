// The per-connection allocator: what the library still holds when the connection goes is
// freed with it (the leak check of the sanitizer build sees the difference).

#include "platform/p2p/connection_memory.hpp"

#include <gtest/gtest.h>

#include <cstring>

namespace {

using orvu_p2p::ConnectionMemory;

TEST(ConnectionMemory, KeepsCountOfHeldBlocksAndFreesTheRestAtTheEnd) {
    ConnectionMemory memory;
    const ngtcp2_mem* mem = memory.mem();
    void* a = mem->malloc(160, mem->user_data);
    void* b = mem->calloc(4, 40, mem->user_data);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    for (std::size_t i = 0; i < 160; ++i) EXPECT_EQ(static_cast<unsigned char*>(b)[i], 0) << i;
    std::memset(a, 7, 160);
    void* grown = mem->realloc(a, 4096, mem->user_data);
    ASSERT_NE(grown, nullptr);
    EXPECT_EQ(static_cast<unsigned char*>(grown)[159], 7);
    void* fresh = mem->realloc(nullptr, 32, mem->user_data);  // realloc of nothing allocates
    EXPECT_EQ(memory.blocks(), 3u);
    mem->free(b, mem->user_data);
    mem->free(nullptr, mem->user_data);
    EXPECT_EQ(memory.blocks(), 2u);
    (void)fresh;
    // `grown` and `fresh` are left for the destructor, as a leaked pool object would be.
}

}  // namespace

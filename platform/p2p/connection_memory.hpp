#pragma once

// The allocator of one QUIC connection. ngtcp2 0.12 now and then hands a stream frame it got
// from the allocator back to its per-connection object pool (the frame's piece count, which
// decides where it came from, changes when lost data is split and sent again), and the pool
// never returns it: a small leak per connection that saw loss. Every block ngtcp2 takes for a
// connection is recorded here, and whatever is still held when the connection is deleted is
// freed with it.

#include <ngtcp2/ngtcp2.h>

#include <cstddef>
#include <unordered_set>

namespace orvu_p2p {

class ConnectionMemory {
  public:
    ConnectionMemory();
    ConnectionMemory(const ConnectionMemory&) = delete;
    ConnectionMemory& operator=(const ConnectionMemory&) = delete;
    // Call only after the connection that used it was deleted.
    ~ConnectionMemory();

    [[nodiscard]] const ngtcp2_mem* mem() const { return &m_mem; }
    [[nodiscard]] std::size_t blocks() const { return m_blocks.size(); }

  private:
    static void* allocate(std::size_t size, void* self);
    static void release(void* block, void* self);
    static void* allocate_zeroed(std::size_t count, std::size_t size, void* self);
    static void* reallocate(void* block, std::size_t size, void* self);

    ngtcp2_mem m_mem;
    std::unordered_set<void*> m_blocks;
};

}  // namespace orvu_p2p

/*
 * Implements the allocator table QUIC is given for one connection. Each of the four callbacks
 * recovers the ConnectionMemory from its user-data pointer and calls the C allocator. It keeps the
 * set of live blocks up to date, so the destructor frees every block still recorded when the
 * connection is gone.
 */
#include "platform/p2p/connection_memory.hpp"

#include <cstdlib>

namespace orvu_p2p {

ConnectionMemory::ConnectionMemory() : m_mem{this, allocate, release, allocate_zeroed, reallocate} {}

ConnectionMemory::~ConnectionMemory() {
    for (void* block : m_blocks) std::free(block);
}

void* ConnectionMemory::allocate(std::size_t size, void* self) {
    void* block = std::malloc(size);
    if (block) static_cast<ConnectionMemory*>(self)->m_blocks.insert(block);
    return block;
}

void ConnectionMemory::release(void* block, void* self) {
    if (!block) return;
    static_cast<ConnectionMemory*>(self)->m_blocks.erase(block);
    std::free(block);
}

void* ConnectionMemory::allocate_zeroed(std::size_t count, std::size_t size, void* self) {
    void* block = std::calloc(count, size);
    if (block) static_cast<ConnectionMemory*>(self)->m_blocks.insert(block);
    return block;
}

void* ConnectionMemory::reallocate(void* block, std::size_t size, void* self) {
    auto& blocks = static_cast<ConnectionMemory*>(self)->m_blocks;
    void* moved = std::realloc(block, size);
    if (!moved) return nullptr;  // the old block is still held
    // realloc may move the block, so the old address leaves the set and the new one enters it; a
    // null old block acts as a fresh allocation and only adds.
    if (block) blocks.erase(block);
    blocks.insert(moved);
    return moved;
}

}  // namespace orvu_p2p

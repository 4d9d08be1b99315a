/*
 * Holds a short array of uint32_t, either in the union's inline word or in a heap array.
 * m_capacity alone decides which union member is live: 1 means inline, and anything larger means
 * heap. Copies allocate their own heap array. Moves hand the pointer over and reset the source to
 * an empty inline list, so each heap array has a single owner that frees it. Positions are neither
 * checked nor widened: callers keep them within the size.
 */
#pragma once

// A short list of op indices (or other indexes), stored inline while it holds one (the
// usual case: one visible value per key, one dependency per change) and on the heap
// beyond that.

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <span>

namespace automerge {

class OpList {
  public:
    OpList() = default;
    OpList(const OpList& other) { assign(other); }
    OpList& operator=(const OpList& other) {
        if (this != &other) {
            release();
            assign(other);
        }
        return *this;
    }
    // The source is left with capacity 1 so that its destructor does not delete the pointer that
    // now belongs here.
    OpList(OpList&& other) noexcept : m_size(other.m_size), m_capacity(other.m_capacity) {
        if (m_capacity <= 1)
            m_one = other.m_one;
        else
            m_many = other.m_many;
        other.m_size = 0;
        other.m_capacity = 1;
    }
    OpList& operator=(OpList&& other) noexcept {
        if (this != &other) {
            release();
            m_size = other.m_size;
            m_capacity = other.m_capacity;
            if (m_capacity <= 1)
                m_one = other.m_one;
            else
                m_many = other.m_many;
            other.m_size = 0;
            other.m_capacity = 1;
        }
        return *this;
    }
    ~OpList() { release(); }

    [[nodiscard]] bool empty() const { return m_size == 0; }
    [[nodiscard]] uint32_t size() const { return m_size; }
    [[nodiscard]] const uint32_t* data() const { return m_capacity <= 1 ? &m_one : m_many; }
    [[nodiscard]] std::span<const uint32_t> items() const { return {data(), m_size}; }
    [[nodiscard]] uint32_t back() const { return data()[m_size - 1]; }
    uint32_t operator[](uint32_t i) const { return data()[i]; }
    [[nodiscard]] const uint32_t* begin() const { return data(); }
    [[nodiscard]] const uint32_t* end() const { return data() + m_size; }
    void push_back(uint32_t value) { insert_at(m_size, value); }

    // position may be at most m_size. memmove shifts the tail right by one, so inserting 7 at 1
    // into [3,9] gives [3,7,9].
    void insert_at(uint32_t position, uint32_t value) {
        if (m_size + 1 > m_capacity) grow();
        uint32_t* d = mutable_data();
        std::memmove(d + position + 1, d + position, (m_size - position) * sizeof(uint32_t));
        d[position] = value;
        ++m_size;
    }
    // Removes the first occurrence; returns whether it was there.
    bool remove(uint32_t value) {
        uint32_t* d = mutable_data();
        for (uint32_t i = 0; i < m_size; ++i) {
            if (d[i] == value) {
                std::memmove(d + i, d + i + 1, (m_size - i - 1) * sizeof(uint32_t));
                --m_size;
                return true;
            }
        }
        return false;
    }
    // The heap array, if any, is kept for reuse. Only the destructor, a copy assignment or a move
    // assignment frees it.
    void clear() { m_size = 0; }

  private:
    uint32_t* mutable_data() { return m_capacity <= 1 ? &m_one : m_many; }
    void grow() {
        // Capacity goes from 1 to 4 and then doubles (4, 8, 16), so it is never 2 or 3.
        uint32_t capacity = m_capacity < 4 ? 4 : m_capacity * 2;
        auto* fresh = new uint32_t[capacity];
        // data() still points at the old storage here, whether that is the inline word or the
        // heap.
        std::memcpy(fresh, data(), m_size * sizeof(uint32_t));
        release_heap();
        m_many = fresh;
        m_capacity = capacity;
    }
    void release_heap() {
        if (m_capacity > 1) delete[] m_many;
    }
    void release() {
        release_heap();
        m_size = 0;
        m_capacity = 1;
    }
    void assign(const OpList& other) {
        m_size = other.m_size;
        if (other.m_capacity <= 1) {
            m_capacity = 1;
            m_one = other.m_one;
        } else {
            // A heap source is always copied to the heap, with at least 4 entries even when it
            // holds fewer, because capacity 1 would mean inline.
            m_capacity = std::max<uint32_t>(other.m_size, 4);
            m_many = new uint32_t[m_capacity];
            std::memcpy(m_many, other.m_many, m_size * sizeof(uint32_t));
        }
    }

    uint32_t m_size = 0;
    uint32_t m_capacity = 1;
    union {
        uint32_t m_one = 0;
        uint32_t* m_many;
    };
};

}  // namespace automerge

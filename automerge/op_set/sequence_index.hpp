#pragma once

// The order of a list's or text's elements, tombstones included, with running sums so
// that both "which element is at visible index i" and "where is element e" take
// O(log n): elements sit in blocks of at most 256, and a Fenwick tree over the blocks
// sums their totals, visible counts and text widths.

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace automerge {

// What an element contributes to each way of counting positions.
struct ElementWidths {
    uint32_t visible = 0;      // 1 if the element shows in the list, else 0
    uint32_t utf8 = 0;         // bytes of its text
    uint32_t utf16 = 0;        // UTF-16 code units of its text
    uint32_t code_points = 0;  // Unicode scalar values of its text
    bool operator==(const ElementWidths&) const = default;
};

enum class SeqMetric : uint8_t { All, Visible, Utf8, Utf16, CodePoints };

// The element data the index keeps up to date: which block holds it, and its widths.
struct ElementSlot {
    static constexpr uint32_t unplaced = UINT32_MAX;  // not in the index yet
    uint32_t block = 0;
    ElementWidths widths;
};

class SequenceIndex {
  public:
    SequenceIndex();

    [[nodiscard]] uint64_t total(SeqMetric metric) const;
    [[nodiscard]] uint32_t size() const { return m_size; }

    // Inserts `element` so that it ends up at position `position` (counting all elements).
    void insert(uint32_t position, uint32_t element, std::vector<ElementSlot>& slots);
    // Fills an empty index with `elements` in this order (half-full blocks, room to grow).
    void assign(std::span<const uint32_t> elements, std::vector<ElementSlot>& slots);
    // Applies new widths for an element already in the index.
    void set_widths(uint32_t element, ElementWidths widths, std::vector<ElementSlot>& slots);

    [[nodiscard]] uint32_t element_at(uint32_t position) const;
    // Position of an element among all elements.
    [[nodiscard]] uint32_t position_of(uint32_t element, const std::vector<ElementSlot>& slots) const;
    // Sum of `metric` over the elements before `position`.
    [[nodiscard]] uint64_t prefix(SeqMetric metric, uint32_t position,
                                  const std::vector<ElementSlot>& slots) const;

    struct Found {
        uint32_t position;  // of the element holding the offset
        uint64_t before;    // sum of the metric over the elements before it
    };
    // The first element whose running sum of `metric` exceeds `offset`; the offset must be
    // below total(metric).
    [[nodiscard]] Found find(SeqMetric metric, uint64_t offset, const std::vector<ElementSlot>& slots) const;

    // Visits the elements from `position` on, in order, while f(element) returns true.
    template <class F>
    void for_each_from(uint32_t position, F&& f) const {
        if (position >= m_size) return;
        auto [block_position, before] = tree_find(SeqMetric::All, position);
        size_t offset = position - before;
        for (size_t b = block_position; b < m_order.size(); ++b, offset = 0) {
            const auto& elements = m_blocks[m_order[b]].elements;
            for (size_t i = offset; i < elements.size(); ++i)
                if (!f(elements[i])) return;
        }
    }

    template <class F>
    void for_each(F&& f) const {
        for (uint32_t id : m_order)
            for (uint32_t e : m_blocks[id].elements) f(e);
    }

  private:
    struct Sums {
        uint64_t all = 0, visible = 0, utf8 = 0, utf16 = 0, code_points = 0;
        [[nodiscard]] uint64_t get(SeqMetric metric) const;
        void add(const ElementWidths& w, int sign);
        void add(const Sums& s, int sign);
    };
    struct Block {
        std::vector<uint32_t> elements;
        Sums sums;
        uint32_t position = 0;  // index in m_order
    };

    void split(uint32_t block_id, std::vector<ElementSlot>& slots);
    void rebuild_tree() const;
    void tree_add(uint32_t position, const Sums& delta, int sign);
    [[nodiscard]] Sums tree_prefix(uint32_t block_position) const;
    // The block position whose running sum of the metric first exceeds offset, and the sum before it.
    [[nodiscard]] std::pair<uint32_t, uint64_t> tree_find(SeqMetric metric, uint64_t offset) const;
    [[nodiscard]] static uint64_t metric_of(SeqMetric metric, const ElementWidths& w);

    std::vector<Block> m_blocks;    // by block id
    std::vector<uint32_t> m_order;  // block ids in sequence order
    Sums m_total;
    uint32_t m_size = 0;
    mutable std::vector<Sums> m_tree;   // Fenwick tree over m_order (1-based)
    mutable uint32_t m_tree_clean = 0;  // entries 1..m_tree_clean are up to date
};

}  // namespace automerge

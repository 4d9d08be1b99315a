/*
 * Keeps the order of a list or text as blocks of element indices, each block carrying sums for
 * several metrics (element count, visible, UTF-8, UTF-16, code points). m_order lists block ids in
 * sequence order, and each block records its own position there. The caller's slots record each
 * element's block and widths. A Fenwick tree over the block sums, taken in order, gives prefix
 * sums and offset lookups; a split only marks part of it stale, and the next read rebuilds that
 * part. Each lookup goes from the tree to a block, then scans inside that block.
 */
#include "automerge/op_set/sequence_index.hpp"

#include "base/result.hpp"

#include <algorithm>

namespace automerge {

namespace {
constexpr size_t max_block_size = 256;

// The lowest set bit of i: 12 gives 4, 7 gives 1.
size_t low_bit(size_t i) {
    return i & (~i + 1);
}
}  // namespace

uint64_t SequenceIndex::Sums::get(SeqMetric metric) const {
    switch (metric) {
        case SeqMetric::All:
            return all;
        case SeqMetric::Visible:
            return visible;
        case SeqMetric::Utf8:
            return utf8;
        case SeqMetric::Utf16:
            return utf16;
        case SeqMetric::CodePoints:
            return code_points;
    }
    return 0;
}

void SequenceIndex::Sums::add(const ElementWidths& w, int sign) {
    all += sign;
    visible += static_cast<int64_t>(sign) * w.visible;
    utf8 += static_cast<int64_t>(sign) * w.utf8;
    utf16 += static_cast<int64_t>(sign) * w.utf16;
    code_points += static_cast<int64_t>(sign) * w.code_points;
}

void SequenceIndex::Sums::add(const Sums& s, int sign) {
    all += sign * static_cast<int64_t>(s.all);
    visible += sign * static_cast<int64_t>(s.visible);
    utf8 += sign * static_cast<int64_t>(s.utf8);
    utf16 += sign * static_cast<int64_t>(s.utf16);
    code_points += sign * static_cast<int64_t>(s.code_points);
}

uint64_t SequenceIndex::metric_of(SeqMetric metric, const ElementWidths& w) {
    switch (metric) {
        case SeqMetric::All:
            return 1;
        case SeqMetric::Visible:
            return w.visible;
        case SeqMetric::Utf8:
            return w.utf8;
        case SeqMetric::Utf16:
            return w.utf16;
        case SeqMetric::CodePoints:
            return w.code_points;
    }
    return 0;
}

// One empty block from the start gives appends a block to land in, and lets tree_find skip the
// tree.
SequenceIndex::SequenceIndex() {
    m_blocks.push_back(Block{});
    m_order.push_back(0);
}

uint64_t SequenceIndex::total(SeqMetric metric) const {
    return m_total.get(metric);
}

void SequenceIndex::insert(uint32_t position, uint32_t element, std::vector<ElementSlot>& slots) {
    VERIFY(position <= m_size);
    // Find the block: the one holding `position`, or the end of the last block.
    uint32_t block_position;
    uint32_t offset;
    // Appends are taken apart because tree_find, given an offset equal to the size, passes every
    // block. The before count it returns would then include the last block.
    if (position == m_size) {
        block_position = static_cast<uint32_t>(m_order.size() - 1);
        offset = static_cast<uint32_t>(m_blocks[m_order[block_position]].elements.size());
    } else {
        auto [found, before] = tree_find(SeqMetric::All, position);
        block_position = found;
        offset = static_cast<uint32_t>(position - before);
    }
    uint32_t id = m_order[block_position];
    Block& block = m_blocks[id];
    block.elements.insert(block.elements.begin() + offset, element);
    ElementSlot& slot = slots[element];
    slot.block = id;
    block.sums.add(slot.widths, 1);
    m_total.add(slot.widths, 1);
    ++m_size;
    Sums delta;
    delta.add(slot.widths, 1);
    // The tree is updated while the block still sits at block_position. A split afterwards only
    // marks later tree entries stale.
    tree_add(block_position, delta, 1);
    if (block.elements.size() > max_block_size) split(id, slots);
}

// Bulk load into an empty index. Blocks are filled only half way, so later inserts can go on for a
// while without splitting: 300 elements give blocks of 128, 128 and 44.
void SequenceIndex::assign(std::span<const uint32_t> elements, std::vector<ElementSlot>& slots) {
    VERIFY(m_size == 0);
    m_blocks.clear();
    m_order.clear();
    m_total = Sums{};
    constexpr size_t fill = max_block_size / 2;
    for (size_t first = 0; first < elements.size(); first += fill) {
        uint32_t id = static_cast<uint32_t>(m_blocks.size());
        Block& block = m_blocks.emplace_back();
        block.position = id;
        auto part = elements.subspan(first, std::min(fill, elements.size() - first));
        block.elements.assign(part.begin(), part.end());
        for (uint32_t e : part) {
            slots[e].block = id;
            block.sums.add(slots[e].widths, 1);
        }
        m_total.add(block.sums, 1);
        m_order.push_back(id);
    }
    if (m_blocks.empty()) {
        m_blocks.emplace_back();
        m_order.push_back(0);
    }
    m_size = static_cast<uint32_t>(elements.size());
    // With clean at 0, the next lookup rebuilds every entry from the block sums.
    m_tree.clear();
    m_tree_clean = 0;
}

void SequenceIndex::set_widths(uint32_t element, ElementWidths widths, std::vector<ElementSlot>& slots) {
    ElementSlot& slot = slots[element];
    if (slot.widths == widths) return;
    Sums delta;
    delta.add(widths, 1);
    delta.add(slot.widths, -1);
    // delta is the new widths minus the old. The element count does not change, so all is zeroed.
    // A utf8 width going from 3 to 0 gives −3, applied to the block, the total and the tree alike.
    delta.all = 0;
    Block& block = m_blocks[slot.block];
    block.sums.add(delta, 1);
    m_total.add(delta, 1);
    tree_add(block.position, delta, 1);
    slot.widths = widths;
}

void SequenceIndex::split(uint32_t block_id, std::vector<ElementSlot>& slots) {
    // The new block is pushed before any reference into m_blocks is taken, since the push may
    // reallocate. Block ids never change; only positions in m_order do.
    uint32_t fresh_id = static_cast<uint32_t>(m_blocks.size());
    m_blocks.push_back(Block{});
    Block& block = m_blocks[block_id];
    Block& fresh = m_blocks[fresh_id];
    // 257 elements keep 128 here and move 129 into the new block.
    size_t half = block.elements.size() / 2;
    fresh.elements.assign(block.elements.begin() + half, block.elements.end());
    block.elements.resize(half);
    for (uint32_t e : fresh.elements) {
        slots[e].block = fresh_id;
        fresh.sums.add(slots[e].widths, 1);
    }
    block.sums.add(fresh.sums, -1);
    m_order.insert(m_order.begin() + block.position + 1, fresh_id);
    // Every block after the new one moves one place along, so its stored position is rewritten.
    for (uint32_t p = block.position + 1; p < m_order.size(); ++p) m_blocks[m_order[p]].position = p;
    // Tree entries up to the split block's position cover only blocks before it.
    m_tree_clean = std::min(m_tree_clean, block.position);
}

void SequenceIndex::rebuild_tree() const {
    // Entry i sums the blocks at positions [i - low_bit(i), i). Entries 1..clean are still
    // right; the rest start from their own block and gather their children again. The
    // clean entries that feed a dirty parent are exactly those on clean's prefix path.
    // Splits mostly happen near where text is being typed, so this is far less than a
    // whole rebuild per split.
    size_t n = m_order.size();
    size_t clean = m_tree_clean;
    m_tree.resize(n + 1);
    for (size_t i = clean + 1; i <= n; ++i) m_tree[i] = m_blocks[m_order[i - 1]].sums;
    for (size_t j = clean; j > 0; j -= low_bit(j))
        if (size_t parent = j + low_bit(j); parent <= n) m_tree[parent].add(m_tree[j], 1);
    // Ascending order completes each entry before it is added to its parent, whose index is always
    // larger.
    for (size_t j = clean + 1; j <= n; ++j)
        if (size_t parent = j + low_bit(j); parent <= n) m_tree[parent].add(m_tree[j], 1);
    m_tree_clean = static_cast<uint32_t>(n);
}

void SequenceIndex::tree_add(uint32_t position, const Sums& delta, int sign) {
    // Dirty entries are harmless to update: a rebuild sets them afresh from the blocks.
    for (size_t i = position + 1; i < m_tree.size(); i += low_bit(i)) m_tree[i].add(delta, sign);
}

// Sums of all blocks before block_position. For 6, this adds entry 6 (blocks 4..5) and entry 4
// (blocks 0..3).
SequenceIndex::Sums SequenceIndex::tree_prefix(uint32_t block_position) const {
    Sums sum;
    if (block_position == 0) return sum;
    if (m_tree_clean < m_order.size()) rebuild_tree();
    for (size_t i = block_position; i > 0; i -= low_bit(i)) sum.add(m_tree[i], 1);
    return sum;
}

std::pair<uint32_t, uint64_t> SequenceIndex::tree_find(SeqMetric metric, uint64_t offset) const {
    if (m_order.size() == 1) return {0, 0};
    if (m_tree_clean < m_order.size()) rebuild_tree();
    size_t n = m_order.size();
    size_t step = 1;
    while (step * 2 <= n) step *= 2;
    size_t position = 0;
    uint64_t before = 0;
    for (; step > 0; step /= 2) {
        size_t next = position + step;
        if (next <= n && before + m_tree[next].get(metric) <= offset) {
            position = next;
            before += m_tree[next].get(metric);
        }
    }
    if (position >= n) position = n - 1;  // offset at or past the end: the last block
    return {static_cast<uint32_t>(position), before};
}

uint32_t SequenceIndex::element_at(uint32_t position) const {
    auto [block_position, before] = tree_find(SeqMetric::All, position);
    const Block& block = m_blocks[m_order[block_position]];
    return block.elements[position - before];
}

// The element must be in this index. Its offset is found by scanning its block, then the element
// count of earlier blocks is added.
uint32_t SequenceIndex::position_of(uint32_t element, const std::vector<ElementSlot>& slots) const {
    const Block& block = m_blocks[slots[element].block];
    uint32_t offset = 0;
    while (block.elements[offset] != element) ++offset;
    return static_cast<uint32_t>(tree_prefix(block.position).all) + offset;
}

uint64_t SequenceIndex::prefix(SeqMetric metric, uint32_t position,
                               const std::vector<ElementSlot>& slots) const {
    // The end position is answered from the total, since tree_find finds no block that starts
    // there.
    if (position == m_size) return total(metric);
    auto [block_position, before_all] = tree_find(SeqMetric::All, position);
    const Block& block = m_blocks[m_order[block_position]];
    uint64_t sum = tree_prefix(block_position).get(metric);
    // Whole blocks come from the tree; the elements before position in its own block are added one
    // by one.
    for (uint64_t i = 0; i < position - before_all; ++i)
        sum += metric_of(metric, slots[block.elements[i]].widths);
    return sum;
}

SequenceIndex::Found SequenceIndex::find(SeqMetric metric, uint64_t offset,
                                         const std::vector<ElementSlot>& slots) const {
    auto [block_position, before] = tree_find(metric, offset);
    const Block& block = m_blocks[m_order[block_position]];
    uint32_t position = static_cast<uint32_t>(tree_prefix(block_position).all);
    // Elements of zero width in the metric are passed over. Utf8 widths 1, 3, 2, with 10 before
    // and offset 12, give the second element, with 11 before it.
    for (uint32_t e : block.elements) {
        uint64_t width = metric_of(metric, slots[e].widths);
        if (before + width > offset) return {position, before};
        before += width;
        ++position;
    }
    VERIFY(false && "offset past the end of the sequence");
    return {position, before};
}

}  // namespace automerge

#include "automerge/op_set/change_graph.hpp"

#include <algorithm>

namespace automerge {

std::optional<uint32_t> ChangeGraph::find(const ChangeHash& hash) const {
    auto it = m_index.find(hash);
    if (it == m_index.end()) return std::nullopt;
    return it->second;
}

std::vector<ChangeHash> ChangeGraph::heads() const {
    std::vector<ChangeHash> out;
    out.reserve(m_heads.size());
    for (uint32_t h : m_heads) out.push_back(m_changes[h].hash);
    std::sort(out.begin(), out.end());
    return out;
}

uint32_t ChangeGraph::add(ChangeRecord record) {
    uint32_t index = static_cast<uint32_t>(m_changes.size());
    for (uint32_t dep : record.deps) std::erase(m_heads, dep);
    m_heads.push_back(index);
    if (record.actor >= m_last_seq.size()) m_last_seq.resize(record.actor + 1, 0);
    m_last_seq[record.actor] = std::max(m_last_seq[record.actor], record.seq);
    m_max_op = std::max(m_max_op, record.max_op);
    m_index.emplace(record.hash, index);
    m_changes.push_back(std::move(record));
    return index;
}

std::vector<bool> ChangeGraph::ancestors(std::span<const ChangeHash> heads) const {
    std::vector<bool> seen(m_changes.size(), false);
    std::vector<uint32_t> stack;
    for (const auto& h : heads)
        if (auto i = find(h)) stack.push_back(*i);
    while (!stack.empty()) {
        uint32_t i = stack.back();
        stack.pop_back();
        if (seen[i]) continue;
        seen[i] = true;
        for (uint32_t d : m_changes[i].deps)
            if (!seen[d]) stack.push_back(d);
    }
    return seen;
}

}  // namespace automerge

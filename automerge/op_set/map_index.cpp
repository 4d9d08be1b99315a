/*
 * Interns each distinct key string as a dense id, numbered in order of first appearance, and keeps
 * one object's visible ops per key. MapIndex searches a vector sorted by key text, comparing ids,
 * while it is small. Once it passes small_limit keys it moves everything into a std::map keyed by
 * text. The two find overloads and ensure work the same way in either form, so callers never see
 * which one is in use.
 */
#include "automerge/op_set/map_index.hpp"

#include <algorithm>

namespace automerge {

uint32_t KeyTable::intern(std::string_view key) {
    // The transparent hasher and equal_to<> let a string_view be looked up without building a
    // std::string.
    auto it = m_ids.find(key);
    if (it != m_ids.end()) return it->second;
    uint32_t id = static_cast<uint32_t>(m_strings.size());
    m_strings.emplace_back(key);
    // The string is stored twice, once in m_strings for get and once as the map's key.
    m_ids.emplace(std::string(key), id);
    return id;
}

std::optional<uint32_t> KeyTable::find(std::string_view key) const {
    auto it = m_ids.find(key);
    if (it == m_ids.end()) return std::nullopt;
    return it->second;
}

MapSlot* MapIndex::find(uint32_t key, std::string_view key_text) {
    return const_cast<MapSlot*>(static_cast<const MapIndex*>(this)->find(key, key_text));
}

const MapSlot* MapIndex::find(uint32_t key, std::string_view key_text) const {
    // In the vector, ids are compared. The tree is keyed by text, so there key_text must be the
    // text of key.
    if (!m_large) {
        for (const auto& slot : m_small)
            if (slot.key == key) return &slot;
        return nullptr;
    }
    auto it = m_large->find(key_text);
    return it == m_large->end() ? nullptr : &it->second;
}

const MapSlot* MapIndex::find_text(std::string_view key_text, const KeyTable& keys) const {
    if (!m_large) {
        for (const auto& slot : m_small)
            if (keys.get(slot.key) == key_text) return &slot;
        return nullptr;
    }
    auto it = m_large->find(key_text);
    return it == m_large->end() ? nullptr : &it->second;
}

MapSlot& MapIndex::ensure(uint32_t key, const KeyTable& keys) {
    std::string_view text = keys.get(key);
    if (!m_large) {
        auto it =
            std::lower_bound(m_small.begin(), m_small.end(), text,
                             [&](const MapSlot& slot, std::string_view t) { return keys.get(slot.key) < t; });
        // Interning gives one text one id, so an equal id at the lower bound means the key is
        // already there.
        if (it != m_small.end() && it->key == key) return *it;
        if (m_small.size() < small_limit) {
            // Room for a few keys at once: most maps (a message, a profile) hold a handful,
            // and growing one slot at a time costs an allocation per key.
            if (m_small.capacity() == 0) {
                m_small.reserve(4);
                // reserve invalidates the iterator from lower_bound, but on an empty vector the
                // insertion point can only be begin.
                it = m_small.begin();
            }
            it = m_small.insert(it, MapSlot{key, {}});
            return *it;
        }
        // The 33rd distinct key reaches this point: it moves every slot into the tree and then
        // releases the vector's storage.
        m_large = std::make_unique<LargeMap>();
        for (auto& slot : m_small) m_large->emplace(std::string(keys.get(slot.key)), std::move(slot));
        m_small.clear();
        m_small.shrink_to_fit();
    }
    auto [it, inserted] = m_large->try_emplace(std::string(text));
    // A slot that already existed keeps its key and its visible ops.
    if (inserted) it->second.key = key;
    return it->second;
}

}  // namespace automerge

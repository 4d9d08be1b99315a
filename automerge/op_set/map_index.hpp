#pragma once

// The keys of one map object in key order (UTF-8 byte order), each with its visible ops.
// Small maps, the common case, are a sorted vector; a map that grows past a few dozen
// keys moves to a tree so that inserting stays O(log n).

#include "automerge/op_set/op_list.hpp"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace automerge {

// Interned map keys: each distinct key string once per document.
class KeyTable {
  public:
    uint32_t intern(std::string_view key);
    [[nodiscard]] std::optional<uint32_t> find(std::string_view key) const;
    [[nodiscard]] std::string_view get(uint32_t id) const { return m_strings[id]; }
    [[nodiscard]] size_t size() const { return m_strings.size(); }

  private:
    struct Hash {
        using is_transparent = void;
        size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
    };
    std::vector<std::string> m_strings;
    std::unordered_map<std::string, uint32_t, Hash, std::equal_to<>> m_ids;
};

struct MapSlot {
    uint32_t key = 0;  // KeyTable id
    OpList visible;    // op indices, ascending op id; the last one wins
};

class MapIndex {
  public:
    MapIndex() = default;
    MapIndex(MapIndex&&) = default;
    MapIndex& operator=(MapIndex&&) = default;
    MapIndex(const MapIndex& other)
        : m_small(other.m_small),
          m_large(other.m_large ? std::make_unique<LargeMap>(*other.m_large) : nullptr) {}
    MapIndex& operator=(const MapIndex& other) {
        if (this != &other) *this = MapIndex(other);
        return *this;
    }

    MapSlot* find(uint32_t key, std::string_view key_text);
    [[nodiscard]] const MapSlot* find(uint32_t key, std::string_view key_text) const;
    // By text alone: small maps compare the key strings directly, which beats hashing.
    [[nodiscard]] const MapSlot* find_text(std::string_view key_text, const KeyTable& keys) const;
    MapSlot& ensure(uint32_t key, const KeyTable& keys);

    template <class F>
    void for_each(F&& f) const {
        if (!m_large) {
            for (const auto& slot : m_small) f(slot);
        } else {
            for (const auto& [text, slot] : *m_large) f(slot);
        }
    }

  private:
    static constexpr size_t small_limit = 32;
    std::vector<MapSlot> m_small;  // sorted by key text
    using LargeMap = std::map<std::string, MapSlot, std::less<>>;
    std::unique_ptr<LargeMap> m_large;  // replaces m_small once the map grows
};

}  // namespace automerge

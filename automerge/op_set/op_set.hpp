#pragma once

// Every operation of a document's history, and beside it the materialised view of what
// is visible: for each map key and each list/text element the ops that currently hold
// it (several when concurrent writes conflict), so that reads never scan history.
//
// Ops are addressed by their index in application order; op ids use indexes into the
// op set's own actor table. One entry point, apply(), serves local edits and remote
// changes alike.

#include "automerge/op_set/map_index.hpp"
#include "automerge/op_set/packed_value.hpp"
#include "automerge/op_set/sequence_index.hpp"
#include "automerge/storage/change.hpp"

#include <memory>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

namespace automerge {

inline constexpr uint32_t no_index = UINT32_MAX;

struct OpId {
    uint32_t counter = 0;
    uint32_t actor = 0;  // index into the op set's actor table
    bool operator==(const OpId&) const = default;
    [[nodiscard]] uint64_t packed() const { return (uint64_t{counter} << 32) | actor; }
};

// Kept small (32 bytes): a document holds one per edit. Its value is kept apart
// (OpSet::packed_value), so that what reads the ids and keys of many ops, such as a
// save, reads two thirds of the memory.
struct Op {
    OpId id;
    uint32_t obj = 0;
    // Map ops: the key id. Sequence ops: the target element, or for inserts the element
    // they go after (no_index for the head).
    uint32_t key = 0;
    uint32_t element = no_index;  // insert ops: the element they created
    uint32_t child = no_index;    // make ops: the object they created
    uint32_t succ = no_index;     // first link of its successor list (OpSet::successors)
    Action action = Action::Set;
    bool insert = false;
    bool expand = false;
};

struct Object {
    ObjType type = ObjType::Map;
    uint32_t make_op = no_index;               // no_index for the root
    uint32_t visible_keys = 0;                 // maps: keys with at least one visible op
    uint64_t revision = 0;                     // see OpSet::revision
    MapIndex map_index;                        // maps
    std::unique_ptr<SequenceIndex> seq_index;  // lists and text (boxed: most objects are small maps)

    Object() = default;
    Object(Object&&) = default;
    Object& operator=(Object&&) = default;
    Object(const Object& other)
        : type(other.type),
          make_op(other.make_op),
          visible_keys(other.visible_keys),
          revision(other.revision),
          map_index(other.map_index),
          seq_index(other.seq_index ? std::make_unique<SequenceIndex>(*other.seq_index) : nullptr) {}
    Object& operator=(const Object& other) {
        if (this != &other) *this = Object(other);
        return *this;
    }

    [[nodiscard]] bool is_sequence() const { return type == ObjType::List || type == ObjType::Text; }
    [[nodiscard]] const MapIndex& map() const { return map_index; }
    [[nodiscard]] const SequenceIndex& seq() const { return *seq_index; }
};

// A list or text element. The op that made it is kept apart (OpSet::insert_op), so that
// what walks many elements in order, such as a save, reads a few bytes for each.
struct Element {
    OpList visible;  // op indices, ascending op id; the last one wins
};

// An op to apply: its references already resolved to indices.
struct NewOp {
    OpId id;
    uint32_t obj = 0;
    uint32_t key = 0;  // as Op::key
    Action action = Action::Set;
    bool insert = false;
    bool expand = false;
    uint32_t mark_name = no_index;
    ScalarValue value;
    std::span<const uint32_t> preds;  // op indices
};

class OpSet {
  public:
    OpSet();

    // --- Actors ---
    uint32_t ensure_actor(const ActorId& actor);
    [[nodiscard]] std::optional<uint32_t> find_actor(const ActorId& actor) const;
    [[nodiscard]] const ActorId& actor(uint32_t index) const { return m_actors[index]; }
    [[nodiscard]] size_t actor_count() const { return m_actors.size(); }
    // Automerge's total order: counter first, then actor bytes.
    [[nodiscard]] bool less(OpId a, OpId b) const { return order_key(a) < order_key(b); }
    // A number that orders op ids as less() does, for sorting many of them.
    [[nodiscard]] uint64_t order_key(OpId id) const {
        return (uint64_t{id.counter} << 32) | m_actor_rank[id.actor];
    }

    // --- Ops, objects, elements ---
    [[nodiscard]] KeyTable& keys() { return m_keys; }
    [[nodiscard]] const KeyTable& keys() const { return m_keys; }
    [[nodiscard]] std::optional<uint32_t> find_op(OpId id) const;
    [[nodiscard]] const Op& op(uint32_t index) const { return m_ops[index]; }
    [[nodiscard]] const PackedValue& packed_value(uint32_t op) const { return m_values[op]; }
    [[nodiscard]] ScalarValue value(uint32_t op) const { return m_arena.unpack(m_values[op]); }
    [[nodiscard]] std::string_view value_bytes(const PackedValue& value) const {
        return m_arena.bytes(value);
    }
    // Ascending op id: the ops that superseded or incremented this one.
    [[nodiscard]] std::vector<OpId> successors(uint32_t op) const;
    template <class F>
    void for_each_successor(uint32_t op, F&& f) const {
        for (uint32_t link = m_ops[op].succ; link != no_index; link = m_succ_links[link].next)
            f(m_succ_links[link].id);
    }
    // The same from a link where such a walk starts (Op::succ).
    template <class F>
    void for_each_successor_link(uint32_t link, F&& f) const {
        for (; link != no_index; link = m_succ_links[link].next) f(m_succ_links[link].id);
    }
    // Asks for a link's memory ahead of such a walk (links sit in the order they were made).
    void prefetch_successor_link(uint32_t link) const { __builtin_prefetch(&m_succ_links[link]); }
    // Bytes of every string and byte array ever stored.
    [[nodiscard]] size_t value_arena_size() const { return m_arena.size(); }
    // The mark name of a mark op, or nullopt.
    [[nodiscard]] std::optional<std::string_view> mark_name(uint32_t op) const;
    [[nodiscard]] size_t op_count() const { return m_ops.size(); }
    // How many ops are marks or have the expand flag: usually none.
    [[nodiscard]] size_t mark_or_expand_count() const { return m_mark_or_expand; }
    // Every op that is neither an insert nor a delete (map ops, and updates of elements
    // that exist already), ascending: text made by typing has next to none of them.
    [[nodiscard]] std::span<const uint32_t> keyed_ops() const { return m_keyed_ops; }
    [[nodiscard]] uint32_t max_counter() const { return m_max_counter; }
    // The largest counter of the actor's ops, 0 if none: its next op must be above it.
    [[nodiscard]] uint32_t last_counter(uint32_t actor) const;
    [[nodiscard]] const Object& object(uint32_t index) const { return m_objects[index]; }
    // A number that changes whenever an op lands in the object or in any object nested in
    // it. Numbers come from one counter for the whole process, so two objects (in this
    // document or in a fork or copy of it) with the same number have the same content:
    // callers may key caches of derived data on it.
    [[nodiscard]] uint64_t revision(uint32_t obj) const { return m_objects[obj].revision; }
    [[nodiscard]] size_t object_count() const { return m_objects.size(); }
    // Root is {0, 0}.
    [[nodiscard]] OpId object_id(uint32_t obj) const { return m_object_ids[obj]; }
    [[nodiscard]] const Element& element(uint32_t index) const { return m_elements[index]; }
    [[nodiscard]] uint32_t insert_op(uint32_t element) const { return m_insert_ops[element]; }
    [[nodiscard]] std::span<const uint32_t> insert_ops() const { return m_insert_ops; }  // by element
    [[nodiscard]] uint32_t element_count() const { return static_cast<uint32_t>(m_elements.size()); }
    [[nodiscard]] const ElementWidths& element_widths(uint32_t index) const { return m_slots[index].widths; }
    [[nodiscard]] const std::vector<ElementSlot>& element_slots() const { return m_slots; }

    // --- Reads of the visible state ---
    // Visible ops at a map key (ascending; last wins), or nullptr when the key never existed.
    [[nodiscard]] const OpList* map_visible(uint32_t obj, std::string_view key) const;
    // The same by key id (KeyTable) and text.
    [[nodiscard]] const OpList* map_visible(uint32_t obj, uint32_t key, std::string_view key_text) const;
    // Element at a visible index of a list or text (counting elements).
    [[nodiscard]] std::optional<uint32_t> element_at_visible(uint32_t obj, uint64_t index) const;
    // Element holding unit offset `offset` of the chosen metric, and the metric's sum before it.
    [[nodiscard]] std::optional<SequenceIndex::Found> find_in_sequence(uint32_t obj, SeqMetric metric,
                                                                       uint64_t offset) const;
    [[nodiscard]] uint64_t sequence_length(uint32_t obj, SeqMetric metric) const;
    // The current value of a counter set by op `op`: its initial value plus every increment.
    [[nodiscard]] int64_t counter_value(uint32_t op) const;
    // Text of one element of a text object (U+FFFC for anything that is not a string).
    [[nodiscard]] std::string_view element_text(uint32_t element) const;

    // --- Writing ---
    // Applies one op whose references are valid. Returns its index.
    uint32_t apply(NewOp&& op);
    // Room for `ops` ops in all (loading knows the count up front).
    void reserve(size_t ops) {
        m_ops.reserve(ops);
        m_values.reserve(ops);
    }
    // Loading a document chunk, whose rows already hold every sequence in order: elements
    // made from here on are not placed one by one (RGA integration, the bulk of loading
    // text) until place_deferred() gets all of them in document order. Nothing may read
    // those sequences in between. false: the list does not match what was made (the
    // document is then unusable and must be dropped).
    void defer_sequence_order();
    bool place_deferred(std::span<const uint32_t> elements);

  private:
    void remove_visible(uint32_t op_index);
    void add_visible(uint32_t op_index);
    void add_to_list(OpList& list, uint32_t op_index);
    void refresh_element(uint32_t obj, uint32_t element);
    uint32_t integrate(const SequenceIndex& seq, uint32_t reference, OpId id) const;
    void rerank_actors();
    void touch(uint32_t obj, uint64_t revision);

    std::vector<ActorId> m_actors;
    std::vector<uint32_t> m_actor_rank;  // rank of each actor in byte order
    KeyTable m_keys;
    std::vector<Op> m_ops;
    std::vector<PackedValue> m_values;  // by op
    size_t m_mark_or_expand = 0;
    std::vector<uint32_t> m_keyed_ops;
    // Op ids to op indices. An actor's ops arrive in rising counter order and a change's
    // ops sit next to each other, so each actor's ops form a few runs of consecutive
    // counters at consecutive indices: far smaller than a hash map entry per op.
    struct OpRun {
        uint32_t first_counter;
        uint32_t count;
        uint32_t first_index;
    };
    std::vector<std::vector<OpRun>> m_op_runs;  // by actor
    std::vector<Object> m_objects;
    std::vector<OpId> m_object_ids;  // by object: the id of the op that made it
    std::vector<Element> m_elements;
    std::vector<uint32_t> m_insert_ops;                   // by element
    std::vector<ElementSlot> m_slots;                     // kept by the sequence indexes
    std::unordered_map<uint32_t, int64_t> m_increments;   // counter op -> sum of its increments
    std::unordered_map<uint32_t, uint32_t> m_mark_names;  // mark op -> key id of its name
    struct SuccLink {
        OpId id;
        uint32_t next = no_index;
    };
    std::vector<SuccLink> m_succ_links;
    ValueArena m_arena;
    uint32_t m_max_counter = 0;
    bool m_defer_order = false;
    uint32_t m_deferred_from = 0;  // first element made while deferring
};

}  // namespace automerge

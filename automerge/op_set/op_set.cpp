/*
 * Stores every op in the order applied, with parallel vectors for values and op records. Per-actor
 * runs map op ids to positions, linked lists hold successors, and each map key or sequence element
 * keeps its visible ops. Objects sit in a table whose entry 0 is the root map. apply appends an
 * op, links it as a successor of its preds and hides or increments them. It then places an
 * inserted element in its sequence, updates visibility, moves revisions up to the root and, for
 * make ops, creates the child object. During a bulk load, defer_sequence_order and place_deferred
 * bracket inserts so that sequences are built in one step.
 */
#include "automerge/op_set/op_set.hpp"

#include "base/result.hpp"

#include <algorithm>
#include <atomic>
#include <numeric>

namespace automerge {

namespace {

// Only Set and the actions is_make accepts leave a value that can become visible. Deletes,
// increments and the rest only affect their preds.
bool holds_value(Action action) {
    return action == Action::Set || is_make(action);
}

// Every action not listed maps to Map, so apply calls this only for make actions.
ObjType type_made_by(Action action) {
    switch (action) {
        case Action::MakeList:
            return ObjType::List;
        case Action::MakeText:
            return ObjType::Text;
        case Action::MakeTable:
            return ObjType::Table;
        default:
            return ObjType::Map;
    }
}

// One counter serves every OpSet and thread. Relaxed ordering suffices because only uniqueness and
// growth matter, and the + 1 keeps 0 from ever being a revision.
std::atomic<uint64_t> revision_counter{0};

uint64_t next_revision() {
    return revision_counter.fetch_add(1, std::memory_order_relaxed) + 1;
}

constexpr std::string_view object_replacement = "\xef\xbf\xbc";  // U+FFFC

// Example: "é" (bytes c3 a9) gives utf8 2, code_points 1 and utf16 1. A four-byte character
// starting with f0 gives utf8 4, code_points 1 and utf16 2.
ElementWidths text_widths(std::string_view text) {
    ElementWidths w;
    w.visible = 1;
    w.utf8 = static_cast<uint32_t>(text.size());
    for (unsigned char c : text) {
        // Continuation bytes have the form 10xxxxxx. Every other byte starts a code point.
        if ((c & 0xc0) != 0x80) {
            ++w.code_points;
            // Lead bytes from 0xf0 up start four-byte sequences, which take a surrogate pair in
            // UTF-16.
            w.utf16 += c >= 0xf0 ? 2 : 1;
        }
    }
    return w;
}

}  // namespace

// The root is object 0 with id {0,0}. It has no make op, which is where touch stops.
OpSet::OpSet() {
    Object root;
    root.type = ObjType::Map;
    root.revision = next_revision();
    m_objects.push_back(std::move(root));
    m_object_ids.push_back(OpId{0, 0});
}

// Every container of a changed object gets the same new revision, so a change deep in a tree shows
// up at each level above it.
void OpSet::touch(uint32_t obj, uint64_t revision) {
    // Objects only nest under the object their make op went into, so the walk ends at the root.
    for (;;) {
        Object& o = m_objects[obj];
        o.revision = revision;
        if (o.make_op == no_index) return;
        obj = m_ops[o.make_op].obj;
    }
}

// --- Actors ---

uint32_t OpSet::ensure_actor(const ActorId& actor) {
    // The search is linear. New actors are appended so that existing indices stay fixed, and ranks
    // are recomputed for all of them.
    if (auto found = find_actor(actor)) return *found;
    m_actors.push_back(actor);
    rerank_actors();
    return static_cast<uint32_t>(m_actors.size() - 1);
}

std::optional<uint32_t> OpSet::find_actor(const ActorId& actor) const {
    for (uint32_t i = 0; i < m_actors.size(); ++i)
        if (m_actors[i] == actor) return i;
    return std::nullopt;
}

// Example: actors [c, a, b] sort to order [1, 2, 0], giving ranks [2, 0, 1].
void OpSet::rerank_actors() {
    std::vector<uint32_t> order(m_actors.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](uint32_t a, uint32_t b) { return m_actors[a] < m_actors[b]; });
    m_actor_rank.assign(m_actors.size(), 0);
    for (uint32_t rank = 0; rank < order.size(); ++rank) m_actor_rank[order[rank]] = rank;
}

// --- Lookups ---

std::optional<uint32_t> OpSet::find_op(OpId id) const {
    // An actor's runs are sorted by first_counter because apply requires counters to rise.
    // Example: with runs {5, 3 ops, index 10} and {20, 2 ops, index 40}, counter 6 gives index 11,
    // while counter 9 lands after the first run ends and gives nullopt.
    if (id.actor >= m_op_runs.size()) return std::nullopt;
    const auto& runs = m_op_runs[id.actor];
    auto it = std::upper_bound(runs.begin(), runs.end(), id.counter, [](uint32_t counter, const OpRun& run) {
        return counter < run.first_counter;
    });
    if (it == runs.begin()) return std::nullopt;
    --it;
    if (id.counter - it->first_counter >= it->count) return std::nullopt;
    return it->first_index + (id.counter - it->first_counter);
}

uint32_t OpSet::last_counter(uint32_t actor) const {
    // 0 doubles as "no ops yet", since apply requires each counter to be above this.
    if (actor >= m_op_runs.size() || m_op_runs[actor].empty()) return 0;
    const OpRun& run = m_op_runs[actor].back();
    return run.first_counter + run.count - 1;
}

const OpList* OpSet::map_visible(uint32_t obj, std::string_view key) const {
    const Object& o = m_objects[obj];
    if (o.is_sequence()) return nullptr;
    const MapSlot* slot = o.map().find_text(key, m_keys);
    return slot ? &slot->visible : nullptr;
}

// For a large map the lookup goes by key_text, so it must be the text of key.
const OpList* OpSet::map_visible(uint32_t obj, uint32_t key, std::string_view key_text) const {
    const Object& o = m_objects[obj];
    if (o.is_sequence()) return nullptr;
    const MapSlot* slot = o.map().find(key, key_text);
    return slot ? &slot->visible : nullptr;
}

// index counts visible elements only, and hidden elements are skipped.
std::optional<uint32_t> OpSet::element_at_visible(uint32_t obj, uint64_t index) const {
    const Object& o = m_objects[obj];
    if (!o.is_sequence() || index >= o.seq().total(SeqMetric::Visible)) return std::nullopt;
    auto found = o.seq().find(SeqMetric::Visible, index, m_slots);
    return o.seq().element_at(found.position);
}

std::optional<SequenceIndex::Found> OpSet::find_in_sequence(uint32_t obj, SeqMetric metric,
                                                            uint64_t offset) const {
    const Object& o = m_objects[obj];
    if (!o.is_sequence() || offset >= o.seq().total(metric)) return std::nullopt;
    return o.seq().find(metric, offset, m_slots);
}

uint64_t OpSet::sequence_length(uint32_t obj, SeqMetric metric) const {
    const Object& o = m_objects[obj];
    return o.is_sequence() ? o.seq().total(metric) : 0;
}

std::vector<OpId> OpSet::successors(uint32_t op) const {
    std::vector<OpId> out;
    // apply keeps this list in ascending id order, so the result is sorted.
    for (uint32_t link = m_ops[op].succ; link != no_index; link = m_succ_links[link].next)
        out.push_back(m_succ_links[link].id);
    return out;
}

std::optional<std::string_view> OpSet::mark_name(uint32_t op) const {
    auto it = m_mark_names.find(op);
    if (it == m_mark_names.end()) return std::nullopt;
    return m_keys.get(it->second);
}

int64_t OpSet::counter_value(uint32_t op) const {
    const PackedValue& packed = m_values[op];
    int64_t value = packed.is_counter() ? packed.as_int() : 0;
    auto it = m_increments.find(op);
    // Adding as unsigned wraps modulo 2^64 instead of overflowing a signed value: with a base of
    // INT64_MAX, an increment of 1 gives INT64_MIN.
    if (it != m_increments.end()) value = static_cast<int64_t>(static_cast<uint64_t>(value) + it->second);
    return value;
}

std::string_view OpSet::element_text(uint32_t element) const {
    const Element& e = m_elements[element];
    if (e.visible.empty()) return {};
    // The last visible op has the largest id and wins. A non-string value or a nested object shows
    // as the replacement string.
    const uint32_t winner = e.visible.back();
    if (m_values[winner].kind() == ScalarKind::Str && m_ops[winner].action == Action::Set)
        return m_arena.bytes(m_values[winner]);
    return object_replacement;
}

// --- Applying ops ---

uint32_t OpSet::apply(NewOp&& n) {
    // The new op's index is its position in m_ops and m_values, which grow together.
    uint32_t index = static_cast<uint32_t>(m_ops.size());
    Op op;
    op.id = n.id;
    op.obj = n.obj;
    op.key = n.key;
    op.action = n.action;
    op.insert = n.insert;
    op.expand = n.expand;
    if (n.mark_name != no_index) m_mark_names.emplace(index, n.mark_name);
    if (n.action == Action::Mark || n.expand) ++m_mark_or_expand;
    m_values.push_back(m_arena.pack(n.value));
    m_ops.push_back(std::move(op));
    if (!n.insert && n.action != Action::Delete) m_keyed_ops.push_back(index);
    if (n.id.actor >= m_op_runs.size()) m_op_runs.resize(n.id.actor + 1);
    auto& runs = m_op_runs[n.id.actor];
    // Counters that rise strictly for each actor keep the runs sorted for find_op's binary search.
    VERIFY(n.id.counter > last_counter(n.id.actor));
    // A run is extended only when both counter and index continue it. With run {5, 3 ops, index
    // 10}, counter 8 at index 13 makes it 4 ops, but counter 8 at index 14 starts a new run.
    if (!runs.empty() && runs.back().first_counter + runs.back().count == n.id.counter &&
        runs.back().first_index + runs.back().count == index)
        ++runs.back().count;
    else
        runs.push_back(OpRun{n.id.counter, 1, index});
    m_max_counter = std::max(m_max_counter, n.id.counter);

    for (uint32_t p : n.preds) {
        Op& target = m_ops[p];
        // Keep the successor list ascending.
        uint32_t link = static_cast<uint32_t>(m_succ_links.size());
        // The new link goes in before the first link whose id is not less than the new id. The
        // walk holds a pointer to the previous next field, so the head needs no special case.
        m_succ_links.push_back(SuccLink{n.id, no_index});
        uint32_t* slot = &target.succ;
        while (*slot != no_index && less(m_succ_links[*slot].id, n.id)) slot = &m_succ_links[*slot].next;
        m_succ_links[link].next = *slot;
        *slot = link;
        // An increment keeps a counter visible; anything else it supersedes is hidden.
        if (n.action == Action::Increment && m_values[p].is_counter()) {
            // Ints and uints alike: the bits are the two's-complement delta.
            int64_t amount = m_values[index].as_int();
            // Increments accumulate separately from the counter's stored value, and counter_value
            // adds them together.
            m_increments[p] = static_cast<int64_t>(static_cast<uint64_t>(m_increments[p]) + amount);
        } else {
            // A pred may already be hidden, and then nothing changes.
            remove_visible(p);
        }
    }

    // This reference into m_objects is used only before the push_back below, which may reallocate
    // the vector.
    Object& object = m_objects[n.obj];
    if (n.insert) {
        // The element index is shared by m_elements, m_insert_ops and m_slots, which all grow
        // together.
        uint32_t element = static_cast<uint32_t>(m_elements.size());
        m_elements.push_back(Element{});
        m_insert_ops.push_back(index);
        m_slots.push_back(ElementSlot{});
        m_ops[index].element = element;
        if (m_defer_order) {
            // Deferred elements stay out of their sequence until place_deferred sets them down in
            // one pass.
            m_slots[element].block = ElementSlot::unplaced;
        } else {
            auto& seq = *object.seq_index;
            seq.insert(integrate(seq, n.key, n.id), element, m_slots);
        }
        if (holds_value(n.action)) {
            // The element is new, so its own op is its first and only visible op.
            m_elements[element].visible.insert_at(0, index);
            refresh_element(n.obj, element);
        }
    } else if (holds_value(n.action)) {
        add_visible(index);
    }

    // One revision serves the whole object chain and any child made below.
    uint64_t revision = next_revision();
    touch(n.obj, revision);
    // The child's object index is the current table size, and m_object_ids records its make op id
    // at the same position.
    if (is_make(n.action)) {
        Object child;
        child.type = type_made_by(n.action);
        child.make_op = index;
        child.revision = revision;
        // Maps keep their keys in map_index, and only sequences get a sequence index.
        if (child.is_sequence()) child.seq_index = std::make_unique<SequenceIndex>();
        m_ops[index].child = static_cast<uint32_t>(m_objects.size());
        m_object_ids.push_back(n.id);
        m_objects.push_back(std::move(child));
    }
    return index;
}

// Example: reference R at position 3, with elements at 4 and 5 whose insert ids exceed id and one
// at 6 whose id is smaller, gives position 6. A no_index reference starts at 0.
uint32_t OpSet::integrate(const SequenceIndex& seq, uint32_t reference, OpId id) const {
    // Elements inserted after the same reference are ordered newest first, and every
    // element's descendants carry larger ids than it, so skip while ids are larger.
    uint32_t position = reference == no_index ? 0 : seq.position_of(reference, m_slots) + 1;
    while (position < seq.size()) {
        uint32_t next = seq.element_at(position);
        if (less(m_ops[m_insert_ops[next]].id, id)) break;
        ++position;
    }
    return position;
}

void OpSet::add_to_list(OpList& list, uint32_t op_index) {
    OpId id = m_ops[op_index].id;
    uint32_t position = list.size();
    while (position > 0 && less(id, m_ops[list[position - 1]].id)) --position;
    list.insert_at(position, op_index);
}

void OpSet::add_visible(uint32_t op_index) {
    const Op& op = m_ops[op_index];
    Object& object = m_objects[op.obj];
    if (object.is_sequence()) {
        // For a non-insert op on a sequence, key is the element index. For a map, it is the
        // KeyTable id.
        add_to_list(m_elements[op.key].visible, op_index);
        refresh_element(op.obj, op.key);
    } else {
        MapSlot& slot = object.map_index.ensure(op.key, m_keys);
        // visible_keys counts keys with at least one visible op, so it rises only when the first
        // op arrives.
        if (slot.visible.empty()) ++object.visible_keys;
        add_to_list(slot.visible, op_index);
    }
}

void OpSet::remove_visible(uint32_t op_index) {
    const Op& op = m_ops[op_index];
    Object& object = m_objects[op.obj];
    if (object.is_sequence()) {
        // An insert op's element is stored on the op itself, while other ops name their element in
        // key.
        uint32_t element = op.insert ? op.element : op.key;
        if (m_elements[element].visible.remove(op_index)) refresh_element(op.obj, element);
    } else {
        MapSlot* slot = object.map_index.find(op.key, m_keys.get(op.key));
        if (slot && slot->visible.remove(op_index) && slot->visible.empty()) --object.visible_keys;
    }
}

void OpSet::refresh_element(uint32_t obj, uint32_t element) {
    Object& object = m_objects[obj];
    ElementWidths widths;
    const Element& e = m_elements[element];
    if (!e.visible.empty()) {
        if (object.type == ObjType::Text) {
            widths = text_widths(element_text(element));
        } else {
            // Every non-text element counts as one unit in each metric, and an element with
            // nothing visible counts zero.
            widths = ElementWidths{1, 1, 1, 1};
        }
    }
    // An unplaced element has no block to update, so its widths are stored on the slot for
    // place_deferred to use.
    if (m_slots[element].block == ElementSlot::unplaced)
        m_slots[element].widths = widths;
    else
        object.seq_index->set_widths(element, widths, m_slots);
}

void OpSet::defer_sequence_order() {
    m_defer_order = true;
    // Elements from this index onward are the ones place_deferred expects to receive.
    m_deferred_from = static_cast<uint32_t>(m_elements.size());
}

bool OpSet::place_deferred(std::span<const uint32_t> elements) {
    m_defer_order = false;
    // Every element made while deferring, each once, each in a sequence still empty.
    size_t made = m_elements.size() - m_deferred_from;
    // The list must hold exactly as many entries as elements were made, and each entry is then
    // checked.
    if (elements.size() != made) return false;
    std::vector<uint32_t> begin(m_objects.size() + 1, 0);
    for (uint32_t e : elements) {
        if (e < m_deferred_from || e >= m_elements.size() || m_slots[e].block != ElementSlot::unplaced)
            return false;
        // Clearing the unplaced mark also rejects duplicates, because a second occurrence fails
        // the check above.
        m_slots[e].block = 0;
        ++begin[m_ops[m_insert_ops[e]].obj + 1];
    }
    // This is a counting sort by object. For elements in objects 2, 2 and 5, the counts sit at
    // begin[3] = 2 and begin[6] = 1, and after the prefix sums object 2 spans [0, 2) and object 5
    // spans [2, 3).
    for (size_t i = 1; i < begin.size(); ++i) begin[i] += begin[i - 1];
    std::vector<uint32_t> by_object(elements.size());
    std::vector<uint32_t> fill(begin.begin(), begin.end() - 1);
    // Elements keep their given order within each object.
    for (uint32_t e : elements) by_object[fill[m_ops[m_insert_ops[e]].obj]++] = e;
    for (uint32_t obj = 0; obj < m_objects.size(); ++obj) {
        if (begin[obj] == begin[obj + 1]) continue;
        SequenceIndex& seq = *m_objects[obj].seq_index;
        // Only sequences that were empty before loading can be assigned wholesale.
        if (seq.size() != 0) return false;
        seq.assign(std::span(by_object).subspan(begin[obj], begin[obj + 1] - begin[obj]), m_slots);
    }
    return true;
}

}  // namespace automerge

/*
 * Implements the local side of an automerge Document over its op set (m_ops) and change log
 * (m_changes). Reads resolve an ObjId to an object and return the last visible op of a key or
 * element. Each put, insert, delete, increment or text splice becomes ops that are applied to
 * m_ops at once and collected in m_pending. commit packs those pending ops into a Change with
 * deps, a sequence number and a per-change actor table, encodes it and adds it to m_changes. The
 * history queries then work only on committed changes. Every edit checks counter room and the
 * object's kind before it makes any op, so a rejected edit leaves nothing pending.
 */
#include "automerge/document.hpp"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <unordered_map>

namespace automerge {

// Sections: errors and set-up · reading · editing · committing · history queries.
// Applying changes from elsewhere is in document_apply.cpp, save and load in document_storage.cpp.

// --- Errors and set-up ---

Error lift(const ParseError& error) {
    // Turns a parse failure into a BadChange error that keeps the parser's message.
    return Error{ErrorKind::BadChange, error.message};
}

namespace {

Error error(ErrorKind kind, std::string message) {
    return Error{kind, std::move(message)};
}

// Maps the caller's text unit to the metric used to measure and search text; the return after the
// switch covers values outside the enum.
SeqMetric metric_for(TextUnit unit) {
    switch (unit) {
        case TextUnit::CodePoint:
            return SeqMetric::CodePoints;
        case TextUnit::Utf8:
            return SeqMetric::Utf8;
        case TextUnit::Utf16:
            return SeqMetric::Utf16;
    }
    return SeqMetric::CodePoints;
}

// Picks the action that creates an object of the given type; put_object and insert_object use it.
Action make_action(ObjType type) {
    switch (type) {
        case ObjType::Map:
            return Action::MakeMap;
        case ObjType::List:
            return Action::MakeList;
        case ObjType::Text:
            return Action::MakeText;
        case ObjType::Table:
            return Action::MakeTable;
    }
    return Action::MakeMap;
}

}  // namespace

Document::Document() : Document(ActorId::random()) {}

// Registers the actor in the op set, so its index is ready for the op ids of local edits.
Document::Document(ActorId actor) : m_actor(std::move(actor)) {
    m_actor_index = m_ops.ensure_actor(m_actor);
}

// Commits first, so ops already made under the old actor leave in a change authored by it rather
// than by the new actor.
void Document::set_actor(ActorId actor) {
    commit();
    m_actor = std::move(actor);
    m_actor_index = m_ops.ensure_actor(m_actor);
}

// --- Reading ---

Result<const Object*> Document::object_for(ObjId obj) const {
    // An ObjId is a plain index into the op set's object table; an index past its end is rejected
    // rather than read.
    if (obj.index >= m_ops.object_count()) return error(ErrorKind::InvalidObject, "no such object");
    return &m_ops.object(obj.index);
}

Result<const Object*> Document::map_object(ObjId obj) const {
    const Object* o = TRY(object_for(obj));
    // Rejects sequence objects and names the type it found in the message.
    if (o->is_sequence())
        return error(ErrorKind::WrongObjectType,
                     "expected a map, found a " + std::string(to_string(o->type)));
    return o;
}

Result<const Object*> Document::sequence_object(ObjId obj) const {
    const Object* o = TRY(object_for(obj));
    if (!o->is_sequence())
        return error(ErrorKind::WrongObjectType,
                     "expected a list or text, found a " + std::string(to_string(o->type)));
    return o;
}

// A Uint above INT64_MAX gives nullopt rather than wrapping to a negative number, and a counter
// yields its counter field rather than the scalar bits.
std::optional<int64_t> ValueRef::int_value() const {
    if (is_object()) return std::nullopt;
    switch (scalar.kind()) {
        case ScalarKind::Int:
        case ScalarKind::Timestamp:
            return scalar.as_int();
        case ScalarKind::Uint:
            if (scalar.bits <= INT64_MAX) return static_cast<int64_t>(scalar.bits);
            return std::nullopt;
        case ScalarKind::Counter:
            return counter;
        default:
            return std::nullopt;
    }
}

// Object refs become object values. Otherwise the scalar's code picks the Value alternative, and a
// code not listed keeps its raw bytes as UnknownValue, so the value is not dropped.
Value ValueRef::to_value() const {
    if (object_type) return Value::of(*object_type, object);
    switch (scalar.code) {
        case 0:
            return Value::of(std::monostate{});
        case 1:
            return Value::of(false);
        case 2:
            return Value::of(true);
        case 3:
            return Value::of(scalar.bits);
        case 4:
            return Value::of(scalar.as_int());
        case 5: {
            double d;
            // Copies the stored 64 bits into a double, reading them as a floating-point value.
            std::memcpy(&d, &scalar.bits, 8);
            return Value::of(d);
        }
        case 6:
            return Value::of(std::string(data));
        case 7:
            return Value::of(Bytes(data.begin(), data.end()));
        case 8:
            return Value::of(Counter{counter});
        case 9:
            return Value::of(Timestamp{scalar.as_int()});
        default:
            return Value::of(UnknownValue{scalar.code, Bytes(data.begin(), data.end())});
    }
}

// When a key has conflicting values, the last op in its visible list wins; get_all returns all of
// them.
std::optional<ValueRef> Document::get_ref(ObjId obj, std::string_view key) const {
    if (obj.index >= m_ops.object_count()) return std::nullopt;
    const OpList* visible = m_ops.map_visible(obj.index, key);
    if (!visible || visible->empty()) return std::nullopt;
    return ref_of(visible->back());
}

// Resolves the interned id once, so later reads with the returned MapKey skip the string lookup;
// gives nullopt if the key was never interned.
std::optional<MapKey> Document::find_key(std::string_view key) const {
    auto id = m_ops.keys().find(key);
    if (!id) return std::nullopt;
    return MapKey{m_ops.keys().get(*id), *id};
}

std::optional<ValueRef> Document::get_ref(ObjId obj, const MapKey& key) const {
    if (obj.index >= m_ops.object_count()) return std::nullopt;
    const OpList* visible = m_ops.map_visible(obj.index, key.id, key.text);
    if (!visible || visible->empty()) return std::nullopt;
    return ref_of(visible->back());
}

// The index counts visible elements only; element_at_visible skips deleted ones.
std::optional<ValueRef> Document::get_ref(ObjId obj, size_t index) const {
    if (obj.index >= m_ops.object_count()) return std::nullopt;
    auto element = m_ops.element_at_visible(obj.index, index);
    if (!element) return std::nullopt;
    return ref_of(m_ops.element(*element).visible.back());
}

std::optional<Value> Document::get(ObjId obj, std::string_view key) const {
    if (obj.index >= m_ops.object_count()) return std::nullopt;
    const OpList* visible = m_ops.map_visible(obj.index, key);
    if (!visible || visible->empty()) return std::nullopt;
    return value_of(visible->back());
}

std::optional<Value> Document::get(ObjId obj, size_t index) const {
    if (obj.index >= m_ops.object_count()) return std::nullopt;
    auto element = m_ops.element_at_visible(obj.index, index);
    if (!element) return std::nullopt;
    return value_of(m_ops.element(*element).visible.back());
}

// Returns every conflicting visible value in the visible list's order; an unknown object or key
// gives an empty vector.
std::vector<Value> Document::get_all(ObjId obj, std::string_view key) const {
    std::vector<Value> out;
    if (obj.index >= m_ops.object_count()) return out;
    if (const OpList* visible = m_ops.map_visible(obj.index, key))
        for (uint32_t op : visible->items()) out.push_back(value_of(op));
    return out;
}

std::vector<Value> Document::get_all(ObjId obj, size_t index) const {
    std::vector<Value> out;
    if (obj.index >= m_ops.object_count()) return out;
    if (auto element = m_ops.element_at_visible(obj.index, index))
        for (uint32_t op : m_ops.element(*element).visible.items()) out.push_back(value_of(op));
    return out;
}

std::vector<std::string> Document::keys(ObjId obj) const {
    std::vector<std::string> out;
    for_each_entry(obj, [&](std::string_view key, const Value&) { out.emplace_back(key); });
    return out;
}

// Maps report their count of visible keys, and lists count visible elements whatever the unit.
// Text is measured in the requested unit, so "é" has length 1 in code points, 2 in UTF-8 and 1 in
// UTF-16.
size_t Document::length(ObjId obj, TextUnit unit) const {
    if (obj.index >= m_ops.object_count()) return 0;
    const Object& o = m_ops.object(obj.index);
    if (!o.is_sequence()) return o.visible_keys;
    if (o.type == ObjType::List) return m_ops.sequence_length(obj.index, SeqMetric::Visible);
    return m_ops.sequence_length(obj.index, metric_for(unit));
}

std::optional<ObjType> Document::object_type(ObjId obj) const {
    if (obj.index >= m_ops.object_count()) return std::nullopt;
    return m_ops.object(obj.index).type;
}

uint64_t Document::revision(ObjId obj) const {
    if (obj.index >= m_ops.object_count()) return 0;
    return m_ops.revision(obj.index);
}

// Appends the text of each visible element in sequence order; deleted characters and mark
// boundaries are not visible and add nothing. Reserving the UTF-8 total lets the string grow only
// once.
std::string Document::text(ObjId obj) const {
    std::string out;
    if (obj.index >= m_ops.object_count()) return out;
    const Object& o = m_ops.object(obj.index);
    if (o.type != ObjType::Text) return out;
    out.reserve(o.seq().total(SeqMetric::Utf8));
    o.seq().for_each([&](uint32_t element) {
        if (m_ops.element_widths(element).visible) out += m_ops.element_text(element);
    });
    return out;
}

// Visits keys in the map index's order and skips slots whose ops are all deleted; a conflicted key
// shows only its last visible value. keys() is built on this.
void Document::for_each_entry(ObjId obj,
                              const std::function<void(std::string_view key, const Value&)>& visit) const {
    if (obj.index >= m_ops.object_count()) return;
    const Object& o = m_ops.object(obj.index);
    if (o.is_sequence()) return;
    o.map().for_each([&](const MapSlot& slot) {
        if (slot.visible.empty()) return;
        visit(m_ops.keys().get(slot.key), value_of(slot.visible.back()));
    });
}

void Document::for_each_element(ObjId obj,
                                const std::function<void(size_t index, const Value&)>& visit) const {
    if (obj.index >= m_ops.object_count()) return;
    const Object& o = m_ops.object(obj.index);
    if (!o.is_sequence()) return;
    // The index counts visible elements only, so it matches the indexes that get and put accept.
    size_t index = 0;
    o.seq().for_each([&](uint32_t element) {
        const Element& e = m_ops.element(element);
        if (e.visible.empty()) return;
        visit(index++, value_of(e.visible.back()));
    });
}

// Writes the creating op's id as counter@actor-hex. Index 0 and unknown indexes both come out as
// "_root".
std::string Document::object_id_string(ObjId obj) const {
    if (obj.index == 0 || obj.index >= m_ops.object_count()) return "_root";
    OpId id = m_ops.object_id(obj.index);
    return std::to_string(id.counter) + "@" + m_ops.actor(id.actor).to_hex();
}

// Parses the form object_id_string writes. For "12@" followed by an actor's hex, the counter is
// 12. Checking the counter before each multiply stops it once it passes 32 bits, so a long digit
// string cannot overflow the 64-bit total. An empty counter is rejected by the at == 0 test.
std::optional<ObjId> Document::object_from_string(std::string_view id) const {
    if (id == "_root") return ObjId::root();
    size_t at = id.find('@');
    if (at == std::string_view::npos || at == 0) return std::nullopt;
    uint64_t counter = 0;
    for (char c : id.substr(0, at)) {
        if (c < '0' || c > '9' || counter > UINT32_MAX) return std::nullopt;
        counter = counter * 10 + static_cast<uint64_t>(c - '0');
    }
    auto actor = ActorId::from_hex(id.substr(at + 1));
    if (!actor || counter > UINT32_MAX) return std::nullopt;
    auto actor_index = m_ops.find_actor(*actor);
    if (!actor_index) return std::nullopt;
    auto op = m_ops.find_op(OpId{static_cast<uint32_t>(counter), *actor_index});
    // An op that exists but set a scalar has no child object, so its id names no object.
    if (!op || m_ops.op(*op).child == no_index) return std::nullopt;
    return ObjId{m_ops.op(*op).child};
}

// --- Editing ---

// Op counters are 32 bits in the format; a history that used them up takes no more edits.
Result<void> Document::ensure_counter_room(uint64_t ops) const {
    // The next counter is one past the log's highest op, or the continuation of the pending run.
    // For example, start_op 10 with 3 pending ops gives 13, and asking for 2 more passes only
    // while 13 + 2 stays within 2^32, that is, while the last counter, 14, fits in 32 bits.
    uint64_t next =
        m_pending.ops.empty() ? m_changes.max_op() + 1 : m_pending.start_op + m_pending.ops.size();
    if (next + ops > uint64_t{UINT32_MAX} + 1)
        return error(ErrorKind::CounterOverflow, "the document has used up its operation counters");
    return {};
}

// Gives the op the next counter under the local actor, applies it to m_ops at once so reads see
// it, and records it in m_pending. Predecessors are flattened into m_pending.preds, with
// pred_begin[i] up to pred_begin[i+1] as op i's range.
uint32_t Document::local_op(uint32_t obj, uint32_t key, Action action, bool insert, ScalarValue value,
                            std::span<const uint32_t> preds) {
    // The first op of a run fixes start_op one past the committed history and starts pred_begin
    // with a single 0.
    if (m_pending.ops.empty()) {
        m_pending.start_op = m_changes.max_op() + 1;
        m_pending.pred_begin.assign(1, 0);
    }
    NewOp op;
    op.id = OpId{static_cast<uint32_t>(m_pending.start_op + m_pending.ops.size()), m_actor_index};
    op.obj = obj;
    op.key = key;
    op.action = action;
    op.insert = insert;
    op.value = std::move(value);
    op.preds = preds;
    // Pred op indexes are stored as OpIds, the form build_pending_change reads their actor and
    // counter from.
    for (uint32_t p : preds) m_pending.preds.push_back(m_ops.op(p).id);
    uint32_t index = m_ops.apply(std::move(op));
    m_pending.ops.push_back(index);
    m_pending.pred_begin.push_back(static_cast<uint32_t>(m_pending.preds.size()));
    return index;
}

// Like the official library, writing the value a key or element already holds (and
// holds without conflict) makes no op.
bool Document::same_value(const OpList* visible, const ScalarValue& value) const {
    // Only a single visible Set of an equal scalar counts. A conflict or an object value makes a
    // new op, and that op supersedes every visible one.
    if (!visible || visible->size() != 1) return false;
    const Op& op = m_ops.op((*visible)[0]);
    return op.action == Action::Set && op.child == no_index && m_ops.value((*visible)[0]) == value;
}

Result<void> Document::put(ObjId obj, std::string_view key, ScalarValue value) {
    TRY(ensure_counter_room(1));
    TRY(map_object(obj));
    const OpList* visible = m_ops.map_visible(obj.index, key);
    if (same_value(visible, value)) return {};
    // Interning may change the key table, so the visible list is fetched again rather than reusing
    // the earlier pointer.
    uint32_t key_id = m_ops.keys().intern(key);
    visible = m_ops.map_visible(obj.index, key);
    std::vector<uint32_t> preds;
    // Every visible op becomes a predecessor, so the new value supersedes all conflicting ones.
    if (visible) preds.assign(visible->items().begin(), visible->items().end());
    local_op(obj.index, key_id, Action::Set, false, std::move(value), preds);
    return {};
}

// Always makes an op, even if an object of that type is already there; the ObjId returned is the
// child object that op created.
Result<ObjId> Document::put_object(ObjId obj, std::string_view key, ObjType type) {
    TRY(ensure_counter_room(1));
    TRY(map_object(obj));
    uint32_t key_id = m_ops.keys().intern(key);
    const OpList* visible = m_ops.map_visible(obj.index, key);
    std::vector<uint32_t> preds;
    if (visible) preds.assign(visible->items().begin(), visible->items().end());
    uint32_t index = local_op(obj.index, key_id, make_action(type), false, null_value(), preds);
    return ObjId{m_ops.op(index).child};
}

// Resolves a visible index to the element's index in the op set; an overrun gets an error that
// names the current length.
Result<uint32_t> Document::element_at(ObjId obj, size_t index) const {
    TRY(sequence_object(obj));
    auto element = m_ops.element_at_visible(obj.index, index);
    if (!element)
        return error(ErrorKind::IndexOutOfRange, "index " + std::to_string(index) +
                                                     " is past the end (length " +
                                                     std::to_string(length(obj)) + ")");
    return *element;
}

Result<void> Document::put(ObjId obj, size_t index, ScalarValue value) {
    TRY(ensure_counter_room(1));
    uint32_t element = TRY(element_at(obj, index));
    if (same_value(&m_ops.element(element).visible, value)) return {};
    auto visible = m_ops.element(element).visible.items();
    std::vector<uint32_t> preds(visible.begin(), visible.end());
    local_op(obj.index, element, Action::Set, false, std::move(value), preds);
    return {};
}

Result<ObjId> Document::put_object(ObjId obj, size_t index, ObjType type) {
    TRY(ensure_counter_room(1));
    uint32_t element = TRY(element_at(obj, index));
    auto visible = m_ops.element(element).visible.items();
    std::vector<uint32_t> preds(visible.begin(), visible.end());
    uint32_t op = local_op(obj.index, element, make_action(type), false, null_value(), preds);
    return ObjId{m_ops.op(op).child};
}

// New elements go right after the visible element before the index (or at the head),
// which is where the official library puts them too.
uint32_t Document::insert_reference(uint32_t obj, size_t index) const {
    // Index 0 inserts at the head (no_index). Index n inserts after the visible element at n-1, so
    // inserting at 2 in "abc" references "b". The dereference relies on insert and insert_object
    // having checked that the index is at most the length.
    if (index == 0) return no_index;
    return *m_ops.element_at_visible(obj, index - 1);
}

// Between two visible characters there may be mark boundaries (and tombstones). Like the
// official library, new text goes after the last boundary that should precede it: the
// start of a mark that expands over text typed at its start, or the end of a mark that
// does not expand over text typed at its end.
uint32_t Document::step_over_marks(uint32_t obj, uint32_t reference) const {
    const Object& o = m_ops.object(obj);
    if (o.type != ObjType::Text) return reference;
    const SequenceIndex& seq = o.seq();
    // Scanning starts just past the reference, or at the head, and continues only over invisible
    // elements, stopping at the first visible one.
    uint32_t position = reference == no_index ? 0 : seq.position_of(reference, m_ops.element_slots()) + 1;
    uint32_t best = reference;
    seq.for_each_from(position, [&](uint32_t element) {
        if (m_ops.element_widths(element).visible) return false;
        uint32_t insert_op = m_ops.insert_op(element);
        const Op& op = m_ops.op(insert_op);
        // A mark start has a name and an end has none, so the boundary is stepped over when the
        // name's presence equals expand.
        if (op.action == Action::Mark && m_ops.mark_name(insert_op).has_value() == op.expand) best = element;
        return true;
    });
    return best;
}

Result<void> Document::insert(ObjId obj, size_t index, ScalarValue value) {
    TRY(ensure_counter_room(1));
    TRY(sequence_object(obj));
    // An index equal to the length is allowed and appends.
    if (index > m_ops.sequence_length(obj.index, SeqMetric::Visible))
        return error(ErrorKind::IndexOutOfRange,
                     "insert position " + std::to_string(index) + " is past the end");
    local_op(obj.index, insert_reference(obj.index, index), Action::Set, true, std::move(value), {});
    return {};
}

Result<ObjId> Document::insert_object(ObjId obj, size_t index, ObjType type) {
    TRY(ensure_counter_room(1));
    TRY(sequence_object(obj));
    if (index > m_ops.sequence_length(obj.index, SeqMetric::Visible))
        return error(ErrorKind::IndexOutOfRange,
                     "insert position " + std::to_string(index) + " is past the end");
    uint32_t op =
        local_op(obj.index, insert_reference(obj.index, index), make_action(type), true, null_value(), {});
    return ObjId{m_ops.op(op).child};
}

Result<void> Document::delete_key(ObjId obj, std::string_view key) {
    TRY(ensure_counter_room(1));
    TRY(map_object(obj));
    const OpList* visible = m_ops.map_visible(obj.index, key);
    // Deleting an absent or already deleted key makes no op and is not an error.
    if (!visible || visible->empty()) return {};
    std::vector<uint32_t> preds(visible->items().begin(), visible->items().end());
    // Visible ops exist for the key, so it is interned and the find result can be dereferenced.
    local_op(obj.index, *m_ops.keys().find(key), Action::Delete, false, null_value(), preds);
    return {};
}

Result<void> Document::delete_index(ObjId obj, size_t index) {
    TRY(ensure_counter_room(1));
    uint32_t element = TRY(element_at(obj, index));
    auto visible = m_ops.element(element).visible.items();
    std::vector<uint32_t> preds(visible.begin(), visible.end());
    local_op(obj.index, element, Action::Delete, false, null_value(), preds);
    return {};
}

Result<void> Document::increment(ObjId obj, std::string_view key, int64_t by) {
    TRY(ensure_counter_room(1));
    TRY(map_object(obj));
    const OpList* visible = m_ops.map_visible(obj.index, key);
    // Only the winning (last visible) value must be a counter.
    if (!visible || visible->empty() || !m_ops.packed_value(visible->back()).is_counter())
        return error(ErrorKind::NotACounter, "the value at \"" + std::string(key) + "\" is not a counter");
    // Like any local op, the increment names every visible op as predecessor (an
    // increment hides none of them).
    std::vector<uint32_t> preds(visible->items().begin(), visible->items().end());
    local_op(obj.index, *m_ops.keys().find(key), Action::Increment, false, ScalarValue(by), preds);
    return {};
}

Result<void> Document::increment(ObjId obj, size_t index, int64_t by) {
    TRY(ensure_counter_room(1));
    uint32_t element = TRY(element_at(obj, index));
    const OpList& visible = m_ops.element(element).visible;
    if (!m_ops.packed_value(visible.back()).is_counter())
        return error(ErrorKind::NotACounter,
                     "the value at index " + std::to_string(index) + " is not a counter");
    std::vector<uint32_t> preds(visible.items().begin(), visible.items().end());
    local_op(obj.index, element, Action::Increment, false, ScalarValue(by), preds);
    return {};
}

Result<void> Document::splice_text(ObjId obj, size_t position, size_t delete_count, std::string_view text,
                                   TextUnit unit) {
    const Object* o = TRY(sequence_object(obj));
    if (o->type != ObjType::Text) return error(ErrorKind::WrongObjectType, "expected a text, found a list");
    if (!is_valid_utf8(text)) return error(ErrorKind::InvalidText, "text is not valid UTF-8");
    // An upper bound on ops: at most one insert per byte of text, plus deletes capped at the op
    // count, which bounds how many elements there can be to delete.
    TRY(ensure_counter_room(text.size() + std::min<uint64_t>(delete_count, m_ops.op_count())));
    SeqMetric metric = metric_for(unit);
    uint64_t total = m_ops.sequence_length(obj.index, metric);
    if (position > total)
        return error(ErrorKind::IndexOutOfRange, "splice position " + std::to_string(position) +
                                                     " is past the end (length " + std::to_string(total) +
                                                     ")");
    // The official library inserts the new text first and deletes after it; the op order
    // is part of the change's bytes, so ours follows.
    auto width_of = [&](uint32_t element) -> uint64_t {
        const ElementWidths& w = m_ops.element_widths(element);
        return metric == SeqMetric::Utf8 ? w.utf8 : metric == SeqMetric::Utf16 ? w.utf16 : w.code_points;
    };
    uint32_t reference = no_index;
    if (position > 0) {
        // found.before is the number of units ahead of the element that holds unit position-1. In
        // UTF-16 with "a😀b", position 2 finds the emoji with before 1 and width 2, so position
        // becomes 3, just after the emoji.
        auto found = *m_ops.find_in_sequence(obj.index, metric, position - 1);
        reference = o->seq().element_at(found.position);
        // A position inside a multi-unit element means its end, for the insert and the delete.
        position = std::max<uint64_t>(position, found.before + width_of(reference));
    }
    reference = step_over_marks(obj.index, reference);
    uint64_t inserted = 0;
    size_t i = 0;
    while (i < text.size()) {
        auto lead = static_cast<unsigned char>(text[i]);
        // The text was validated above, so the lead byte gives the UTF-8 sequence length and each
        // code point becomes one element.
        size_t length = lead < 0x80 ? 1 : lead < 0xe0 ? 2 : lead < 0xf0 ? 3 : 4;
        uint32_t op = local_op(obj.index, reference, Action::Set, true,
                               ScalarValue(std::string(text.substr(i, length))), {});
        // Each character goes after the previous one, so the inserted text keeps its order.
        reference = m_ops.op(op).element;
        const ElementWidths& widths = m_ops.element_widths(reference);
        // inserted is counted in the caller's unit, so start below uses the same unit; in code
        // points each character counts 1.
        inserted += metric == SeqMetric::Utf8 ? widths.utf8 : metric == SeqMetric::Utf16 ? widths.utf16 : 1;
        i += length;
    }
    // Each round deletes the element at start, which moves the rest back, so start stays fixed. A
    // character wider than one unit adds its full width to deleted, and an element that only
    // partly fits in the count is deleted whole. The loop also ends at the end of the text.
    uint64_t start = position + inserted;
    uint64_t deleted = 0;
    while (deleted < delete_count && start < m_ops.sequence_length(obj.index, metric)) {
        auto found = *m_ops.find_in_sequence(obj.index, metric, start);
        uint32_t element = o->seq().element_at(found.position);
        uint64_t width = width_of(element);
        auto visible = m_ops.element(element).visible.items();
        std::vector<uint32_t> preds(visible.begin(), visible.end());
        local_op(obj.index, element, Action::Delete, false, null_value(), preds);
        deleted += width;
    }
    return {};
}

// --- Committing ---

Change Document::build_pending_change(const CommitOptions& options) const {
    Change change;
    // Depending on the current heads places the change after everything this document knows; seq
    // is one past this actor's last change.
    change.deps = m_changes.heads();
    change.seq = m_changes.last_seq(m_actor_index) + 1;
    change.start_op = m_pending.start_op;
    // An explicit time in options wins; otherwise the wall clock in seconds.
    change.time = options.time ? *options.time : static_cast<int64_t>(std::time(nullptr));
    change.message = options.message;

    // Other actors: every actor the ops mention besides the author, in byte order.
    std::vector<uint32_t> others;
    // Adds each actor other than the author once, in first-seen order, before the sort below.
    auto mention = [&](uint32_t actor) {
        if (actor != m_actor_index && std::find(others.begin(), others.end(), actor) == others.end())
            others.push_back(actor);
    };
    for (size_t i = 0; i < m_pending.ops.size(); ++i) {
        const Op& op = m_ops.op(m_pending.ops[i]);
        // Object 0, the root, has no creating op, so only other objects add the actor of the op
        // that created them.
        if (op.obj != 0) mention(m_ops.object_id(op.obj).actor);
        // A sequence op's key is an element, so the actor of the op that inserted it is
        // referenced.
        if (m_ops.object(op.obj).is_sequence() && op.key != no_index)
            mention(m_ops.op(m_ops.insert_op(op.key)).id.actor);
        for (uint32_t p = m_pending.pred_begin[i]; p < m_pending.pred_begin[i + 1]; ++p)
            mention(m_pending.preds[p].actor);
    }
    // The sort compares the actor ids themselves rather than their op-set indexes, which can
    // differ between documents.
    std::sort(others.begin(), others.end(),
              [&](uint32_t a, uint32_t b) { return m_ops.actor(a) < m_ops.actor(b); });
    // The author is always entry 0 of the change's actor table, and the others follow in sorted
    // order: author X with others [B, C] gives X→0, B→1, C→2.
    std::unordered_map<uint32_t, uint32_t> to_change_actor{{m_actor_index, 0}};
    change.actors.push_back(m_actor);
    for (uint32_t a : others) {
        to_change_actor.emplace(a, static_cast<uint32_t>(change.actors.size()));
        change.actors.push_back(m_ops.actor(a));
    }
    // at() finds every actor it is given, because the mention pass visited the same object,
    // element and predecessor ids that are converted below.
    auto convert = [&](OpId id) { return ChangeOpId{id.counter, to_change_actor.at(id.actor)}; };

    change.ops.reserve(m_pending.ops.size());
    for (size_t i = 0; i < m_pending.ops.size(); ++i) {
        const Op& op = m_ops.op(m_pending.ops[i]);
        ChangeOp out;
        if (op.obj != 0) out.obj = convert(m_ops.object_id(op.obj));
        // Sequence ops carry an element id, and none for an insert at the head; map ops carry the
        // key as a string.
        if (m_ops.object(op.obj).is_sequence()) {
            if (op.key != no_index) out.elem = convert(m_ops.op(m_ops.insert_op(op.key)).id);
        } else {
            out.key_string = std::string(m_ops.keys().get(op.key));
        }
        out.insert = op.insert;
        out.action = op.action;
        out.value = m_ops.value(m_pending.ops[i]);
        for (uint32_t p = m_pending.pred_begin[i]; p < m_pending.pred_begin[i + 1]; ++p)
            out.pred.push_back(convert(m_pending.preds[p]));
        out.expand = op.expand;
        if (auto name = m_ops.mark_name(m_pending.ops[i])) out.mark_name = std::string(*name);
        change.ops.push_back(std::move(out));
    }
    return change;
}

std::optional<ChangeHash> Document::commit(const CommitOptions& options) {
    // With nothing pending there is no empty change, and the result is nullopt.
    if (m_pending.ops.empty()) return std::nullopt;
    Change change = build_pending_change(options);
    EncodedChange encoded = encode_change(change);
    ChangeRecord record;
    record.hash = encoded.hash;
    record.actor = m_actor_index;
    record.seq = change.seq;
    record.start_op = change.start_op;
    record.max_op = change.max_op();
    // Deps are the current heads, so each one is already in the log and its index lookup succeeds.
    for (const auto& dep : change.deps) record.deps.push_back(*m_changes.find(dep));
    record.has_extra = !change.extra.empty();
    record.chunk = std::move(encoded.chunk);
    record.read_metadata();
    m_changes.add(std::move(record));
    // Clearing m_pending makes the next edit start a new run at max_op() + 1.
    m_pending = Pending{};
    return encoded.hash;
}

// --- History queries ---

std::vector<Bytes> Document::changes_since(std::span<const ChangeHash> heads) const {
    // ancestors marks every change reachable from the given heads; the chunks of all other changes
    // come out in change-log order.
    std::vector<bool> known = m_changes.ancestors(heads);
    std::vector<Bytes> out;
    for (uint32_t i = 0; i < m_changes.size(); ++i)
        if (!known[i]) out.push_back(m_changes.change(i).chunk);
    return out;
}

// Gives nullopt for a hash that is not in the log.
std::optional<Bytes> Document::change_chunk(const ChangeHash& hash) const {
    auto index = m_changes.find(hash);
    if (!index) return std::nullopt;
    return m_changes.change(*index).chunk;
}

std::vector<ChangeHash> Document::missing_deps(std::span<const ChangeHash> heads) const {
    std::vector<ChangeHash> out;
    // A hash counts as waiting when a change with it is already queued in m_queue.
    auto waiting = [&](const ChangeHash& h) {
        return std::any_of(m_queue.begin(), m_queue.end(),
                           [&](const DecodedChange& c) { return c.hash == h; });
    };
    // Collects hashes that are needed but neither logged nor queued: deps of queued changes and
    // any given head. Sorting and deduplicating list a hash needed by several changes once.
    for (const auto& queued : m_queue)
        for (const auto& dep : queued.change.deps)
            if (!m_changes.contains(dep) && !waiting(dep)) out.push_back(dep);
    for (const auto& h : heads)
        if (!m_changes.contains(h) && !waiting(h)) out.push_back(h);
    std::sort(out.begin(), out.end());
    out.erase(std::unique(out.begin(), out.end()), out.end());
    return out;
}

}  // namespace automerge

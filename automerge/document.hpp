#pragma once

// An Automerge document: maps, lists and text under one root map, edited locally and
// merged with changes from other replicas. Changes use the binary change-chunk format
// of the official Automerge library, byte for byte, so the two exchange changes freely.
//
// Reading: get(obj, key) / get(obj, index) return the winning value (the one with the
// largest op id among concurrent writes); get_all returns every conflicting value.
// Reads come from a materialised view: a map lookup does not scan history and a list
// index does not walk the list.
//
// Writing: every edit is applied at once (reads see it) and collected into a pending
// change; commit() seals it into a change whose dependencies are the heads before the
// edits. Applying or merging changes from elsewhere commits pending edits first.
//
// Object handles (ObjId) are indexes into this document's object table. They stay valid
// for the lifetime of the document and in its forks, but are not meaningful in other
// documents: navigate from ObjId::root() there, or use object_id_string().

#include "automerge/op_set/change_graph.hpp"
#include "automerge/op_set/op_set.hpp"
#include "automerge/storage/change_chunk.hpp"
#include "automerge/storage/document_chunk.hpp"

#include <atomic>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace automerge {

enum class ErrorKind : uint8_t {
    InvalidObject,    // no object with that handle
    WrongObjectType,  // a map operation on a list, an index into a map, …
    IndexOutOfRange,  // a list index or text position past the end
    NotACounter,      // increment of something that is not a counter
    InvalidText,      // text that is not valid UTF-8
    BadChange,        // change bytes that do not parse
    InvalidChange,    // a change that parses but does not fit this document
    CounterOverflow,  // the history has used every 32-bit op counter
};

struct Error {
    ErrorKind kind;
    std::string message;
    bool operator==(const Error&) const = default;
};

template <class T>
using Result = orvu::Result<T, Error>;

// A change of a batch that was not applied, and why.
struct ChangeRefusal {
    size_t index = 0;                // its place in the batch, from 0
    std::optional<ChangeHash> hash;  // none when its bytes do not decode
    Error error;
};

// Converts a storage-layer error.
Error lift(const ParseError& error);

// The unit of text positions and lengths. The official JavaScript API counts UTF-16 code
// units; Unicode code points are the default here.
enum class TextUnit : uint8_t { CodePoint, Utf8, Utf16 };

struct ObjId {
    uint32_t index = 0;
    static constexpr ObjId root() { return ObjId{0}; }
    bool operator==(const ObjId&) const = default;
};

// A value read from the document: a scalar, or a nested object.
struct Value {
    ScalarValue scalar;                  // null for objects
    std::optional<ObjType> object_type;  // set for objects
    ObjId object;

    static Value of(ScalarValue v) { return Value{std::move(v), std::nullopt, {}}; }
    static Value of(ObjType type, ObjId id) { return Value{{}, type, id}; }
    [[nodiscard]] bool is_object() const { return object_type.has_value(); }
    bool operator==(const Value&) const = default;
};

// A value read without copying: strings and bytes view the document's own storage and
// stay valid until the next edit or applied change. The fast path for re-reading a whole
// document; Value is the owning form.
struct ValueRef {
    PackedValue scalar;                  // for scalars: wire type code and bits
    std::string_view data;               // the bytes of strings, byte arrays and unknown values
    int64_t counter = 0;                 // the current value, for counters
    std::optional<ObjType> object_type;  // set for objects
    ObjId object;

    [[nodiscard]] bool is_object() const { return object_type.has_value(); }
    [[nodiscard]] ScalarKind kind() const { return scalar.kind(); }
    // The scalar string, if this is one.
    [[nodiscard]] std::optional<std::string_view> str() const {
        if (!is_object() && scalar.kind() == ScalarKind::Str) return data;
        return std::nullopt;
    }
    // Ints, uints that fit, counters (their current value) and timestamps.
    [[nodiscard]] std::optional<int64_t> int_value() const;
    [[nodiscard]] std::optional<bool> bool_value() const {
        if (is_object() || (scalar.code != 1 && scalar.code != 2)) return std::nullopt;
        return scalar.code == 2;
    }
    [[nodiscard]] Value to_value() const;
};

// A map key resolved once (Document::find_key) to read that key in many maps: the lookup
// then compares numbers instead of strings. Valid in the document that resolved it.
struct MapKey {
    std::string_view text;
    uint32_t id = 0;
};

struct CommitOptions {
    std::string message;          // empty: no message
    std::optional<int64_t> time;  // seconds since the Unix epoch; now when empty
};

class Document {
  public:
    // A document with a fresh random actor.
    Document();
    explicit Document(ActorId actor);

    [[nodiscard]] const ActorId& actor() const { return m_actor; }
    // Commits pending edits under the old actor first.
    void set_actor(ActorId actor);

    // --- Reading ---
    [[nodiscard]] std::optional<Value> get(ObjId obj, std::string_view key) const;
    [[nodiscard]] std::optional<Value> get(ObjId obj, size_t index) const;
    // Every concurrent value, in op id order (the last one is what get() returns).
    [[nodiscard]] std::vector<Value> get_all(ObjId obj, std::string_view key) const;
    [[nodiscard]] std::vector<Value> get_all(ObjId obj, size_t index) const;
    // Visible keys of a map in Automerge's order (UTF-8 byte order).
    [[nodiscard]] std::vector<std::string> keys(ObjId obj) const;
    // Keys of a map, elements of a list, units of a text; 0 for an invalid handle.
    [[nodiscard]] size_t length(ObjId obj, TextUnit unit = TextUnit::CodePoint) const;
    [[nodiscard]] std::optional<ObjType> object_type(ObjId obj) const;
    // Changes whenever the object or anything nested in it changes (including pending
    // edits); equal numbers mean equal content, across forks and copies too, so derived
    // data can be cached under it. 0 for an invalid handle.
    [[nodiscard]] uint64_t revision(ObjId obj) const;
    // The content of a text object (block markers read as U+FFFC); empty for other objects.
    [[nodiscard]] std::string text(ObjId obj) const;
    [[nodiscard]] std::optional<ValueRef> get_ref(ObjId obj, std::string_view key) const;
    // nullopt when no map of the document has ever held the key (so none holds it now).
    [[nodiscard]] std::optional<MapKey> find_key(std::string_view key) const;
    [[nodiscard]] std::optional<ValueRef> get_ref(ObjId obj, const MapKey& key) const;
    [[nodiscard]] std::optional<ValueRef> get_ref(ObjId obj, size_t index) const;
    // Visits a map's visible entries in key order: f(std::string_view key, const ValueRef&).
    template <class F>
    void for_each_entry_ref(ObjId obj, F&& f) const;
    // Visits a list's (or text's) visible elements in order: f(size_t index, const ValueRef&).
    template <class F>
    void for_each_element_ref(ObjId obj, F&& f) const;
    // Visits a map's visible entries in key order. The key view is valid during the call.
    void for_each_entry(ObjId obj,
                        const std::function<void(std::string_view key, const Value&)>& visit) const;
    // Visits a list's (or text's) visible elements in order.
    void for_each_element(ObjId obj, const std::function<void(size_t index, const Value&)>& visit) const;
    // "_root", or "counter@actorhex" of the op that made the object.
    [[nodiscard]] std::string object_id_string(ObjId obj) const;
    [[nodiscard]] std::optional<ObjId> object_from_string(std::string_view id) const;

    // --- Editing (collected into the pending change) ---
    Result<void> put(ObjId obj, std::string_view key, ScalarValue value);
    Result<ObjId> put_object(ObjId obj, std::string_view key, ObjType type);
    Result<void> put(ObjId obj, size_t index, ScalarValue value);
    Result<ObjId> put_object(ObjId obj, size_t index, ObjType type);
    Result<void> insert(ObjId obj, size_t index, ScalarValue value);
    Result<ObjId> insert_object(ObjId obj, size_t index, ObjType type);
    // Deleting a key that is not there does nothing.
    Result<void> delete_key(ObjId obj, std::string_view key);
    Result<void> delete_index(ObjId obj, size_t index);
    Result<void> increment(ObjId obj, std::string_view key, int64_t by);
    Result<void> increment(ObjId obj, size_t index, int64_t by);
    // Deletes `delete_count` units at `position`, then inserts `text` there, one element
    // per code point. A position inside a multi-unit element counts as that element's end.
    Result<void> splice_text(ObjId obj, size_t position, size_t delete_count, std::string_view text,
                             TextUnit unit = TextUnit::CodePoint);

    // --- Changes ---
    [[nodiscard]] size_t pending_ops() const { return m_pending.ops.size(); }
    // Seals the pending edits into a change; nullopt when there were none.
    std::optional<ChangeHash> commit(const CommitOptions& options = {});
    // Sorted bytewise.
    [[nodiscard]] std::vector<ChangeHash> heads() const { return m_changes.heads(); }
    // Applies a batch of concatenated change chunks (type 01 or 02). Each change stands on
    // its own: every one that fits is applied, whatever the others, and each one refused
    // is listed (in batch order) with its own reason. Changes whose dependencies are
    // missing wait until they arrive (not a refusal); one that waits for a change later in
    // the same batch and then does not fit is listed too. Known changes are skipped.
    // Bytes that cannot be split into chunks are refused whole (one entry, at the chunk
    // where the damage begins) and nothing is applied.
    std::vector<ChangeRefusal> apply_change_batch(std::span<const uint8_t> bytes);
    // The same, reporting the first refusal of the batch's own changes (the others were
    // still applied).
    Result<void> apply_changes(std::span<const uint8_t> bytes);
    // Applies one change. Refuses (InvalidChange) a change whose bytes are not the
    // canonical encoding of its ops: it could not be saved and loaded again under the same
    // hash. The error is only ever this change's: a change that waited from an earlier
    // call and turns out not to fit once this one lets it apply is dropped and kept for
    // take_dropped_changes().
    Result<void> apply_change(DecodedChange change);
    // Changes given in earlier calls that waited for dependencies and were refused when
    // those arrived, with the reasons, oldest first; forgets them. The most recent
    // max_dropped_kept are kept.
    std::vector<std::pair<ChangeHash, Error>> take_dropped_changes();
    static constexpr size_t max_dropped_kept = 1024;
    // Applies every change of `other` this document lacks (committing both first).
    Result<void> merge(Document& other);
    // A copy with its own actor (random unless given); pending edits are committed first.
    Document fork(std::optional<ActorId> actor = std::nullopt);
    // Change chunks of every change not reachable from `heads`, dependencies first.
    [[nodiscard]] std::vector<Bytes> changes_since(std::span<const ChangeHash> heads) const;
    [[nodiscard]] std::vector<Bytes> all_changes() const { return changes_since({}); }
    [[nodiscard]] std::optional<Bytes> change_chunk(const ChangeHash& hash) const;
    // Dependencies of waiting changes that are not here, plus any of `heads` not here. Sorted.
    [[nodiscard]] std::vector<ChangeHash> missing_deps(std::span<const ChangeHash> heads = {}) const;
    [[nodiscard]] size_t waiting_changes() const { return m_queue.size(); }

    // --- Whole documents ---
    // One document chunk holding every applied change, then the chunks of changes still
    // waiting for dependencies, as the official library saves. Commits pending edits first.
    Bytes save(Compression compression = Compression::Deflate);
    // The change chunks (concatenated, dependencies first) of every change made or
    // applied since the last save(), save_incremental() or load(). Appending them to that
    // output keeps a file current without rewriting it: Document::load reads a save()
    // followed by any number of these. Commits pending edits first.
    Bytes save_incremental();
    // Loads concatenated document and change chunks: what save() and changes_since()
    // write, or the official library's save() and saveIncremental(). The document gets
    // `actor`, or a random one.
    static Result<Document> load(std::span<const uint8_t> bytes, std::optional<ActorId> actor = std::nullopt);
    // Loads `bytes` (as load() reads them) into this document, which must hold nothing yet
    // (InvalidChange otherwise), keeping its actor. Unlike a fresh load(), the next
    // save_incremental() writes everything loaded here: it came from elsewhere and is not
    // in this document's file yet.
    Result<void> load_into_empty(std::span<const uint8_t> bytes);

    // The op store, for the storage layer and tests.
    [[nodiscard]] const OpSet& op_set() const { return m_ops; }
    [[nodiscard]] const ChangeGraph& change_graph() const { return m_changes; }

  private:
    struct Pending {
        uint64_t start_op = 0;
        std::vector<uint32_t> ops;         // op indices
        std::vector<uint32_t> pred_begin;  // per op, into preds; one extra at the end
        std::vector<OpId> preds;
    };

    Result<const Object*> object_for(ObjId obj) const;
    Result<const Object*> map_object(ObjId obj) const;
    Result<const Object*> sequence_object(ObjId obj) const;
    Value value_of(uint32_t op_index) const { return ref_of(op_index).to_value(); }
    ValueRef ref_of(uint32_t op_index) const {
        const Op& op = m_ops.op(op_index);
        ValueRef ref;
        if (op.child != no_index) {
            ref.object_type = m_ops.object(op.child).type;
            ref.object = ObjId{op.child};
        } else {
            const PackedValue& value = m_ops.packed_value(op_index);
            ref.scalar = value;
            if (value.has_arena_bytes()) ref.data = m_ops.value_bytes(value);
            if (value.is_counter()) ref.counter = m_ops.counter_value(op_index);
        }
        return ref;
    }
    uint32_t local_op(uint32_t obj, uint32_t key, Action action, bool insert, ScalarValue value,
                      std::span<const uint32_t> preds);
    Result<uint32_t> element_at(ObjId obj, size_t index) const;
    uint32_t insert_reference(uint32_t obj, size_t index) const;
    uint32_t step_over_marks(uint32_t obj, uint32_t reference) const;
    bool same_value(const OpList* visible, const ScalarValue& value) const;
    Result<void> ensure_counter_room(uint64_t ops) const;
    // How far a validation running beside the application of the same change has got:
    // ops before `validated` are sound; `done` once it has finished, either way.
    struct ValidationProgress {
        std::atomic<size_t> validated{0};
        std::atomic<bool> done{false};
    };
    // C is Change or DocumentChangeView (loading a document chunk without copying its ops).
    template <class C>
    Result<void> validate_change(const C& change, ValidationProgress* progress = nullptr) const;
    // apply_change, with the waiting changes it let apply that were refused added to
    // `drained` (the caller decides whose refusal each is).
    Result<void> apply_one_change(DecodedChange change, std::vector<std::pair<ChangeHash, Error>>& drained);
    Result<void> apply_canonical_change(DecodedChange change,
                                        std::vector<std::pair<ChangeHash, Error>>& drained);
    void note_dropped(const ChangeHash& hash, Error failure);
    void apply_now(DecodedChange&& change);
    // Applies a validated change whose dependencies are all in the document.
    template <class C>
    void apply_now(const C& change, const ChangeHash& hash, Bytes chunk);
    // The two halves of apply_now: the ops (returns the author's actor index), then the
    // change's record, which needs the hash.
    // With `progress`, each op waits until it has been validated, and the ops stop at the
    // first unsound one (the caller then reports the validation's error).
    template <class C>
    uint32_t apply_ops(const C& change, const ValidationProgress* progress = nullptr);
    template <class C>
    void record_change(const C& change, uint32_t author, const ChangeHash& hash, Bytes chunk);
    // Applies the waiting changes whose dependencies are all here; those that do not fit
    // are dropped and added to `refused`.
    void drain_queue(std::vector<std::pair<ChangeHash, Error>>& refused);
    Change build_pending_change(const CommitOptions& options) const;
    // The chunk's actors and heads; the changes and ops go straight into their columns.
    DocumentChunk build_document_chunk(DocumentChangeColumns& changes, DocumentOpColumns& columns,
                                       DocumentEncoder& encoder) const;
    Result<void> load_document_chunk(std::span<const uint8_t> contents);

    ActorId m_actor;
    uint32_t m_actor_index = 0;
    OpSet m_ops;
    ChangeGraph m_changes;
    Pending m_pending;
    std::vector<DecodedChange> m_queue;                   // waiting for dependencies
    std::vector<std::pair<ChangeHash, Error>> m_dropped;  // see take_dropped_changes
    std::vector<ChangeHash> m_saved_heads;                // what the last save covered
};

template <class F>
void Document::for_each_entry_ref(ObjId obj, F&& f) const {
    if (obj.index >= m_ops.object_count()) return;
    const Object& o = m_ops.object(obj.index);
    if (o.is_sequence()) return;
    o.map().for_each([&](const MapSlot& slot) {
        if (!slot.visible.empty()) f(m_ops.keys().get(slot.key), ref_of(slot.visible.back()));
    });
}

template <class F>
void Document::for_each_element_ref(ObjId obj, F&& f) const {
    if (obj.index >= m_ops.object_count()) return;
    const Object& o = m_ops.object(obj.index);
    if (!o.is_sequence()) return;
    size_t index = 0;
    o.seq().for_each([&](uint32_t element) {
        const Element& e = m_ops.element(element);
        if (!e.visible.empty()) f(index++, ref_of(e.visible.back()));
    });
}

}  // namespace automerge

#pragma once

// The document chunk (type 00): a whole history in columns, changes first, then every op
// except deletes in the canonical order (by object, then map key or sequence position,
// then op id), each op with its successors. Actor indexes refer to `actors`, which is
// sorted bytewise.

#include "automerge/storage/change.hpp"
#include "automerge/storage/chunk.hpp"
#include "automerge/storage/columns.hpp"

#include <condition_variable>
#include <mutex>
#include <span>
#include <string_view>

namespace automerge {

struct DocumentChange {
    uint32_t actor = 0;
    uint64_t seq = 0;
    uint64_t max_op = 0;
    int64_t time = 0;
    std::string message;         // empty: none
    std::vector<uint64_t> deps;  // row indexes, in the order of the dependencies' hashes
    Bytes extra;
    bool operator==(const DocumentChange&) const = default;
};

struct DocumentOp {
    ChangeOpId id;
    std::optional<ChangeOpId> obj;          // nullopt: the root
    std::optional<std::string> key_string;  // map keys
    ChangeOpId elem;                        // sequence keys; counter 0 is HEAD
    bool insert = false;
    Action action = Action::Set;
    ScalarValue value;
    std::vector<ChangeOpId> succ;  // ascending op id
    bool expand = false;
    std::optional<std::string> mark_name;
    bool operator==(const DocumentOp&) const = default;
};

struct DocumentChunk {
    std::vector<ActorId> actors;          // sorted
    std::vector<ChangeHash> heads;        // sorted
    std::vector<DocumentChange> changes;  // dependencies first
    std::vector<DocumentOp> ops;          // canonical order
    std::vector<uint64_t> head_indexes;   // change row of each head
    bool operator==(const DocumentChunk&) const = default;
};

enum class Compression : uint8_t { None, Deflate };

// An op as the document chunk's columns take it, for writers that stream ops in canonical
// order instead of building DocumentOp rows. The views must stay valid until the columns
// are encoded.
struct DocumentOpView {
    ChangeOpId id;
    std::optional<ChangeOpId> obj;               // nullopt: the root
    std::optional<std::string_view> key_string;  // map keys
    ChangeOpId elem;                             // sequence keys; counter 0 is HEAD
    bool insert = false;
    Action action = Action::Set;
    uint64_t value_meta = 0;             // (raw length << 4) | type code
    std::span<const uint8_t> value_raw;  // the value's raw bytes
    std::span<const ChangeOpId> succ;    // ascending op id
    bool expand = false;
    std::optional<std::string_view> mark_name;
};

class DocumentOpColumns;

// An op's id as the id columns take it.
struct DocumentOpId {
    ChangeOpId id;
    bool insert = false;
    Action action = Action::Set;
};

// A change as the change columns take it.
struct DocumentChangeEntry {
    uint32_t actor = 0;
    uint64_t seq = 0;
    uint64_t max_op = 0;
    int64_t time = 0;
    std::string_view message;        // empty: none
    std::span<const uint32_t> deps;  // row indexes
    std::span<const uint8_t> extra;
};

// The change columns of a document chunk, filled row by row (deps are row indexes).
class DocumentChangeColumns {
  public:
    template <class Deps>
    void append(uint32_t actor, uint64_t seq, uint64_t max_op, int64_t time, std::string_view message,
                const Deps& deps, std::span<const uint8_t> extra) {
        m_actor.append(uint64_t{actor});
        m_seq.append(static_cast<int64_t>(seq));
        m_max_op.append(static_cast<int64_t>(max_op));
        m_time.append(time);
        if (message.empty())
            m_message.append_null();
        else
            m_message.append(message);
        size_t count = 0;
        for (auto d : deps) {
            m_deps_index.append(static_cast<int64_t>(d));
            ++count;
        }
        m_deps_group.append(uint64_t{count});
        m_extra_meta.append((uint64_t{extra.size()} << 4) | 7);
        m_extra_raw.insert(m_extra_raw.end(), extra.begin(), extra.end());
    }
    void append(const DocumentChange& c) {
        append(c.actor, c.seq, c.max_op, c.time, c.message, c.deps, c.extra);
    }
    // Many changes at once, a column at a time, with runs found before they reach the
    // encoders: at(i) gives the i-th change as a DocumentChangeEntry.
    template <class At>
    void append_all(size_t count, At&& at) {
        automerge::append_all(m_actor, count, [&](size_t i) { return uint64_t{at(i).actor}; });
        m_seq.append_all(count, [&](size_t i) { return static_cast<int64_t>(at(i).seq); });
        m_max_op.append_all(count, [&](size_t i) { return static_cast<int64_t>(at(i).max_op); });
        m_time.append_all(count, [&](size_t i) { return at(i).time; });
        for (size_t i = 0; i < count;) {
            size_t j = i;
            while (j < count && at(j).message.empty()) ++j;
            m_message.append_nulls(j - i);
            if (j < count) m_message.append(at(j++).message);
            i = j;
        }
        automerge::append_all(m_deps_group, count, [&](size_t i) { return uint64_t{at(i).deps.size()}; });
        m_scratch.clear();
        for (size_t i = 0; i < count; ++i)
            for (uint32_t d : at(i).deps) m_scratch.push_back(d);
        m_deps_index.append_all(m_scratch.size(),
                                [&](size_t i) { return static_cast<int64_t>(m_scratch[i]); });
        automerge::append_all(m_extra_meta, count,
                              [&](size_t i) { return (uint64_t{at(i).extra.size()} << 4) | 7; });
        for (size_t i = 0; i < count; ++i) {
            auto extra = at(i).extra;
            m_extra_raw.insert(m_extra_raw.end(), extra.begin(), extra.end());
        }
    }

  private:
    friend class DocumentEncoder;
    RleEncoder<uint64_t> m_actor, m_deps_group, m_extra_meta;
    DeltaEncoder m_seq, m_max_op, m_time, m_deps_index;
    std::vector<uint32_t> m_scratch;
    RleEncoder<std::string_view> m_message;  // the viewed messages must outlive the columns
    Bytes m_extra_raw;
};

// The op columns of a document chunk, filled row by row, or column by column.
class alignas(64) DocumentOpColumns {
  public:
    void append(const DocumentOpView& op);
    void append(const DocumentOp& op);

    // Column by column, for a writer that streams a whole document (saving): the columns
    // are independent, so each may be filled on its own as long as every op gets exactly
    // one entry in each, in canonical order. A run of ops in one object names it once.
    // Objects, keys and ids (append_object to append_ids) may be written on one thread
    // while another writes the rest. Many ops at once are written a column at a time,
    // with runs found before they reach the encoders: at(i) gives the i-th op's value.
    void append_object(std::optional<ChangeOpId> obj, uint64_t ops);  // nullopt: the root
    void append_map_key(InternedText key) {
        m_object_key.key_string.append(key);
        m_map_keys_pending += 1;
    }
    template <class At>  // at(i) -> ChangeOpId of the element; counter 0: HEAD
    void append_elements(size_t count, At&& at) {
        flush_map_keys();
        auto& k = m_object_key;
        k.key_string.append_nulls(count);
        for (size_t i = 0; i < count;) {
            const ChangeOpId first = at(i);
            size_t j = i + 1;
            if (first.counter == 0) {
                while (j < count && at(j).counter == 0) ++j;
                k.key_actor.append_nulls(j - i);
            } else {
                while (j < count && at(j).counter != 0 && at(j).actor == first.actor) ++j;
                k.key_actor.append_run(uint64_t{first.actor}, j - i);
            }
            i = j;
        }
        k.key_counter.append_all(count, [&](size_t i) { return static_cast<int64_t>(at(i).counter); });
    }
    template <class At>  // at(i) -> DocumentOpId
    void append_ids(size_t count, At&& at) {
        append_all(m_id_actor, count, [&](size_t i) { return uint64_t{at(i).id.actor}; });
        m_id_counter.append_all(count, [&](size_t i) { return static_cast<int64_t>(at(i).id.counter); });
        append_all(m_insert, count, [&](size_t i) { return at(i).insert; });
        append_all(m_action, count, [&](size_t i) { return uint64_t{static_cast<uint8_t>(at(i).action)}; });
    }
    // The value's metadata; its raw bytes go to value_raw().
    void append_value_meta(uint64_t meta, uint64_t count = 1) { m_value_meta.append_run(meta, count); }
    Bytes& value_raw() { return m_value_raw; }
    template <class At>  // at(i) -> the number of successors of the i-th op
    void append_successor_counts(size_t count, At&& at) {
        append_all(m_succ_group, count, [&](size_t i) { return uint64_t{at(i)}; });
    }
    template <class At>  // at(i) -> ChangeOpId of the i-th successor, in op order
    void append_successors(size_t count, At&& at) {
        append_all(m_succ_actor, count, [&](size_t i) { return uint64_t{at(i).actor}; });
        m_succ_counter.append_all(count, [&](size_t i) { return static_cast<int64_t>(at(i).counter); });
    }
    void append_expand(bool expand) { m_expand.append(expand); }
    void append_mark_name(std::optional<std::string_view> name) { m_mark_name.append(name); }
    // The expand and mark name columns of `count` ops that are not marks.
    void append_plain(uint64_t count) {
        m_expand.append_run(false, count);
        m_mark_name.append_nulls(count);
    }

  private:
    friend class DocumentEncoder;
    // Map keys have null element columns; they are written as one run before the next
    // element or at the end.
    void flush_map_keys() {
        m_object_key.key_actor.append_nulls(m_map_keys_pending);
        m_object_key.key_counter.append_nulls(m_map_keys_pending);
        m_map_keys_pending = 0;
    }

    // The object, key, id and successor columns, then the rest from a cache line of its
    // own: a writer may fill the two groups on two threads.
    ObjectKeyEncoders m_object_key;
    uint64_t m_map_keys_pending = 0;
    RleEncoder<uint64_t> m_id_actor, m_action;
    DeltaEncoder m_id_counter;
    BooleanEncoder m_insert;
    RleEncoder<uint64_t> m_succ_group, m_succ_actor;
    DeltaEncoder m_succ_counter;
    alignas(64) RleEncoder<uint64_t> m_value_meta;
    RleEncoder<std::string_view> m_mark_name;
    BooleanEncoder m_expand;
    Bytes m_value_raw;
};

// Finishes the columns of a document chunk as their writers are done with them, and
// compresses them on every thread that calls compress(): each column as soon as its group
// is finished, the largest first, so that compressing one group overlaps writing another.
// Each finish_* is called once, from any thread.
class DocumentEncoder {
  public:
    explicit DocumentEncoder(Compression compression) : m_compression(compression) {}
    void finish_changes(DocumentChangeColumns& changes);
    // The object, key, id, insert, action and successor columns.
    void finish_keys(DocumentOpColumns& ops);
    // The value, expand and mark name columns.
    void finish_values(DocumentOpColumns& ops);
    // Deflates finished columns until all three groups are finished and deflated, or
    // until cancel().
    void compress();
    // Lets every compress() return at once: a writer failed, and its group never comes.
    void cancel();
    // The chunk, once every compress() has returned (document.changes and document.ops are
    // not read).
    [[nodiscard]] Bytes assemble(const DocumentChunk& document);

  private:
    struct Column {
        uint32_t spec = 0;
        Bytes bytes;
        bool op = false;  // an op column (else a change column)
    };
    void publish(std::span<std::pair<uint32_t, Bytes>> columns, bool op);

    Compression m_compression;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Column> m_columns;  // room for every column, so jobs may point into it
    std::vector<size_t> m_jobs;     // columns to deflate, the largest last
    int m_groups_left = 3;
    int m_deflating = 0;
    bool m_cancelled = false;
};

// A whole type-00 chunk. With Deflate, columns of 256 bytes or more are stored deflated,
// as the official library does.
Bytes encode_document(const DocumentChunk& document, Compression compression = Compression::Deflate);
// The same with the changes and ops already in columns (document.changes and
// document.ops are not read). Finishes the columns.
Bytes encode_document(const DocumentChunk& document, DocumentChangeColumns& changes, DocumentOpColumns& ops,
                      Compression compression);
// A document chunk decoded for loading. Rows are compact and own nothing: their strings
// and values are offsets into the inflated columns kept here, and successors are a range
// of one shared array. (A DocumentOp row with its strings and vectors takes about four
// times the memory, and loading holds every op at once.)
struct DocumentOpRow {
    struct Id {
        uint32_t counter = 0;  // 0: the root (obj) or HEAD (elem)
        uint32_t actor = 0;
        bool operator==(const Id&) const = default;
    };
    struct Text {
        static constexpr uint32_t none = UINT32_MAX;
        uint32_t offset = 0;
        uint32_t length = none;  // none: null
        [[nodiscard]] bool present() const { return length != none; }
    };
    Id id, obj, elem;
    Text key;                   // map keys, in DecodedDocument::key_strings
    Text mark_name;             // in DecodedDocument::mark_names
    uint32_t value_offset = 0;  // in DecodedDocument::value_raw
    uint32_t value_length = 0;
    uint32_t succ_begin = 0;  // in DecodedDocument::succ
    uint32_t succ_count = 0;
    uint8_t value_code = 0;
    Action action = Action::Set;
    bool insert = false;
    bool expand = false;
};

struct DocumentChangeRow {
    uint32_t actor = 0;
    uint32_t deps_begin = 0;  // in DecodedDocument::change_deps
    uint32_t deps_count = 0;
    uint64_t seq = 0;
    uint64_t max_op = 0;
    int64_t time = 0;
    DocumentOpRow::Text message;  // in DecodedDocument::messages; null when empty
    uint32_t extra_offset = 0;    // in DecodedDocument::extra_raw
    uint32_t extra_length = 0;
};

struct DecodedDocument {
    std::vector<ActorId> actors;             // sorted
    std::vector<ChangeHash> heads;           // sorted
    std::vector<DocumentChangeRow> changes;  // dependencies first
    std::vector<uint32_t> change_deps;       // row indexes, in the order of the dependencies' hashes
    std::vector<uint64_t> head_indexes;      // change row of each head
    std::vector<DocumentOpRow> ops;          // canonical order
    std::vector<DocumentOpRow::Id> succ;     // each op's successors, ascending op id
    Bytes key_strings, mark_names, value_raw, messages, extra_raw;

    [[nodiscard]] std::span<const uint32_t> deps(const DocumentChangeRow& c) const {
        return std::span(change_deps).subspan(c.deps_begin, c.deps_count);
    }
    [[nodiscard]] std::string_view message(const DocumentChangeRow& c) const {
        return text(messages, c.message);
    }
    [[nodiscard]] std::span<const uint8_t> extra(const DocumentChangeRow& c) const {
        return std::span(extra_raw).subspan(c.extra_offset, c.extra_length);
    }

    [[nodiscard]] std::string_view key(const DocumentOpRow& op) const { return text(key_strings, op.key); }
    [[nodiscard]] std::string_view mark_name(const DocumentOpRow& op) const {
        return text(mark_names, op.mark_name);
    }
    // The value's metadata and raw bytes, for decode_value.
    [[nodiscard]] uint64_t value_meta(const DocumentOpRow& op) const {
        return (uint64_t{op.value_length} << 4) | op.value_code;
    }
    [[nodiscard]] std::span<const uint8_t> value(const DocumentOpRow& op) const {
        return std::span(value_raw).subspan(op.value_offset, op.value_length);
    }

  private:
    static std::string_view text(const Bytes& column, DocumentOpRow::Text t) {
        if (!t.present()) return {};
        return std::string_view(reinterpret_cast<const char*>(column.data()) + t.offset, t.length);
    }
};

// Checks the framing, the columns, every id and every value.
ParseResult<DecodedDocument> decode_document(std::span<const uint8_t> contents);

// An op of a DocumentChangeView: a ChangeOp whose strings, value and predecessors point
// into the decoded document instead of being copied.
struct DocumentChangeOp {
    std::optional<ChangeOpId> obj;               // nullopt: the root map
    std::optional<std::string_view> key_string;  // map keys
    ChangeOpId elem;                             // sequence keys; counter 0 is HEAD
    bool insert = false;
    Action action = Action::Set;
    uint64_t value_meta = 0;  // a valid value (decode_document checked it)
    std::span<const uint8_t> value_raw;
    std::span<const ChangeOpId> pred;  // sorted by op id
    bool expand = false;
    std::optional<std::string_view> mark_name;
};

// One change of a decoded document in the shape of a Change, for loading without
// copying every op: ops are made from their rows as they are read. Ids are in the
// change's own actor numbering (`actors`, as in Change), which `local` maps document
// actor indexes to.
struct DocumentChangeView {
    std::vector<ChangeHash> deps;  // sorted ascending
    std::vector<ActorId> actors;   // [0] is the author; the rest sorted
    uint64_t seq = 1;
    uint64_t start_op = 1;
    int64_t time = 0;
    std::string_view message;
    std::span<const uint8_t> extra;

    class Ops {
      public:
        class Iterator {
          public:
            Iterator(const Ops* ops, size_t index) : m_ops(ops), m_index(index) {}
            DocumentChangeOp operator*() const { return (*m_ops)[m_index]; }
            Iterator& operator++() {
                ++m_index;
                return *this;
            }
            bool operator==(const Iterator& other) const { return m_index == other.m_index; }

          private:
            const Ops* m_ops;
            size_t m_index;
        };

        [[nodiscard]] size_t size() const { return rows.size(); }
        [[nodiscard]] bool empty() const { return rows.empty(); }
        DocumentChangeOp operator[](size_t i) const;
        [[nodiscard]] Iterator begin() const { return {this, 0}; }
        [[nodiscard]] Iterator end() const { return {this, rows.size()}; }

        const DecodedDocument* document = nullptr;
        std::span<const uint32_t> rows;      // the change's rows in counter order
        std::span<const uint32_t> local;     // document actor index -> the change's
        std::vector<ChangeOpId> preds;       // every op's predecessors, in turn
        std::vector<uint32_t> pred_offsets;  // op i's are [pred_offsets[i], pred_offsets[i + 1])
    } ops;

    [[nodiscard]] uint64_t max_op() const { return start_op + ops.size() - 1; }
};

}  // namespace automerge

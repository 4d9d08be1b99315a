/*
 * Encodes and decodes document chunks. On encode, change rows and op rows are gathered in column
 * encoders. Each finished column group is handed to DocumentEncoder::publish.
 * DocumentEncoder::compress deflates the larger columns, and assemble writes actors, heads, two
 * metadata blocks, the column data and head indexes into one chunk. publish, compress and assemble
 * share m_columns, m_jobs and a group count under one mutex, so deflating can start while groups
 * are still being published; assemble needs every group published and every job done. Decoding
 * reads the same layout and inflates columns into rows of DecodedDocument, which point by offset
 * into the key, message, extra, mark and value columns it keeps; large documents decode on two
 * threads that share a stop flag.
 */
#include "automerge/storage/document_chunk.hpp"
#include "automerge/storage/row_budget.hpp"

#include "automerge/encoding/column_encoding.hpp"
#include "automerge/encoding/deflate.hpp"
#include "automerge/storage/columns.hpp"
#include "automerge/storage/value_codec.hpp"
#include "base/side_task.hpp"

#include <algorithm>
#include <atomic>
#include <thread>

namespace automerge {

namespace {

namespace change_column {
// Change column specs, in the same id << 4 | type form as op_column; e.g. 19 is id 1 with type 3,
// the delta-coded type that compress tests for.
constexpr uint32_t actor = 1;
constexpr uint32_t seq = 3;
constexpr uint32_t max_op = 19;
constexpr uint32_t time = 35;
constexpr uint32_t message = 53;
constexpr uint32_t deps_group = 64;
constexpr uint32_t deps_index = 67;
constexpr uint32_t extra_meta = 86;
constexpr uint32_t extra_raw = 87;
}  // namespace change_column

// Under Deflate compression, columns of at least this many bytes get a deflate job; smaller ones
// are stored as they are.
constexpr size_t deflate_threshold = 256;

// A column read from a chunk, its bytes already inflated if they were stored deflated; find
// matches its spec exactly.
struct Column {
    uint32_t spec;
    Bytes bytes;
};

}  // namespace

// Appends the object id, or null for the root, `ops` times as a single run in both object columns,
// so all of an object's rows cost one call.
void DocumentOpColumns::append_object(std::optional<ChangeOpId> obj, uint64_t ops) {
    auto& k = m_object_key;
    if (obj) {
        k.object_actor.append_run(uint64_t{obj->actor}, ops);
        k.object_counter.append_run(uint64_t{obj->counter}, ops);
    } else {
        k.object_actor.append_nulls(ops);
        k.object_counter.append_nulls(ops);
    }
}

// Appends one op to each op column. value_raw gets the raw bytes whose length value_meta carries.
// The successor columns get one entry per successor, after succ_group records how many.
void DocumentOpColumns::append(const DocumentOpView& op) {
    flush_map_keys();
    m_object_key.append(op);
    m_id_actor.append(uint64_t{op.id.actor});
    m_id_counter.append(static_cast<int64_t>(op.id.counter));
    m_insert.append(op.insert);
    // The action's underlying byte, widened to a uLEB value; decoding rejects anything above 7.
    m_action.append(uint64_t{static_cast<uint8_t>(op.action)});
    m_value_meta.append(op.value_meta);
    m_value_raw.insert(m_value_raw.end(), op.value_raw.begin(), op.value_raw.end());
    m_succ_group.append(uint64_t{op.succ.size()});
    for (const auto& s : op.succ) {
        m_succ_actor.append(uint64_t{s.actor});
        m_succ_counter.append(static_cast<int64_t>(s.counter));
    }
    m_expand.append(op.expand);
    if (op.mark_name)
        m_mark_name.append(*op.mark_name);
    else
        m_mark_name.append_null();
}

void DocumentOpColumns::append(const DocumentOp& op) {
    // `raw` receives the encoded value bytes and must outlive append(view), since view.value_raw
    // spans it.
    Bytes raw;
    DocumentOpView view;
    view.id = op.id;
    view.obj = op.obj;
    if (op.key_string) view.key_string = std::string_view(*op.key_string);
    view.elem = op.elem;
    view.insert = op.insert;
    view.action = op.action;
    view.value_meta = encode_value(op.value, raw);
    view.value_raw = raw;
    view.succ = op.succ;
    view.expand = op.expand;
    if (op.mark_name) view.mark_name = std::string_view(*op.mark_name);
    append(view);
}

// Fills both column sets from the chunk's own rows, then encodes on this thread.
Bytes encode_document(const DocumentChunk& document, Compression compression) {
    DocumentChangeColumns changes;
    for (const auto& c : document.changes) changes.append(c);
    DocumentOpColumns ops;
    for (const auto& op : document.ops) ops.append(op);
    return encode_document(document, changes, ops, compression);
}

// Moves one finished group into m_columns under the lock. Reserving 32 slots (the three groups
// total 9 + 12 + 4 = 25) and the VERIFY keep m_columns from reallocating. compress relies on this,
// because it holds a reference to a column while unlocked. Empty columns are dropped and so appear
// in neither metadata block.
void DocumentEncoder::publish(std::span<std::pair<uint32_t, Bytes>> columns, bool op) {
    std::lock_guard lock(m_mutex);
    if (m_columns.capacity() == 0) m_columns.reserve(32);
    for (auto& [spec, bytes] : columns) {
        if (bytes.empty()) continue;
        VERIFY(m_columns.size() < m_columns.capacity());
        // Jobs hold indexes into m_columns, not references.
        if (m_compression == Compression::Deflate && bytes.size() >= deflate_threshold)
            m_jobs.push_back(m_columns.size());
        m_columns.push_back(Column{spec, std::move(bytes), op});
    }
    // Ascending by size, so compress, which pops from the back, deflates the largest pending
    // column first.
    std::sort(m_jobs.begin(), m_jobs.end(),
              [&](size_t a, size_t b) { return m_columns[a].bytes.size() < m_columns[b].bytes.size(); });
    // One fewer group outstanding; waking compress lets it take the new jobs, or return once none
    // are left.
    --m_groups_left;
    m_changed.notify_all();
}

void DocumentEncoder::finish_changes(DocumentChangeColumns& cc) {
    // extra_raw is moved in as is: it is plain bytes, and extra_meta carries each change's length.
    std::pair<uint32_t, Bytes> columns[] = {
        {change_column::actor, cc.m_actor.finish()},
        {change_column::seq, cc.m_seq.finish()},
        {change_column::max_op, cc.m_max_op.finish()},
        {change_column::time, cc.m_time.finish()},
        {change_column::message, cc.m_message.finish()},
        {change_column::deps_group, cc.m_deps_group.finish()},
        {change_column::deps_index, cc.m_deps_index.finish()},
        {change_column::extra_meta, cc.m_extra_meta.finish()},
        {change_column::extra_raw, std::move(cc.m_extra_raw)},
    };
    publish(columns, false);
}

void DocumentEncoder::finish_keys(DocumentOpColumns& oc) {
    // Runs flush_map_keys, as append does before each row, before finishing the object and key
    // columns.
    oc.flush_map_keys();
    auto& k = oc.m_object_key;
    std::pair<uint32_t, Bytes> columns[] = {
        {op_column::object_actor, k.object_actor.finish()},
        {op_column::object_counter, k.object_counter.finish()},
        {op_column::key_actor, k.key_actor.finish()},
        {op_column::key_counter, k.key_counter.finish()},
        {op_column::key_string, k.key_string.finish()},
        {op_column::id_actor, oc.m_id_actor.finish()},
        {op_column::id_counter, oc.m_id_counter.finish()},
        {op_column::insert, oc.m_insert.finish()},
        {op_column::action, oc.m_action.finish()},
        {op_column::succ_group, oc.m_succ_group.finish()},
        {op_column::succ_actor, oc.m_succ_actor.finish()},
        {op_column::succ_counter, oc.m_succ_counter.finish()},
    };
    publish(columns, true);
}

void DocumentEncoder::finish_values(DocumentOpColumns& oc) {
    std::pair<uint32_t, Bytes> columns[] = {
        {op_column::value_meta, oc.m_value_meta.finish()},
        {op_column::value_raw, std::move(oc.m_value_raw)},
        {op_column::expand, oc.m_expand.any_true() ? oc.m_expand.finish() : Bytes{}},
        {op_column::mark_name, oc.m_mark_name.finish()},
    };
    publish(columns, true);
}

// Each job is popped under the lock and deflated with the lock released, so publish can add groups
// meanwhile. Returns when cancelled, or when no jobs remain and no groups are outstanding, and
// waits on m_changed otherwise.
void DocumentEncoder::compress() {
    std::unique_lock lock(m_mutex);
    for (;;) {
        if (m_cancelled) return;
        if (m_jobs.empty()) {
            if (m_groups_left == 0) return;
            m_changed.wait(lock);
            continue;
        }
        // This reference stays valid while unlocked: m_columns never grows past its reserved
        // capacity, and once popped no other job names this index.
        Column& column = m_columns[m_jobs.back()];
        m_jobs.pop_back();
        lock.unlock();
        // Delta-coded counters are runs of small numbers, which the fast effort packs as
        // tightly.
        const bool delta = (column.spec & 7) == 3;
        Bytes deflated = deflate_raw(column.bytes, delta ? DeflateEffort::Fast : DeflateEffort::Default);
        lock.lock();
        // Written back under the lock; the deflate bit stays in the spec that is written, and
        // assemble ignores it only for ordering.
        column.bytes = std::move(deflated);
        column.spec |= column_deflate_bit;
    }
}

// compress sees the flag at its next loop check; a deflate already running still finishes and is
// stored first.
void DocumentEncoder::cancel() {
    std::lock_guard lock(m_mutex);
    m_cancelled = true;
    m_changed.notify_all();
}

// Needs every group published and every job done. Writes the actor count and length-prefixed actor
// ids, then the head count and 32-byte heads. Then come the change metadata and op metadata (a
// count, then spec and length per column), the column bytes in the same order, and the head
// indexes, all wrapped by make_chunk.
Bytes DocumentEncoder::assemble(const DocumentChunk& document) {
    std::lock_guard lock(m_mutex);
    VERIFY(m_groups_left == 0 && m_jobs.empty());
    // Each group's columns in the order of their ids.
    std::stable_sort(m_columns.begin(), m_columns.end(), [](const Column& a, const Column& b) {
        // When the op flags differ, a sorts first only if b is an op column, so change columns
        // come first. Within a group, specs ascend with the deflate bit ignored, as
        // read_column_metadata requires.
        return a.op != b.op ? b.op : (a.spec & ~column_deflate_bit) < (b.spec & ~column_deflate_bit);
    });
    // Index of the first op column, splitting m_columns into the two metadata groups; with no op
    // columns it equals the size and ops is empty.
    const auto first_op = static_cast<size_t>(
        std::find_if(m_columns.begin(), m_columns.end(), [](const Column& c) { return c.op; }) -
        m_columns.begin());
    const std::span<const Column> changes(m_columns.data(), first_op);
    const std::span<const Column> ops(m_columns.data() + first_op, m_columns.size() - first_op);
    auto write_metadata = [](Bytes& out, std::span<const Column> columns) {
        write_uleb(out, columns.size());
        for (const auto& c : columns) {
            write_uleb(out, c.spec);
            write_uleb(out, c.bytes.size());
        }
    };
    Bytes contents;
    // Capacity guess so contents is allocated once: 64 bytes of slack, 33 per head, 10 per
    // metadata entry or head index, plus actor and column bytes. E.g. 2 heads, 20 columns and 1
    // head index give 64 + 66 + 210 = 340 before actors and data.
    size_t size = 64 + 33 * document.heads.size() + 10 * (m_columns.size() + document.head_indexes.size());
    for (const auto& a : document.actors) size += 10 + a.bytes.size();
    for (const auto& c : m_columns) size += c.bytes.size();
    contents.reserve(size);
    write_uleb(contents, document.actors.size());
    for (const auto& a : document.actors) write_prefixed(contents, a.bytes);
    write_uleb(contents, document.heads.size());
    for (const auto& h : document.heads) contents.insert(contents.end(), h.bytes.begin(), h.bytes.end());
    write_metadata(contents, changes);
    write_metadata(contents, ops);
    // Data follows exactly the metadata order, changes then ops, so a reader can slice it by the
    // listed lengths.
    for (const auto& c : m_columns) contents.insert(contents.end(), c.bytes.begin(), c.bytes.end());
    for (uint64_t i : document.head_indexes) write_uleb(contents, i);
    return make_chunk(ChunkType::Document, contents);
}

Bytes encode_document(const DocumentChunk& document, DocumentChangeColumns& changes, DocumentOpColumns& ops,
                      Compression compression) {
    // Single-threaded order: all three groups are published before compress works through every
    // queued job, so assemble's check holds.
    DocumentEncoder encoder(compression);
    encoder.finish_changes(changes);
    encoder.finish_keys(ops);
    encoder.finish_values(ops);
    encoder.compress();
    return encoder.assemble(document);
}

// --- Decoding ---

namespace {

// Every failure in row content is reported as BadChange.
ParseError bad(std::string message) {
    return ParseError{ParseErrorKind::BadChange, std::move(message)};
}

// An inflated column may not exceed 2^30 bytes; op and successor counts are capped at 2^26 =
// 67,108,864.
constexpr size_t max_inflated_column = size_t(1) << 30;
constexpr size_t max_rows = size_t(1) << 26;

// Slices (and inflates) each column; unknown columns are dropped, as the official
// library drops them.
ParseResult<std::vector<Column>> read_columns(ByteReader& reader, const std::vector<RawColumn>& metadata) {
    // Columns are sliced in metadata order from the bytes after both metadata blocks, and a length
    // past the end fails in read_bytes. Deflated columns inflate under the 2^30 cap, and any
    // inflate failure is reported as BadCompression. Stored columns are copied so they outlive the
    // input.
    std::vector<Column> out;
    for (const auto& raw : metadata) {
        auto bytes = TRY_DECODE(reader.read_bytes(raw.length), "columns");
        if (raw.deflated) {
            auto inflated = inflate_raw(bytes, max_inflated_column);
            if (inflated.is_error())
                return ParseError{ParseErrorKind::BadCompression, "column does not inflate"};
            out.push_back({raw.spec, inflated.release_value()});
        } else {
            out.push_back({raw.spec, Bytes(bytes.begin(), bytes.end())});
        }
    }
    return out;
}

// A missing column yields an empty span, which rle_length counts as 0 values.
std::span<const uint8_t> find(std::span<const Column> columns, uint32_t spec) {
    for (const auto& c : columns)
        if (c.spec == spec) return c.bytes;
    return {};
}

// Both parts must be present, the actor below the actor count, and the counter in 1..UINT32_MAX;
// e.g. counter 0, or actor 5 with 5 actors, fails. So a decoded id never has counter 0.
ParseResult<ChangeOpId> op_id(std::optional<uint64_t> actor, std::optional<int64_t> counter, size_t actors,
                              const char* what) {
    if (!actor || !counter) return bad(std::string("unexpected null in column ") + what);
    if (*actor >= actors) return bad(std::string("actor index out of range in ") + what);
    if (*counter <= 0 || *counter > UINT32_MAX) return bad(std::string("op counter out of range in ") + what);
    return ChangeOpId{static_cast<uint64_t>(*counter), static_cast<uint32_t>(*actor)};
}

// Where a string read from a column sits in it.
DocumentOpRow::Text text_in(std::span<const uint8_t> column, std::optional<std::string_view> text) {
    // A null text gives a default Text. The offset is a pointer difference, so a present text must
    // view bytes inside `column`.
    if (!text) return {};
    auto offset = reinterpret_cast<const uint8_t*>(text->data()) - column.data();
    return DocumentOpRow::Text{static_cast<uint32_t>(offset), static_cast<uint32_t>(text->size())};
}

// Fills document.changes and document.change_deps, and keeps the message and extra
// columns the rows point into.
ParseResult<void> decode_changes(std::vector<Column>& columns, DecodedDocument& document, uint64_t budget) {
    size_t actors = document.actors.size();
    RleDecoder<uint64_t> actor(find(columns, change_column::actor));
    DeltaDecoder seq(find(columns, change_column::seq)), max_op(find(columns, change_column::max_op));
    DeltaDecoder time(find(columns, change_column::time)),
        deps_index(find(columns, change_column::deps_index));
    auto message_column = find(columns, change_column::message);
    RleDecoder<std::string_view> message(message_column);
    RleDecoder<uint64_t> deps_group(find(columns, change_column::deps_group));
    RleDecoder<uint64_t> extra_meta(find(columns, change_column::extra_meta));
    auto extra_column = find(columns, change_column::extra_raw);
    ByteReader extra_raw(extra_column);
    // Rows store offsets and lengths as uint32_t, so the columns they point into must fit in 32
    // bits.
    if (message_column.size() > UINT32_MAX || extra_column.size() > UINT32_MAX)
        return bad("column too large");
    auto& out = document.changes;
    // The actor column sets how many changes there are.
    while (!actor.done()) {
        // The budget is shared: changes and dependencies together may not exceed it.
        if (out.size() >= budget) return bad("more changes than the document's size allows");
        DocumentChangeRow c;
        auto a = TRY_DECODE(actor.next(), "change actor");
        if (!a || *a >= actors) return bad("change actor out of range");
        c.actor = static_cast<uint32_t>(*a);
        auto s = TRY_DECODE(seq.next(), "seq");
        auto m = TRY_DECODE(max_op.next(), "max op");
        // seq must be positive and max_op in 0..UINT32_MAX.
        if (!s || *s <= 0 || !m || *m < 0 || *m > UINT32_MAX) return bad("bad seq or max op");
        c.seq = static_cast<uint64_t>(*s);
        c.max_op = static_cast<uint64_t>(*m);
        c.time = TRY_DECODE(time.next(), "time").value_or(0);
        auto text = TRY_DECODE(message.next(), "message");
        // Null and empty messages both leave the message absent.
        if (text && !text->empty()) c.message = text_in(message_column, text);
        uint64_t count = TRY_DECODE(deps_group.next(), "deps").value_or(0);
        // count must fit in what the budget leaves. E.g. with budget 100, 40 dependencies and 50
        // changes so far, 10 remain, and a count of 11 fails. The min keeps the subtraction from
        // wrapping.
        if (count > budget - std::min<uint64_t>(budget, document.change_deps.size() + out.size()))
            return bad("more dependencies than the document's size allows");
        c.deps_begin = static_cast<uint32_t>(document.change_deps.size());
        c.deps_count = static_cast<uint32_t>(count);
        for (uint64_t i = 0; i < count; ++i) {
            auto d = TRY_DECODE(deps_index.next(), "deps");
            // A dependency may only name an earlier change, so changes must be stored in
            // dependency order; an index of out.size() or more fails.
            if (!d || *d < 0 || static_cast<uint64_t>(*d) >= out.size()) return bad("changes out of order");
            document.change_deps.push_back(static_cast<uint32_t>(*d));
        }
        auto meta = TRY_DECODE(extra_meta.next(), "extra bytes");
        if (meta) {
            // meta >> 4 is the byte length, read in order from extra_raw; the offset is relative
            // to the start of the column.
            auto bytes = TRY_DECODE(extra_raw.read_bytes(*meta >> 4), "extra bytes");
            c.extra_offset = static_cast<uint32_t>(bytes.data() - extra_column.data());
            c.extra_length = static_cast<uint32_t>(bytes.size());
        }
        out.push_back(c);
    }
    // Moving the buffers keeps the recorded offsets valid, since they count from the column start.
    for (auto& column : columns) {
        if (column.spec == change_column::message) document.messages = std::move(column.bytes);
        if (column.spec == change_column::extra_raw) document.extra_raw = std::move(column.bytes);
    }
    return {};
}

using RowId = DocumentOpRow::Id;

ParseResult<RowId> row_id(std::optional<uint64_t> actor, std::optional<int64_t> counter, size_t actors,
                          const char* what) {
    // Same checks as op_id; narrowing the counter to 32 bits is lossless after its range check.
    auto id = TRY(op_id(actor, counter, actors, what));
    return RowId{static_cast<uint32_t>(id.counter), id.actor};
}

// How many values an RLE column of uLEB values holds, read from its run headers (0 when it
// is malformed, which decoding then reports).
uint64_t rle_length(std::span<const uint8_t> column) {
    ByteReader reader(column);
    uint64_t total = 0;
    auto skip_values = [&](uint64_t n) {
        for (uint64_t i = 0; i < n; ++i)
            if (!reader.read_uleb().has_value()) return false;
        return true;
    };
    while (!reader.at_end()) {
        auto header = reader.read_sleb();
        if (!header.has_value()) return 0;
        int64_t count = header.value();
        uint64_t values;
        // A positive header is a run of `count` copies of one value, stored once.
        if (count > 0) {
            values = static_cast<uint64_t>(count);
            if (!skip_values(1)) return 0;
        } else if (count < 0) {
            values = static_cast<uint64_t>(-(count + 1)) + 1;
            if (values > reader.remaining() || !skip_values(values)) return 0;
        } else {
            auto nulls = reader.read_uleb();
            if (!nulls.has_value()) return 0;
            values = nulls.value();
        }
        // Saturates at max_rows without overflowing total; callers reject that value.
        if (values > max_rows - std::min(total, max_rows)) return max_rows;
        total += values;
    }
    return total;
}

// The value, successor and mark columns of one op, decoded apart from the rest.
struct RowTail {
    uint32_t value_offset = 0;
    uint32_t value_length = 0;
    uint32_t succ_begin = 0;
    uint32_t succ_count = 0;
    DocumentOpRow::Text mark_name;
    // The low four bits of the value metadata.
    uint8_t value_code = 0;
    bool expand = false;
};

// How often a decoding loop looks whether the other one has failed.
constexpr size_t stop_check_rows = 4096;

// The id, object, key, insert and action columns: one row each into document.ops.
ParseResult<void> decode_op_heads(std::span<const Column> columns, DecodedDocument& document, uint64_t rows,
                                  const std::atomic<bool>& stop) {
    size_t actors = document.actors.size();
    RleDecoder<uint64_t> object_actor(find(columns, op_column::object_actor));
    RleDecoder<uint64_t> object_counter(find(columns, op_column::object_counter));
    RleDecoder<uint64_t> key_actor(find(columns, op_column::key_actor));
    DeltaDecoder key_counter(find(columns, op_column::key_counter));
    auto key_column = find(columns, op_column::key_string);
    RleDecoder<std::string_view> key_string(key_column);
    RleDecoder<uint64_t> id_actor(find(columns, op_column::id_actor));
    DeltaDecoder id_counter(find(columns, op_column::id_counter));
    BooleanDecoder insert(find(columns, op_column::insert));
    RleDecoder<uint64_t> action(find(columns, op_column::action));
    if (key_column.size() > UINT32_MAX) return bad("column too large");
    // Rejected before any per-row work.
    if (rows > max_rows) return bad("too many ops");
    auto& out = document.ops;
    // A slice of rows at a time, a column at a time: runs are read as runs.
    constexpr size_t slice = 1024;
    // One slice is about 81 bytes a row, or about 83 KB for 1024 rows, so it is put on the heap
    // below.
    struct Slice {
        uint64_t id_actor[slice], object_actor[slice], object_counter[slice], key_actor[slice], action[slice];
        int64_t id_counter[slice], key_counter[slice];
        std::string_view key_string[slice];
        bool has_id_actor[slice], has_id_counter[slice], has_object_actor[slice], has_object_counter[slice],
            has_key_string[slice], has_key_actor[slice], has_key_counter[slice], has_action[slice],
            insert[slice];
    };
    auto at = std::make_unique<Slice>();
    auto opt = [](bool present, auto value) { return present ? std::optional(value) : std::nullopt; };
    for (uint64_t first = 0; first < rows; first += slice) {
        // Returning success here is deliberate: the failing side's error is the one run_both
        // reports.
        if (stop.load(std::memory_order_relaxed)) return {};
        const size_t n = static_cast<size_t>(std::min<uint64_t>(slice, rows - first));
        TRY_DECODE(id_actor.next_n(n, at->id_actor, at->has_id_actor), "op id");
        TRY_DECODE(id_counter.next_n(n, at->id_counter, at->has_id_counter), "op id");
        TRY_DECODE(object_actor.next_n(n, at->object_actor, at->has_object_actor), "object");
        TRY_DECODE(object_counter.next_n(n, at->object_counter, at->has_object_counter), "object");
        TRY_DECODE(key_string.next_n(n, at->key_string, at->has_key_string), "key");
        TRY_DECODE(key_actor.next_n(n, at->key_actor, at->has_key_actor), "key");
        TRY_DECODE(key_counter.next_n(n, at->key_counter, at->has_key_counter), "key");
        TRY_DECODE(insert.next_n(n, at->insert), "insert");
        TRY_DECODE(action.next_n(n, at->action, at->has_action), "action");
        for (size_t i = 0; i < n; ++i) {
            DocumentOpRow op;
            op.id = TRY(row_id(opt(at->has_id_actor[i], at->id_actor[i]),
                               opt(at->has_id_counter[i], at->id_counter[i]), actors, "id"));
            // Either object part present means a non-root object, and then both parts must be
            // valid. The counter column is unsigned, so values above INT64_MAX are rejected before
            // the cast could wrap them negative.
            if (at->has_object_actor[i] || at->has_object_counter[i]) {
                if (at->has_object_counter[i] && at->object_counter[i] > INT64_MAX)
                    return bad("object counter out of range");
                op.obj =
                    TRY(row_id(opt(at->has_object_actor[i], at->object_actor[i]),
                               opt(at->has_object_counter[i], static_cast<int64_t>(at->object_counter[i])),
                               actors, "obj"));
            }
            // A string is a map key. A null actor with counter 0 and no string is HEAD, which
            // leaves elem unset. Anything else must be a valid element id.
            if (at->has_key_string[i]) {
                op.key = text_in(key_column, at->key_string[i]);
            } else if (!(at->has_key_counter[i] && at->key_counter[i] == 0 && !at->has_key_actor[i])) {
                op.elem = TRY(row_id(opt(at->has_key_actor[i], at->key_actor[i]),
                                     opt(at->has_key_counter[i], at->key_counter[i]), actors, "key"));
            }
            op.insert = at->insert[i];
            // Only actions 0 to 7 are accepted.
            if (!at->has_action[i] || at->action[i] > 7) return bad("unrecognized action");
            op.action = static_cast<Action>(at->action[i]);
            out.push_back(op);
        }
    }
    // The id column holds exactly `rows` values, unless it is damaged.
    if (!id_actor.done()) {
        // Reading the extra value first lets a damaged column report its decode error; a
        // well-formed extra value reports the length mismatch.
        TRY_DECODE(id_actor.next(), "op id");
        return bad("op columns of different lengths");
    }
    return {};
}

// The value, successor, expand and mark columns of `rows` ops: into `tails` and
// document.succ.
ParseResult<void> decode_op_tails(std::span<const Column> columns, DecodedDocument& document, uint64_t rows,
                                  std::vector<RowTail>& tails, const std::atomic<bool>& stop) {
    // Appends exactly one RowTail per row, so tails[i] matches document.ops[i] when both loops
    // finish.
    size_t actors = document.actors.size();
    BooleanDecoder expand(find(columns, op_column::expand));
    RleDecoder<uint64_t> value_meta(find(columns, op_column::value_meta));
    auto value_column = find(columns, op_column::value_raw);
    ByteReader value_raw(value_column);
    RleDecoder<uint64_t> succ_group(find(columns, op_column::succ_group));
    RleDecoder<uint64_t> succ_actor(find(columns, op_column::succ_actor));
    DeltaDecoder succ_counter(find(columns, op_column::succ_counter));
    auto mark_column = find(columns, op_column::mark_name);
    RleDecoder<std::string_view> mark_name(mark_column);
    if (value_column.size() > UINT32_MAX || mark_column.size() > UINT32_MAX) return bad("column too large");
    for (uint64_t row = 0; row < rows; ++row) {
        if (row % stop_check_rows == 0 && stop.load(std::memory_order_relaxed)) return {};
        RowTail& tail = tails.emplace_back();
        auto meta = TRY_DECODE(value_meta.next(), "value");
        // A null meta reads as 0: a zero-length value with code 0.
        uint64_t m = meta.value_or(0);
        auto raw = TRY_DECODE(value_raw.read_bytes(m >> 4), "value");
        tail.value_offset = static_cast<uint32_t>(raw.data() - value_column.data());
        tail.value_length = static_cast<uint32_t>(raw.size());
        // E.g. meta 38 (0x26): 38 >> 4 = 2 bytes of value, code 38 & 15 = 6.
        tail.value_code = static_cast<uint8_t>(m & 15);
        if (!is_valid_value(m, raw)) return bad("invalid value");
        uint64_t count = TRY_DECODE(succ_group.next(), "successors").value_or(0);
        // The cap also keeps succ_begin and succ_count within uint32_t.
        if (document.succ.size() + count > max_rows) return bad("too many successors");
        tail.succ_begin = static_cast<uint32_t>(document.succ.size());
        tail.succ_count = static_cast<uint32_t>(count);
        for (uint64_t i = 0; i < count; ++i) {
            auto sa = TRY_DECODE(succ_actor.next(), "successors");
            auto sc = TRY_DECODE(succ_counter.next(), "successors");
            document.succ.push_back(TRY(row_id(sa, sc, actors, "succ")));
        }
        tail.expand = TRY_DECODE(expand.next(), "expand");
        tail.mark_name = text_in(mark_column, TRY_DECODE(mark_name.next(), "mark name"));
    }
    return {};
}

// Runs `side` on a second thread while `main` runs here (or both here, in turn, when
// `together` is false). Whichever fails first sets `stop`, which ends the other early;
// the error reported is the main one's, else the side one's.
template <class Main, class Side>
ParseResult<void> run_both(bool together, std::atomic<bool>& stop, Main&& main, Side&& side) {
    // The side's result is written only by run_side, and read only after it has run or
    // helper.wait() has returned.
    ParseResult<void> side_result{};
    auto run_side = [&] {
        side_result = side();
        if (side_result.is_error()) stop = true;
    };
    // Sequential mode: the side runs only if the main one succeeded.
    if (!together) {
        ParseResult<void> main_result = main();
        if (main_result.is_error()) return main_result;
        run_side();
        return side_result;
    }
    // An exception in the helper sets stop, so the main loop ends early, then propagates to
    // SideTask.
    orvu::SideTask helper([&] {
        try {
            run_side();
        } catch (...) {
            stop = true;
            throw;
        }
    });
    ParseResult<void> main_result{};
    try {
        main_result = main();
    } catch (...) {
        stop = true;
        throw;  // the helper's destructor joins it
    }
    // Setting stop before waiting makes the side loops end at their next check rather than run to
    // the end.
    if (main_result.is_error()) stop = true;
    helper.wait();
    if (main_result.is_error()) return main_result;
    return side_result;
}

// Documents with this many ops or more decode on two threads.
constexpr uint64_t parallel_decode_rows = 4096;

// Fills document.changes, document.ops and document.succ, and keeps the columns the rows
// point into. The change columns and the ops' value, successor and mark columns are
// decoded on a second thread for large documents.
ParseResult<void> decode_rows(std::vector<Column>& change_columns, std::vector<Column>& op_columns,
                              DecodedDocument& document, uint64_t budget) {
    // Row and successor counts come from scanning run headers alone, before any value is decoded.
    const uint64_t rows = rle_length(find(op_columns, op_column::id_actor));
    const uint64_t successors = rle_length(find(op_columns, op_column::succ_actor));
    // Ops and their successors share the budget with the changes and their dependencies.
    if (rows >= max_rows || successors >= max_rows || rows + successors > budget)
        return bad("more ops than the document's size allows");
    budget -= rows + successors;
    // Room for every row up front, and for the delete rows loading adds (one at most per
    // successor). A guess past a million rows is left to grow, so that a small hostile
    // column claiming many rows reserves nothing large.
    constexpr uint64_t reserve_limit = uint64_t(1) << 20;
    document.ops.reserve(std::min(rows + successors, reserve_limit));
    document.succ.reserve(std::min(successors, reserve_limit));
    std::vector<RowTail> tails;
    tails.reserve(std::min(rows, reserve_limit));
    std::atomic<bool> stop{false};
    // Two threads when there are at least 4096 rows and more than one hardware thread is reported
    // (0, meaning unknown, decodes in turn). The main side writes only document.ops. The other
    // side writes changes, change_deps, messages, extra_raw, succ and tails, so the two share no
    // container.
    TRY(run_both(
        rows >= parallel_decode_rows && std::thread::hardware_concurrency() > 1, stop,
        [&]() -> ParseResult<void> { return decode_op_heads(op_columns, document, rows, stop); },
        [&]() -> ParseResult<void> {
            TRY(decode_changes(change_columns, document, budget));
            return decode_op_tails(op_columns, document, rows, tails, stop);
        }));
    // An early stop or columns of uneven length leave fewer rows; this is checked before tails are
    // merged by index.
    if (document.ops.size() != rows || tails.size() != rows) return bad("op columns of different lengths");
    for (size_t i = 0; i < rows; ++i) {
        DocumentOpRow& op = document.ops[i];
        const RowTail& tail = tails[i];
        op.value_offset = tail.value_offset;
        op.value_length = tail.value_length;
        op.value_code = tail.value_code;
        op.succ_begin = tail.succ_begin;
        op.succ_count = tail.succ_count;
        op.expand = tail.expand;
        op.mark_name = tail.mark_name;
    }
    // The rows point into these three; the other columns are no longer needed.
    auto keep = [&](uint32_t spec, Bytes& into) {
        for (auto& c : op_columns)
            if (c.spec == spec) {
                into = std::move(c.bytes);
                return;
            }
    };
    keep(op_column::key_string, document.key_strings);
    keep(op_column::mark_name, document.mark_names);
    keep(op_column::value_raw, document.value_raw);
    return {};
}

}  // namespace

ParseResult<DecodedDocument> decode_document(std::span<const uint8_t> contents) {
    ByteReader reader(contents);
    DecodedDocument document;
    uint64_t actor_count = TRY_DECODE(reader.read_uleb(), "actors");
    // Each actor takes at least its length byte, so more actors than remaining bytes cannot be
    // complete.
    if (actor_count > reader.remaining()) return ParseError{ParseErrorKind::Incomplete, "not enough data"};
    for (uint64_t i = 0; i < actor_count; ++i) {
        auto bytes = TRY_DECODE(reader.read_prefixed_bytes(), "actors");
        document.actors.push_back(ActorId{Bytes(bytes.begin(), bytes.end())});
    }
    uint64_t head_count = TRY_DECODE(reader.read_uleb(), "heads");
    // Each head is exactly 32 bytes.
    if (head_count > reader.remaining() / 32)
        return ParseError{ParseErrorKind::Incomplete, "not enough data"};
    for (uint64_t i = 0; i < head_count; ++i) {
        auto bytes = TRY_DECODE(reader.read_bytes(32), "heads");
        ChangeHash h;
        std::copy(bytes.begin(), bytes.end(), h.bytes.begin());
        document.heads.push_back(h);
    }
    // Both metadata blocks are read before any column data, and document chunks may deflate
    // columns.
    auto change_meta = TRY(read_column_metadata(reader, true));
    auto op_meta = TRY(read_column_metadata(reader, true));
    auto change_data = TRY(read_columns(reader, change_meta));
    auto op_data = TRY(read_columns(reader, op_meta));
    while (!reader.at_end()) document.head_indexes.push_back(TRY_DECODE(reader.read_uleb(), "head indexes"));
    // The row budget is derived from the size of the contents.
    TRY(decode_rows(change_data, op_data, document, row_budget(contents.size())));
    return document;
}

// rows[i] picks the document row. Ids are translated to the change's own actor numbering through
// `local`, indexed by document actor index.
DocumentChangeOp DocumentChangeView::Ops::operator[](size_t i) const {
    const DocumentOpRow& r = document->ops[rows[i]];
    auto to_local = [&](DocumentOpRow::Id id) { return ChangeOpId{id.counter, local[id.actor]}; };
    DocumentChangeOp op;
    // A decoded id never has counter 0, so counter 0 here means the root object, and below it
    // means HEAD or no element.
    if (r.obj.counter != 0) op.obj = to_local(r.obj);
    if (r.key.present())
        op.key_string = document->key(r);
    else if (r.elem.counter != 0)
        op.elem = to_local(r.elem);
    op.insert = r.insert;
    op.action = r.action;
    op.value_meta = document->value_meta(r);
    op.value_raw = document->value(r);
    // Op i's predecessors are preds[pred_offsets[i], pred_offsets[i + 1]), so pred_offsets holds
    // one more entry than there are ops.
    op.pred = std::span(preds).subspan(pred_offsets[i], pred_offsets[i + 1] - pred_offsets[i]);
    op.expand = r.expand;
    if (r.mark_name.present()) op.mark_name = document->mark_name(r);
    return op;
}

}  // namespace automerge

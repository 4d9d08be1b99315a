// Saving and loading whole documents: the document chunk in the canonical op order, and
// the rebuilding of every change (and its hash) from one.

#include "automerge/document.hpp"
#include "automerge/storage/change_chunk.hpp"
#include "automerge/storage/value_codec.hpp"
#include "base/side_task.hpp"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstring>
#include <functional>
#include <latch>
#include <memory>
#include <optional>
#include <thread>
#include <utility>

namespace automerge {

// --- Saving ---

namespace {

// Room for a value's raw bytes: a LEB128 number takes at most ten.
size_t raw_bound(uint8_t code, uint32_t length) {
    return code == 6 || code == 7 || code > 9 ? length : 10;
}

// Writes a stored value's raw bytes at `out` (raw_bound bytes of room) and returns the
// end of them.
uint8_t* put_value(const OpSet& ops, uint8_t code, uint32_t length, uint64_t bits, uint8_t* out) {
    switch (code) {
        case 0:
        case 1:
        case 2:
            return out;
        case 3:
            return put_uleb(out, bits);
        case 4:
        case 8:
        case 9:
            return put_sleb(out, static_cast<int64_t>(bits));
        case 5:
            for (int i = 0; i < 8; ++i) *out++ = static_cast<uint8_t>(bits >> (8 * i));
            return out;
        default: {
            const std::string_view bytes = ops.value_bytes(PackedValue{code, length, bits});
            if (bytes.size() == 1) {  // a character of typed text
                *out = static_cast<uint8_t>(bytes[0]);
                return out + 1;
            }
            std::memcpy(out, bytes.data(), bytes.size());
            return out + bytes.size();
        }
    }
}

// Documents with this many ops and changes or more are saved on two threads.
constexpr size_t threaded_save_rows = 20000;

// One op of a document being saved, as its columns take it: what the key, id and
// successor columns read, and apart from it what the value columns read. Each thread
// gathers its part of a slice of rows at a time from the ops.
struct KeyRow {
    uint64_t key;   // map ops: the key id; sequence ops: the packed element id (0: HEAD)
    uint64_t id;    // packed
    uint32_t succ;  // first successor link
    uint8_t action;
    bool insert;
};
struct ValueRow {
    uint64_t bits;
    uint32_t length;
    uint8_t code;
    bool mark;
    bool expand;
};

uint64_t pack_id(ChangeOpId id) {
    return (id.counter << 32) | id.actor;
}
ChangeOpId unpack_id(uint64_t packed) {
    return ChangeOpId{packed >> 32, static_cast<uint32_t>(packed)};
}

// Counts a latch down once, at the latest when it goes out of scope; either thread may.
class Release {
  public:
    explicit Release(std::latch& latch) : m_latch(latch) {}
    Release(const Release&) = delete;
    Release& operator=(const Release&) = delete;
    ~Release() { (*this)(); }
    void operator()() {
        if (!m_done.exchange(true)) m_latch.count_down();
    }

  private:
    std::latch& m_latch;
    std::atomic<bool> m_done{false};
};

}  // namespace

DocumentChunk Document::build_document_chunk(DocumentChangeColumns& changes, DocumentOpColumns& columns,
                                             DocumentEncoder& encoder) const {
    DocumentChunk out;
    const OpSet& ops = m_ops;

    // Actors that authored changes, in byte order.
    std::vector<uint32_t> authors;
    for (uint32_t a = 0; a < ops.actor_count(); ++a)
        if (m_changes.last_seq(a) > 0) authors.push_back(a);
    std::sort(authors.begin(), authors.end(),
              [&](uint32_t a, uint32_t b) { return ops.actor(a) < ops.actor(b); });
    std::vector<uint32_t> actor_index(ops.actor_count(), no_index);
    for (uint32_t i = 0; i < authors.size(); ++i) {
        actor_index[authors[i]] = i;
        out.actors.push_back(ops.actor(authors[i]));
    }
    out.heads = m_changes.heads();
    for (const auto& head : out.heads) out.head_indexes.push_back(*m_changes.find(head));

    // Canonical op order: objects by id (the root first); in a map by key bytes, then op
    // id; in a sequence by element order, tombstones included, each insert followed by
    // the ops that update its element. Deletes live only as successors.
    //
    // The ops are first listed in that order (the rows), then the columns are written
    // from them, and compressed, on two threads. Sequence elements are visited in
    // document order, which is not the order their ops sit in memory, so the column
    // writers read the ops of a slice of rows at a time, asking for each op's memory some
    // rows ahead of its turn.
    const bool threaded =
        ops.op_count() + m_changes.size() >= threaded_save_rows && std::thread::hardware_concurrency() > 1;
    auto change_columns = [&] {
        // A column at a time, over as many changes as the cache holds, read from the
        // records once.
        std::vector<DocumentChangeEntry> entries(1024);
        for (uint32_t first = 0; first < m_changes.size(); first += 1024) {
            const uint32_t n = std::min<uint32_t>(static_cast<uint32_t>(m_changes.size()) - first, 1024);
            for (uint32_t i = 0; i < n; ++i) {
                const ChangeRecord& record = m_changes.change(first + i);
                entries[i] = DocumentChangeEntry{
                    actor_index[record.actor], record.seq, record.max_op, record.time, record.message(),
                    record.deps.items(),       {}};
                if (!record.has_extra) continue;
                auto metadata = read_change_metadata(record.chunk, true);
                VERIFY(metadata.has_value());
                entries[i].extra = metadata.value().extra;
            }
            changes.append_all(n, [&](size_t i) -> const DocumentChangeEntry& { return entries[i]; });
        }
    };
    // The second thread writes the change columns while this one lists the first rows.
    // Then this one writes the key, id and successor columns, and the value columns go to
    // whichever thread is free first (a document of many changes keeps the second one
    // busy). Listing the rest of the rows (the upper objects) is shared the same way: the
    // second thread takes it if it is free by then, and this one writes the columns of
    // each slice as soon as its rows are listed; else this one lists them when it gets
    // there. Each thread then compresses the columns of the groups that are finished
    // until none is left.
    std::latch objects_published(1), rows_ready(2);  // rows_ready: the first rows, and the rest
    std::function<void()> upper_objects, second_half;
    std::atomic<bool> upper_objects_taken{false}, second_half_taken{false};
    auto take_upper_objects = [&] { return upper_objects && !upper_objects_taken.exchange(true); };
    auto take_second_half = [&] { return second_half && !second_half_taken.exchange(true); };
    std::optional<orvu::SideTask> helper;
    if (threaded)
        helper.emplace([&] {
            try {
                change_columns();
                encoder.finish_changes(changes);
                objects_published.wait();
                if (take_upper_objects()) upper_objects();
                rows_ready.wait();
                if (take_second_half()) second_half();
                encoder.compress();
            } catch (...) {
                encoder.cancel();  // the other thread must not wait for a group that never comes
                throw;
            }
        });
    Release release_objects(objects_published), lower_rows_listed(rows_ready), upper_rows_listed(rows_ready);

    auto convert = [&](OpId id) { return ChangeOpId{id.counter, actor_index[id.actor]}; };

    // Objects are made in rising counter order by one actor, so sorting them is usually
    // a check.
    const uint32_t object_count = static_cast<uint32_t>(ops.object_count());
    std::vector<std::pair<uint64_t, uint32_t>> by_object_id(object_count);
    std::vector<ChangeOpId> object_ids(object_count);
    std::vector<bool> is_sequence(object_count);
    for (uint32_t i = 0; i < object_count; ++i) {
        const OpId id = ops.object_id(i);
        by_object_id[i] = {ops.order_key(id), i};
        object_ids[i] = convert(id);
        is_sequence[i] = ops.object(i).is_sequence();
    }
    if (!std::is_sorted(by_object_id.begin() + 1, by_object_id.end()))
        std::sort(by_object_id.begin() + 1, by_object_id.end());

    // Map keys ranked by their bytes, so that sorting compares integers.
    const KeyTable& keys = ops.keys();
    std::vector<uint32_t> key_rank(keys.size());
    {
        std::vector<uint32_t> by_bytes(keys.size());
        for (uint32_t k = 0; k < by_bytes.size(); ++k) by_bytes[k] = k;
        std::sort(by_bytes.begin(), by_bytes.end(),
                  [&](uint32_t a, uint32_t b) { return keys.get(a) < keys.get(b); });
        for (uint32_t r = 0; r < by_bytes.size(); ++r) key_rank[by_bytes[r]] = r;
    }

    // Map ops grouped by object, then by key and op id; updates of sequence elements
    // (sets, increments and marks of an existing element: text made by typing has none)
    // grouped by element.
    struct MapEntry {
        uint32_t key_rank;
        uint32_t op;
        uint64_t order;  // of the op id
        bool operator<(const MapEntry& other) const {
            return key_rank != other.key_rank ? key_rank < other.key_rank : order < other.order;
        }
    };
    std::vector<uint32_t> map_start(object_count + 1, 0);
    std::vector<uint32_t> object_rows(object_count, 0);
    std::vector<MapEntry> map_ops;
    std::vector<std::pair<uint32_t, uint32_t>> updates;  // (element, op)
    map_ops.reserve(ops.keyed_ops().size());
    // Maps are usually filled one after another in the order they were made, and then
    // their ops are grouped already.
    bool grouped = true;
    uint32_t last_map = 0;
    for (uint32_t i : ops.keyed_ops()) {
        const Op& op = ops.op(i);
        ++object_rows[op.obj];
        if (!is_sequence[op.obj]) {
            ++map_start[op.obj + 1];
            map_ops.push_back(MapEntry{key_rank[op.key], i, ops.order_key(op.id)});
            grouped = grouped && op.obj >= last_map;
            last_map = op.obj;
        } else {
            updates.emplace_back(op.key, i);
        }
    }
    for (size_t i = 1; i < map_start.size(); ++i) map_start[i] += map_start[i - 1];
    if (!grouped) {
        std::vector<MapEntry> by_object(map_ops.size());
        std::vector<uint32_t> fill(map_start.begin(), map_start.end() - 1);
        for (const MapEntry& entry : map_ops) by_object[fill[ops.op(entry.op).obj]++] = entry;
        map_ops = std::move(by_object);
    }
    auto by_id = [&](uint32_t a, uint32_t b) { return ops.less(ops.op(a).id, ops.op(b).id); };
    std::sort(updates.begin(), updates.end(), [&](const auto& a, const auto& b) {
        if (a.first != b.first) return a.first < b.first;
        return by_id(a.second, b.second);
    });
    size_t row_count = 0;
    for (uint32_t obj = 0; obj < object_count; ++obj) {
        if (is_sequence[obj]) object_rows[obj] += ops.object(obj).seq().size();
        row_count += object_rows[obj];
    }

    // The op of each row.
    auto row_op = std::make_unique_for_overwrite<uint32_t[]>(row_count);
    // A place in the canonical order: object by_object_id[object], at the element in
    // `position` of a sequence (0 for a map, which is never cut).
    struct Cut {
        size_t object;
        uint32_t position;
    };
    // Numbers the rows from `from` up to `to`, the first of them `row`; returns the row
    // after them. With `progress`, tells how far it got every so often.
    auto number_rows = [&](Cut from, Cut to, size_t row, std::atomic<size_t>* progress) {
        for (size_t o = from.object; o < to.object || (o == to.object && to.position > 0); ++o) {
            const uint32_t obj = by_object_id[o].second;
            if (progress) progress->store(row, std::memory_order_release);
            if (!is_sequence[obj]) {
                auto first = map_ops.begin() + map_start[obj], last = map_ops.begin() + map_start[obj + 1];
                if (!std::is_sorted(first, last)) std::sort(first, last);
                for (auto it = first; it != last; ++it) row_op[row++] = it->op;
                continue;
            }
            const SequenceIndex& seq = ops.object(obj).seq();
            uint32_t position = o == from.object ? from.position : 0;
            const uint32_t end = o == to.object ? to.position : seq.size();
            seq.for_each_from(position, [&](uint32_t element) {
                if (position == end) return false;
                if (progress && position % 1024 == 0) progress->store(row, std::memory_order_release);
                ++position;
                row_op[row++] = ops.insert_op(element);
                if (updates.empty()) return true;
                auto first =
                    std::lower_bound(updates.begin(), updates.end(), std::pair{element, uint32_t{0}});
                for (; first != updates.end() && first->first == element; ++first)
                    row_op[row++] = first->second;
                return true;
            });
        }
        if (progress) progress->store(row, std::memory_order_release);
        return row;
    };
    // How far the rest of the rows is listed (declared before the join below: the second
    // thread may be listing them when this function ends early).
    std::atomic<size_t> upper_listed{0};
    // However this function ends (an allocation can fail while the second thread
    // works), that thread is let go without a task it has not started, and joined while
    // the rows and the functions it may be running still exist.
    struct JoinHelper {
        std::optional<orvu::SideTask>& helper;
        std::atomic<bool>& upper_objects_taken;
        std::atomic<bool>& second_half_taken;
        Release& objects_published;
        Release& lower_rows_listed;
        Release& upper_rows_listed;
        DocumentEncoder& encoder;
        ~JoinHelper() {
            if (!helper) return;
            // A task already taken runs to its end; listing rows never waits for this thread.
            upper_objects_taken = true;
            second_half_taken = true;
            objects_published();
            lower_rows_listed();
            upper_rows_listed();
            if (std::uncaught_exceptions() > 0) encoder.cancel();
            helper.reset();
        }
    } join_helper{
        helper,          upper_objects_taken, second_half_taken,
        release_objects, lower_rows_listed,   upper_rows_listed,
        encoder,
    };
    // This thread lists the first rows, an eighth of them, and the second one the rest
    // if it is free by then. The parts meet between objects, or inside the sequence that
    // holds the row where they meet when no element of the document is updated (a
    // sequence's rows are then its elements, one each).
    const Cut after_all{object_count, 0};
    Cut split = after_all;
    size_t split_row = row_count;
    if (helper) {
        const size_t target = row_count / 8;
        size_t row = 0, o = 0;
        while (o < object_count && row + object_rows[by_object_id[o].second] <= target)
            row += object_rows[by_object_id[o++].second];
        split = Cut{o, 0};
        if (o < object_count && row < target) {
            const uint32_t obj = by_object_id[o].second;
            if (is_sequence[obj] && updates.empty()) {
                split.position = static_cast<uint32_t>(target - row);
                row = target;
                // Finding a position may bring the sequence's index up to date: here,
                // before two threads read it.
                (void)ops.object(obj).seq().element_at(split.position);
            } else {
                row += object_rows[obj];
                split = Cut{o + 1, 0};
            }
        }
        split_row = row;
    }
    upper_listed.store(split_row, std::memory_order_relaxed);  // published with the objects
    if (split.object < object_count)
        upper_objects = [&] {
            VERIFY(number_rows(split, after_all, split_row, &upper_listed) == row_count);
            upper_rows_listed();
        };
    else
        upper_rows_listed();
    release_objects();
    VERIFY(number_rows(Cut{0, 0}, split, 0, nullptr) == split_row);
    // Waits until the rows before `end` are listed, listing them here if the second
    // thread has not taken them.
    size_t known_listed = split_row;
    auto await_rows = [&](size_t end) {
        if (end <= known_listed) return;
        if (take_upper_objects()) upper_objects();
        while ((known_listed = upper_listed.load(std::memory_order_acquire)) < end) std::this_thread::yield();
    };

    // Rows are read a slice at a time (as many as the cache holds), each op asked for
    // some rows ahead. The requests are written in the loops: a function that does
    // nothing but ask for memory has no effect a compiler must keep, and GCC drops calls
    // to one.
    constexpr size_t slice = 1024, ahead = 16;
    // The key, id and successor parts of rows [row, row + n) of one object. A sequence
    // op's key is an element's id: the one it goes after (an insert), or the one it
    // updates. That element is usually the one of the row before (typed text); the
    // others are looked up after the slice, all together, as each takes two reads from
    // anywhere in memory (`looked_up` holds their rows in the slice).
    auto gather_keys = [&](size_t row, size_t n, bool sequence, KeyRow* into, uint32_t* looked_up) {
        uint32_t previous_element = no_index;
        uint64_t previous_id = 0;
        size_t lookups = 0;
        for (size_t i = 0; i < n; ++i) {
            if (row + i + ahead < row_count) {
                const auto* later = reinterpret_cast<const char*>(&ops.op(row_op[row + i + ahead]));
                __builtin_prefetch(later);
                __builtin_prefetch(later + sizeof(Op) - 1);
            }
            const uint32_t index = row_op[row + i];
            const Op& op = ops.op(index);
            const uint64_t id = pack_id(convert(op.id));
            uint64_t key = op.key;
            if (sequence) {
                if (op.key == no_index)
                    key = 0;  // HEAD
                else if (op.key == previous_element)
                    key = previous_id;
                else
                    looked_up[lookups++] = static_cast<uint32_t>(i);  // the element, for now
                if (op.insert) {
                    previous_element = op.element;
                    previous_id = id;
                }
            }
            into[i] = KeyRow{key, id, op.succ, static_cast<uint8_t>(op.action), op.insert};
            // Its successors are read once the slice is gathered: their memory is asked
            // for now.
            if (op.succ != no_index) ops.prefetch_successor_link(op.succ);
        }
        for (size_t l = 0; l < lookups; ++l) __builtin_prefetch(&ops.insert_ops()[into[looked_up[l]].key]);
        for (size_t l = 0; l < lookups; ++l) {
            KeyRow& r = into[looked_up[l]];
            r.key = ops.insert_op(static_cast<uint32_t>(r.key));
            __builtin_prefetch(&ops.op(static_cast<uint32_t>(r.key)).id);
        }
        for (size_t l = 0; l < lookups; ++l) {
            KeyRow& r = into[looked_up[l]];
            r.key = pack_id(convert(ops.op(static_cast<uint32_t>(r.key)).id));
        }
    };
    // The value parts. Marks and the expand flag are read from the ops only when the
    // document has any.
    const bool any_mark_or_expand = ops.mark_or_expand_count() > 0;
    auto gather_values = [&](size_t row, size_t n, ValueRow* into) {
        for (size_t i = 0; i < n; ++i) {
            if (row + i + ahead < row_count) __builtin_prefetch(&ops.packed_value(row_op[row + i + ahead]));
            const uint32_t index = row_op[row + i];
            const PackedValue& value = ops.packed_value(index);
            into[i] = ValueRow{value.bits, value.length, value.code, false, false};
            if (any_mark_or_expand) {
                into[i].mark = ops.op(index).action == Action::Mark;
                into[i].expand = ops.op(index).expand;
            }
        }
    };

    // The key, id and successor columns here, the rest on the second thread.
    auto key_and_id_columns = [&] {
        auto gathered = std::make_unique_for_overwrite<KeyRow[]>(slice);
        auto looked_up = std::make_unique_for_overwrite<uint32_t[]>(slice);
        auto successor_counts = std::make_unique_for_overwrite<uint32_t[]>(slice);
        std::vector<ChangeOpId> successors(slice);
        size_t row = 0;
        for (const auto& entry : by_object_id) {
            const uint32_t obj = entry.second;
            const size_t end = row + object_rows[obj];
            if (end == row) continue;
            columns.append_object(obj == 0 ? std::nullopt : std::optional(object_ids[obj]), end - row);
            // A column at a time, over a slice of rows.
            while (row < end) {
                const size_t n = std::min<size_t>(end - row, slice);
                await_rows(std::min(row + n + ahead, row_count));
                gather_keys(row, n, is_sequence[obj], gathered.get(), looked_up.get());
                const KeyRow* first = gathered.get();
                if (!is_sequence[obj]) {
                    for (size_t i = 0; i < n; ++i) {
                        const auto key = static_cast<uint32_t>(first[i].key);
                        columns.append_map_key(InternedText(keys.get(key), key));
                    }
                } else {
                    columns.append_elements(n, [&](size_t i) { return unpack_id(first[i].key); });
                }
                columns.append_ids(n, [&](size_t i) {
                    return DocumentOpId{unpack_id(first[i].id), first[i].insert,
                                        static_cast<Action>(first[i].action)};
                });
                size_t successor_count = 0;
                for (size_t i = 0; i < n; ++i) {
                    const size_t before = successor_count;
                    if (first[i].succ != no_index)
                        ops.for_each_successor_link(first[i].succ, [&](OpId s) {
                            if (successor_count == successors.size()) successors.resize(2 * successor_count);
                            successors[successor_count++] = convert(s);
                        });
                    successor_counts[i] = static_cast<uint32_t>(successor_count - before);
                }
                columns.append_successor_counts(n, [&](size_t i) { return successor_counts[i]; });
                columns.append_successors(successor_count, [&](size_t i) { return successors[i]; });
                row += n;
            }
        }
        encoder.finish_keys(columns);
    };
    auto value_columns = [&] {
        Bytes& raw = columns.value_raw();
        raw.reserve(ops.value_arena_size() + row_count);
        uint64_t plain = 0;  // ops since the last mark (their expand and mark name columns are a run)
        uint64_t meta_run = 0, meta = 0;  // value metadata in runs of equal ones
        auto gathered = std::make_unique_for_overwrite<ValueRow[]>(slice);
        for (size_t row = 0; row < row_count;) {
            // Raw bytes a slice at a time, written in place.
            const size_t n = std::min<size_t>(row_count - row, slice);
            gather_values(row, n, gathered.get());
            const ValueRow* first = gathered.get();
            size_t bound = 0;
            for (size_t i = 0; i < n; ++i) bound += raw_bound(first[i].code, first[i].length);
            const size_t at = raw.size();
            raw.resize(at + bound);
            uint8_t* cursor = raw.data() + at;
            for (size_t i = 0; i < n; ++i) {
                const ValueRow& r = first[i];
                uint8_t* const start = cursor;
                cursor = put_value(ops, r.code, r.length, r.bits, cursor);
                const uint64_t m = (uint64_t(cursor - start) << 4) | r.code;
                if (m != meta) {
                    columns.append_value_meta(meta, meta_run);
                    meta = m;
                    meta_run = 0;
                }
                ++meta_run;
                if (r.mark || r.expand) {
                    columns.append_plain(plain);
                    plain = 0;
                    columns.append_expand(r.expand);
                    columns.append_mark_name(r.mark ? ops.mark_name(row_op[row + i]) : std::nullopt);
                } else {
                    ++plain;
                }
            }
            raw.resize(static_cast<size_t>(cursor - raw.data()));
            row += n;
        }
        columns.append_value_meta(meta, meta_run);
        columns.append_plain(plain);
        encoder.finish_values(columns);
    };
    if (!helper) {
        change_columns();
        encoder.finish_changes(changes);
        key_and_id_columns();
        value_columns();
        encoder.compress();
        return out;
    }
    second_half = value_columns;
    lower_rows_listed();
    key_and_id_columns();
    if (take_second_half()) second_half();
    encoder.compress();
    helper->wait();
    return out;
}

Bytes Document::save(Compression compression) {
    commit();
    DocumentChangeColumns changes;
    DocumentOpColumns columns;
    DocumentEncoder encoder(compression);
    DocumentChunk header = build_document_chunk(changes, columns, encoder);
    Bytes out = encoder.assemble(header);
    for (const auto& waiting : m_queue) out.insert(out.end(), waiting.chunk.begin(), waiting.chunk.end());
    m_saved_heads = heads();
    return out;
}

Bytes Document::save_incremental() {
    commit();
    Bytes out;
    for (const Bytes& chunk : changes_since(m_saved_heads)) out.insert(out.end(), chunk.begin(), chunk.end());
    m_saved_heads = heads();
    return out;
}

// --- Loading ---

namespace {

using RowId = DocumentOpRow::Id;

uint64_t packed(RowId id) {
    return (uint64_t{id.counter} << 32) | id.actor;
}
// Document actor indexes are in byte order, so this is Automerge's op order.
bool id_less(RowId a, RowId b) {
    return packed(a) < packed(b);
}

Error bad_document(std::string message) {
    return Error{ErrorKind::BadChange, std::move(message)};
}

// Op ids to row indexes: open addressing over a power-of-two table at most two thirds
// full, for the hundreds of thousands of lookups that turn successors into predecessors.
class IdTable {
  public:
    explicit IdTable(size_t entries) {
        size_t size = 16;
        while (2 * size < 3 * entries) size *= 2;
        m_slots.assign(entries == 0 ? 0 : size, Slot{0, 0, no_index});
        m_shift = 64 - static_cast<unsigned>(std::countr_zero(size));
    }
    // false: the id is there already.
    bool insert(RowId id, uint32_t row) {
        for (size_t i = slot_of(id);; i = (i + 1) & (m_slots.size() - 1)) {
            Slot& slot = m_slots[i];
            if (slot.row == no_index) {
                slot = Slot{id.counter, id.actor, row};
                return true;
            }
            if (slot.counter == id.counter && slot.actor == id.actor) return false;
        }
    }
    [[nodiscard]] uint32_t find(RowId id) const {
        if (m_slots.empty()) return no_index;
        for (size_t i = slot_of(id);; i = (i + 1) & (m_slots.size() - 1)) {
            const Slot& slot = m_slots[i];
            if (slot.row == no_index) return no_index;
            if (slot.counter == id.counter && slot.actor == id.actor) return slot.row;
        }
    }

  private:
    struct Slot {  // 12 bytes
        uint32_t counter, actor, row;
    };
    [[nodiscard]] size_t slot_of(RowId id) const {
        return static_cast<size_t>((packed(id) * 0x9e3779b97f4a7c15ull) >> m_shift);
    }
    std::vector<Slot> m_slots;
    unsigned m_shift = 60;
};

// Op ids to row indexes for a document chunk. An actor's op counters run from 1 to its
// last change's max op, mostly without gaps: when all of them together are not many more
// than the entries, a table indexed by counter (per actor) takes them, a few bytes an id
// and no probing; otherwise the hash table does.
class IdIndex {
  public:
    enum class Insert : uint8_t { Added, Duplicate, NoChange };

    IdIndex(const DecodedDocument& document, size_t entries) {
        std::vector<uint64_t> top(document.actors.size(), 0);
        for (const auto& c : document.changes) top[c.actor] = std::max(top[c.actor], c.max_op);
        uint64_t span = 0;
        for (uint64_t t : top) span += std::min<uint64_t>(t, no_index) + 1;  // no wrapping past 2^64
        if (span > 4 * uint64_t{entries} + 4096 || span >= no_index) {
            m_hash.emplace(entries);
            return;
        }
        m_base.reserve(top.size());
        for (uint64_t t : top) {
            m_base.push_back(static_cast<uint32_t>(m_dense.size()));
            m_dense.resize(m_dense.size() + t + 1, no_index);
        }
        m_top = std::move(top);
    }
    Insert insert(RowId id, uint32_t row) {
        if (m_hash) return m_hash->insert(id, row) ? Insert::Added : Insert::Duplicate;
        if (id.counter > m_top[id.actor]) return Insert::NoChange;
        uint32_t& slot = m_dense[m_base[id.actor] + id.counter];
        if (slot != no_index) return Insert::Duplicate;
        slot = row;
        return Insert::Added;
    }
    [[nodiscard]] uint32_t find(RowId id) const {
        if (m_hash) return m_hash->find(id);
        if (id.counter > m_top[id.actor]) return no_index;
        return m_dense[m_base[id.actor] + id.counter];
    }

  private:
    std::optional<IdTable> m_hash;
    std::vector<uint32_t> m_dense, m_base;
    std::vector<uint64_t> m_top;  // by actor: the largest counter any of its changes reaches
};

// Changes of this many ops or more are hashed on a second thread while being applied.
constexpr size_t hash_aside_ops = 20000;
// Document chunks of this many changes or more are rebuilt and hashed on a second
// thread, ahead of the one applying them.
constexpr uint32_t pipelined_changes = 1000;

// Turns per-bucket counts (one extra slot at the end) into start offsets.
void to_offsets(std::vector<uint32_t>& counts) {
    uint32_t sum = 0;
    for (auto& c : counts) {
        uint32_t n = c;
        c = sum;
        sum += n;
    }
}

}  // namespace

Result<void> Document::load_document_chunk(std::span<const uint8_t> contents) {
    auto parsed = decode_document(contents);
    if (parsed.is_error()) return lift(parsed.error());
    DecodedDocument& document = parsed.value();
    std::vector<DocumentOpRow>& all = document.ops;

    // Predecessors from successors; a successor that is not an op was a delete, which
    // gets a row of its own at the key or element of what it deleted.
    std::optional<IdIndex> by_id(std::in_place, document, all.size() + document.succ.size());
    for (uint32_t i = 0; i < all.size(); ++i) {
        const auto inserted = by_id->insert(all[i].id, i);
        if (inserted == IdIndex::Insert::Duplicate) return bad_document("duplicate op id in document");
        if (inserted == IdIndex::Insert::NoChange) return bad_document("op without a change in document");
    }
    std::vector<uint32_t> succ_target(document.succ.size());
    const size_t stored = all.size();
    for (size_t i = 0; i < stored; ++i) {
        for (uint32_t k = 0; k < all[i].succ_count; ++k) {
            RowId s = document.succ[all[i].succ_begin + k];
            uint32_t target = by_id->find(s);
            if (target == no_index) {
                DocumentOpRow deletion;
                deletion.id = s;
                deletion.obj = all[i].obj;
                deletion.action = Action::Delete;
                if (all[i].insert) {
                    deletion.elem = all[i].id;
                } else {
                    deletion.key = all[i].key;
                    deletion.elem = all[i].elem;
                }
                target = static_cast<uint32_t>(all.size());
                if (by_id->insert(s, target) == IdIndex::Insert::NoChange)
                    return bad_document("op without a change in document");
                all.push_back(deletion);
            }
            succ_target[all[i].succ_begin + k] = target;
        }
    }
    by_id.reset();
    std::vector<uint32_t> pred_begin(all.size() + 1, 0);
    for (uint32_t t : succ_target) ++pred_begin[t];
    to_offsets(pred_begin);
    std::vector<RowId> preds(document.succ.size());
    {
        std::vector<uint32_t> fill(pred_begin.begin(), pred_begin.end() - 1);
        for (size_t i = 0; i < all.size(); ++i)
            for (uint32_t k = 0; k < all[i].succ_count; ++k)
                preds[fill[succ_target[all[i].succ_begin + k]]++] = all[i].id;
    }
    succ_target = {};
    document.succ = {};
    for (size_t i = 0; i < all.size(); ++i)
        std::sort(preds.begin() + pred_begin[i], preds.begin() + pred_begin[i + 1], id_less);

    // Each op belongs to the first change of its actor whose max op reaches its counter.
    struct Owner {
        uint64_t seq;
        uint64_t max_op;
        uint32_t change;
    };
    std::vector<std::vector<Owner>> changes_of(document.actors.size());
    for (uint32_t i = 0; i < document.changes.size(); ++i) {
        const DocumentChangeRow& row = document.changes[i];
        changes_of[row.actor].push_back(Owner{row.seq, row.max_op, i});
    }
    auto by_seq = [](const Owner& a, const Owner& b) { return a.seq < b.seq; };
    for (auto& list : changes_of)
        if (!std::is_sorted(list.begin(), list.end(), by_seq)) std::sort(list.begin(), list.end(), by_seq);
    std::vector<uint32_t> change_of(all.size());
    std::vector<uint32_t> change_begin(document.changes.size() + 1, 0);
    // Neighbouring rows mostly come from one change: each actor's last answer is tried
    // before searching.
    std::vector<size_t> last_found(document.actors.size(), 0);
    for (size_t i = 0; i < all.size(); ++i) {
        const auto& list = changes_of[all[i].id.actor];
        const uint64_t counter = all[i].id.counter;
        size_t k = last_found[all[i].id.actor];
        if (!(k < list.size() && counter <= list[k].max_op && (k == 0 || counter > list[k - 1].max_op))) {
            k = static_cast<size_t>(
                std::lower_bound(list.begin(), list.end(), counter,
                                 [](const Owner& o, uint64_t n) { return o.max_op < n; }) -
                list.begin());
            if (k == list.size()) return bad_document("op without a change in document");
            last_found[all[i].id.actor] = k;
        }
        change_of[i] = list[k].change;
        ++change_begin[list[k].change];
    }
    changes_of = {};
    to_offsets(change_begin);
    // A change's ops have the consecutive counters up to its max op, so each row's place
    // in its change follows from its counter.
    std::vector<uint32_t> ops_of(all.size(), no_index);
    for (uint32_t i = 0; i < all.size(); ++i) {
        const uint32_t c = change_of[i];
        const uint64_t count = change_begin[c + 1] - change_begin[c];
        const uint64_t start = document.changes[c].max_op + 1 - count;
        if (all[i].id.counter < start || all[i].id.counter > document.changes[c].max_op)
            return bad_document("a change's ops are missing");
        ops_of[change_begin[c] + (all[i].id.counter - start)] = i;
    }
    change_of = {};

    // Rebuild each change, hash it and apply it; a document whose heads do not come out
    // the same is refused (the caller drops the half-loaded document).
    m_ops.reserve(m_ops.op_count() + all.size());
    m_changes.reserve(m_changes.size() + document.changes.size());
    // Into an empty document every change of the chunk applies, so each insert row makes
    // one element, and the rows already list every sequence in order: the elements are
    // placed from them at the end instead of being integrated one by one.
    const bool place_from_rows = m_ops.op_count() == 0 && m_changes.size() == 0 && m_queue.empty();
    std::vector<uint32_t> op_of_row;
    if (place_from_rows) {
        m_ops.defer_sequence_order();
        op_of_row.assign(all.size(), no_index);
    }
    const auto change_count = static_cast<uint32_t>(document.changes.size());
    std::vector<ChangeHash> hashes(change_count);
    std::vector<bool> depended(change_count, false);
    // Rebuilds change c of the chunk into `view`, its dependencies' hashes from hash_of.
    // The view keeps its vectors from one change to the next; `local` is its map of
    // document actor indexes to the change's, `others` scratch.
    auto rebuild = [&](uint32_t c, DocumentChangeView& view, std::vector<uint32_t>& others,
                       std::vector<uint32_t>& local, auto&& hash_of) {
        const DocumentChangeRow& row = document.changes[c];
        const auto rows = std::span(ops_of).subspan(change_begin[c], change_begin[c + 1] - change_begin[c]);
        view.seq = row.seq;
        view.start_op = row.max_op + 1 - rows.size();
        view.time = row.time;
        view.message = document.message(row);
        view.extra = document.extra(row);
        view.deps.clear();
        for (uint32_t d : document.deps(row)) view.deps.push_back(hash_of(d));
        // The change's actor table: the author, then the others it mentions, sorted
        // (document actor indexes are already in byte order).
        others.clear();
        auto mention = [&](RowId id) {
            if (id.actor != row.actor) others.push_back(id.actor);
        };
        for (uint32_t r : rows) {
            const DocumentOpRow& op = all[r];
            if (op.obj.counter != 0) mention(op.obj);
            if (!op.key.present() && op.elem.counter != 0) mention(op.elem);
            for (uint32_t p = pred_begin[r]; p < pred_begin[r + 1]; ++p) mention(preds[p]);
        }
        std::sort(others.begin(), others.end());
        others.erase(std::unique(others.begin(), others.end()), others.end());
        view.actors.resize(others.size() + 1);
        view.actors[0] = document.actors[row.actor];
        for (size_t k = 0; k < others.size(); ++k) {
            local[others[k]] = static_cast<uint32_t>(k + 1);
            view.actors[k + 1] = document.actors[others[k]];
        }
        local[row.actor] = 0;
        view.ops.document = &document;
        view.ops.local = local;
        view.ops.rows = rows;
        view.ops.preds.clear();
        view.ops.pred_offsets.clear();
        for (uint32_t r : rows) {
            view.ops.pred_offsets.push_back(static_cast<uint32_t>(view.ops.preds.size()));
            for (uint32_t p = pred_begin[r]; p < pred_begin[r + 1]; ++p)
                view.ops.preds.push_back(ChangeOpId{preds[p].counter, local[preds[p].actor]});
        }
        view.ops.pred_offsets.push_back(static_cast<uint32_t>(view.ops.preds.size()));
    };

    // Many changes: a second thread rebuilds and hashes each change ahead of this one,
    // which validates and applies them in turn.
    const bool pipelined = change_count >= pipelined_changes && std::thread::hardware_concurrency() > 1;
    std::vector<EncodedChange> encoded_ahead(pipelined ? change_count : 0);
    std::atomic<uint32_t> encoded_count{0};
    std::atomic<bool> encoder_done{false}, stop_encoding{false};
    std::optional<orvu::SideTask> encoder;
    if (pipelined)
        encoder.emplace([&] {
            struct Done {
                std::atomic<bool>& done;
                ~Done() { done.store(true, std::memory_order_release); }
            } done{encoder_done};
            DocumentChangeView view;
            std::vector<uint32_t> others, local(document.actors.size(), 0);
            for (uint32_t c = 0; c < change_count && !stop_encoding.load(std::memory_order_relaxed); ++c) {
                rebuild(c, view, others, local, [&](uint32_t d) { return encoded_ahead[d].hash; });
                encoded_ahead[c] = encode_change(view);
                encoded_count.store(c + 1, std::memory_order_release);
            }
        });
    struct StopEncoding {  // before the encoder is joined, however this function ends
        std::atomic<bool>& stop;
        ~StopEncoding() { stop.store(true, std::memory_order_relaxed); }
    } stop_guard{stop_encoding};
    // Change c's hash and chunk from the second thread.
    auto take_encoded = [&](uint32_t c) -> EncodedChange {
        for (;;) {
            const bool finished = encoder_done.load(std::memory_order_acquire);
            if (encoded_count.load(std::memory_order_acquire) > c) break;
            if (finished) {
                encoder->wait();  // it threw: this rethrows
                VERIFY(false);
            }
            std::this_thread::yield();
        }
        // Only the chunk is moved: the second thread still reads the hash.
        return EncodedChange{std::move(encoded_ahead[c].chunk), encoded_ahead[c].hash};
    };

    std::vector<uint32_t> others;
    std::vector<uint32_t> local(document.actors.size(), 0);
    // One view, refilled for each change, so that its vectors are allocated once.
    DocumentChangeView change;
    for (uint32_t c = 0; c < change_count; ++c) {
        rebuild(c, change, others, local, [&](uint32_t d) { return hashes[d]; });
        for (uint32_t d : document.deps(document.changes[c])) depended[d] = true;
        const auto rows = change.ops.rows;

        auto note_rows = [&] {
            if (!place_from_rows) return;
            // Where the change's ops land (checked when placing).
            uint32_t next = static_cast<uint32_t>(m_ops.op_count());
            for (uint32_t r : rows) op_of_row[r] = next++;
        };
        const bool large =
            rows.size() >= hash_aside_ops && !pipelined && std::thread::hardware_concurrency() > 1;
        if (large && m_ops.op_count() <= rows.size() / 16) {
            // A large change into a document that holds little so far (a document saved
            // as one change) is validated and then hashed on a second thread while this
            // one applies each op as soon as it has been validated. Validation reads only
            // what the document held before the change: a copy of that stands in for it,
            // so that the ops landing here are not read there.
            const Document before = *this;
            ValidationProgress progress;
            Result<void> valid;
            EncodedChange encoded;
            orvu::SideTask checking([&] {
                valid = before.validate_change(change, &progress);
                if (!valid.is_error()) encoded = encode_change(change);
            });
            note_rows();
            const uint32_t author = apply_ops(change, &progress);
            checking.wait();
            if (valid.is_error()) return valid;  // the half-applied document is dropped by the caller
            hashes[c] = encoded.hash;
            record_change(change, author, encoded.hash, std::move(encoded.chunk));
        } else if (large) {
            // A large change is hashed on a second thread while this one validates and
            // applies it. Only a change the document already has can fail validation
            // and still be skipped rather than refused: it repeats an actor's sequence
            // number, which no other valid change does.
            EncodedChange encoded;
            orvu::SideTask hashing([&] { encoded = encode_change(change); });
            Result<void> valid = validate_change(change);
            if (valid.is_error()) {
                hashing.wait();
                hashes[c] = encoded.hash;
                if (m_changes.contains(encoded.hash)) continue;
                return valid;
            }
            note_rows();
            const uint32_t author = apply_ops(change);
            hashing.wait();
            hashes[c] = encoded.hash;
            record_change(change, author, encoded.hash, std::move(encoded.chunk));
        } else {
            EncodedChange encoded = pipelined ? take_encoded(c) : encode_change(change);
            hashes[c] = encoded.hash;
            // Every dependency comes earlier in the chunk, so it is in the document by now.
            // (A copy of this change waiting in the queue would have been applied when its
            // last dependency was; the queue skips changes the document has.) A change the
            // document has already is skipped whether it validates or not; its index
            // entry is on its way while the change is validated.
            __builtin_prefetch(m_changes.lookup_start(encoded.hash));
            Result<void> valid = validate_change(change);
            if (m_changes.contains(encoded.hash)) continue;
            if (valid.is_error()) return valid;
            note_rows();
            apply_now(change, encoded.hash, std::move(encoded.chunk));
        }
        if (!m_queue.empty()) {
            // A load is all or nothing: a waiting change that does not fit fails it.
            std::vector<std::pair<ChangeHash, Error>> refused;
            drain_queue(refused);
            if (!refused.empty()) return std::move(refused.front().second);
        }
    }

    if (place_from_rows) {
        std::vector<uint32_t> actor_of(document.actors.size(), no_index);
        for (uint32_t a = 0; a < document.actors.size(); ++a)
            if (auto found = m_ops.find_actor(document.actors[a])) actor_of[a] = *found;
        std::vector<uint32_t> order;
        for (size_t i = 0; i < all.size(); ++i) {
            const DocumentOpRow& r = all[i];
            if (!r.insert) continue;
            if (actor_of[r.id.actor] == no_index)
                return bad_document("an insert of the document was not applied");
            const OpId id{r.id.counter, actor_of[r.id.actor]};
            std::optional<uint32_t> op = op_of_row[i];
            if (*op >= m_ops.op_count() || !(m_ops.op(*op).id == id)) op = m_ops.find_op(id);
            if (!op) return bad_document("an insert of the document was not applied");
            order.push_back(m_ops.op(*op).element);
        }
        if (!m_ops.place_deferred(order))
            return bad_document("the document's sequences do not match its changes");
    }

    std::vector<ChangeHash> heads;
    for (uint32_t c = 0; c < document.changes.size(); ++c)
        if (!depended[c]) heads.push_back(hashes[c]);
    std::sort(heads.begin(), heads.end());
    if (heads != document.heads) return bad_document("mismatching heads");
    return {};
}

Result<Document> Document::load(std::span<const uint8_t> bytes, std::optional<ActorId> actor) {
    Document doc(actor ? std::move(*actor) : ActorId::random());
    ByteReader reader(bytes);
    bool first_is_document = false;
    bool first = true;
    while (!reader.at_end()) {
        auto chunk = read_chunk(reader);
        if (chunk.is_error()) return lift(chunk.error());
        const Chunk& c = chunk.value();
        if (c.type == ChunkType::Document) {
            Sha256Digest digest = chunk_hash(c.type, c.contents);
            if (!std::equal(c.checksum.begin(), c.checksum.end(), digest.begin()))
                return Error{ErrorKind::BadChange, "checksum mismatch"};
            if (first) first_is_document = true;
            TRY(doc.load_document_chunk(c.contents));
        } else if (c.type == ChunkType::Change || c.type == ChunkType::CompressedChange) {
            auto change = decode_change_chunk(c);
            if (change.is_error()) return lift(change.error());
            std::vector<std::pair<ChangeHash, Error>> refused;
            TRY(doc.apply_one_change(change.release_value(), refused));
            if (!refused.empty()) return std::move(refused.front().second);
        } else {
            return Error{ErrorKind::BadChange, "unsupported chunk type"};
        }
        first = false;
    }
    if (!first_is_document && doc.waiting_changes() > 0)
        return Error{ErrorKind::BadChange, "change's deps should already be in the document"};
    doc.m_saved_heads = doc.heads();
    return doc;
}

}  // namespace automerge

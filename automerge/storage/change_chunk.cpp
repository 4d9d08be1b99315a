/*
 * Converts changes to and from type-01 change chunks. Encoding passes every op through a
 * per-thread set of column encoders and writes the header fields and finished columns into a
 * per-thread buffer. make_chunk then wraps that buffer and returns the SHA-256 that becomes the
 * change hash. Decoding reverses this: decode_change_chunk inflates a compressed chunk if needed,
 * rebuilds it as type 01 to check the stored checksum, reads the header, slices the op columns by
 * their metadata and decodes them row by row under a row budget. read_change_metadata walks the
 * same header without decoding ops, skipping the columns by their summed lengths.
 */
#include "automerge/storage/change_chunk.hpp"

#include "automerge/encoding/column_encoding.hpp"
#include "automerge/encoding/deflate.hpp"
#include "automerge/storage/columns.hpp"
#include "automerge/storage/document_chunk.hpp"
#include "automerge/storage/row_budget.hpp"
#include "automerge/storage/value_codec.hpp"

#include <algorithm>

namespace automerge {

// --- Encoding ---

namespace {

// A change's op columns. Loading and merging encode many small changes one after
// another, so one set per thread is reset and reused instead of allocating fourteen
// buffers for each.
struct ChangeOpEncoders {
    ObjectKeyEncoders object_key;
    RleEncoder<uint64_t> action, value_meta, pred_group, pred_actor;
    DeltaEncoder pred_counter;
    RleEncoder<std::string_view> mark_name;
    BooleanEncoder insert, expand;
    Bytes value_raw;

    // Clears each column but keeps its storage. The calls here must cover every field of the
    // struct, or a stale column would carry rows into the next change.
    void reset() {
        object_key.reset();
        for (auto* e : {&action, &value_meta, &pred_group, &pred_actor}) e->reset();
        pred_counter.reset();
        mark_name.reset();
        insert.reset();
        expand.reset();
        value_raw.clear();
    }
};

// This thread's encoders, reset.
ChangeOpEncoders& reused_encoders(size_t ops) {
    // thread_local gives each thread its own encoders and op count, so concurrent encodes never
    // share buffers. The returned reference is overwritten by this thread's next call.
    thread_local ChangeOpEncoders encoders;
    thread_local size_t previous_ops = 0;
    // The test uses the previous change's size, because that change is what filled the buffers.
    // After a change of 5000 ops the encoders are replaced by fresh ones; after one of 100 they
    // are only reset. The current count is then stored for the next call.
    if (previous_ops > 4096)
        encoders = ChangeOpEncoders{};  // let a large change's buffers go
    else
        encoders.reset();
    previous_ops = ops;
    return encoders;
}

// The header and columns are built in a buffer kept per thread: make_chunk copies it into
// a block of the exact size.
Bytes& contents_buffer() {
    // The buffer is cleared, not reallocated. The caller must be done with it (make_chunk copies
    // it) before the next encode on this thread.
    thread_local Bytes contents;
    contents.clear();
    return contents;
}

// Encodes the decoded ScalarValue into raw and returns the value_meta word that encode_value
// produces for it.
uint64_t append_value(const ChangeOp& op, Bytes& raw) {
    return encode_value(op.value, raw);
}
// A valid value's bytes are already canonical: the same as encoding it anew.
uint64_t append_value(const DocumentChangeOp& op, Bytes& raw) {
    // The stored bytes are copied verbatim and the stored metadata is reused, with no decode and
    // re-encode.
    raw.insert(raw.end(), op.value_raw.begin(), op.value_raw.end());
    return op.value_meta;
}

// Accepts any change type whose ops, deps, actors, seq, start_op, time, message and extra have
// these shapes. The two encode_change overloads instantiate it for Change and DocumentChangeView.
template <class C>
EncodedChange encode_any_change(const C& change) {
    ChangeOpEncoders& encoders = reused_encoders(change.ops.size());
    // These structured bindings depend on the member order of ChangeOpEncoders and
    // ObjectKeyEncoders. Adding or reordering a field breaks them.
    auto& [object_key, action, value_meta, pred_group, pred_actor, pred_counter, mark_name, insert, expand,
           value_raw] = encoders;
    auto& [object_actor, object_counter, key_actor, key_counter, key_string] = object_key;

    // Each op adds one row to every op column, and the pred columns add one row per predecessor.
    // For example, an op with two preds appends 2 to pred_group and two rows each to pred_actor
    // and pred_counter.
    for (const auto& op : change.ops) {
        object_key.append(op);
        insert.append(op.insert);
        // The action is stored as its numeric code, e.g. Set as 1 and Mark as 7.
        action.append(uint64_t{static_cast<uint8_t>(op.action)});
        value_meta.append(append_value(op, value_raw));
        pred_group.append(uint64_t{op.pred.size()});
        for (const auto& p : op.pred) {
            pred_actor.append(uint64_t{p.actor});
            // Counters are delta-encoded as signed values, so a pred list sorted by op id mostly
            // gives small deltas.
            pred_counter.append(static_cast<int64_t>(p.counter));
        }
        expand.append(op.expand);
        // An op without a mark name appends a null row, which keeps this column aligned row for
        // row with the other op columns.
        if (op.mark_name)
            mark_name.append(std::string_view(*op.mark_name));
        else
            mark_name.append_null();
    }

    // When no op sets expand, the column is passed as an empty span, and write_columns then leaves
    // it out of the chunk.
    const bool any_expand = expand.any_true();
    // Columns are written in this order. read_column_metadata rejects specs that do not strictly
    // increase, so this list must stay in ascending spec order.
    const ColumnData columns[] = {
        {op_column::object_actor, object_actor.finish_view()},
        {op_column::object_counter, object_counter.finish_view()},
        {op_column::key_actor, key_actor.finish_view()},
        {op_column::key_counter, key_counter.finish_view()},
        {op_column::key_string, key_string.finish_view()},
        {op_column::insert, insert.finish_view()},
        {op_column::action, action.finish_view()},
        {op_column::value_meta, value_meta.finish_view()},
        {op_column::value_raw, value_raw},
        {op_column::pred_group, pred_group.finish_view()},
        {op_column::pred_actor, pred_actor.finish_view()},
        {op_column::pred_counter, pred_counter.finish_view()},
        {op_column::expand, any_expand ? expand.finish_view() : std::span<const uint8_t>{}},
        {op_column::mark_name, mark_name.finish_view()},
    };

    Bytes& contents = contents_buffer();
    // Header order: dependency count and 32-byte hashes, author, seq, start op, time, message,
    // then the other actors. decode_change_chunk reads these back in the same sequence.
    write_uleb(contents, change.deps.size());
    for (const auto& d : change.deps) contents.insert(contents.end(), d.bytes.begin(), d.bytes.end());
    // at(0) throws std::out_of_range when the change has no actors, because an author is required.
    write_prefixed(contents, change.actors.at(0).bytes);
    write_uleb(contents, change.seq);
    write_uleb(contents, change.start_op);
    write_sleb(contents, change.time);
    write_prefixed(contents, std::string_view(change.message));
    // Only the actors after the author are counted, since the author was already written. An
    // actors list of 3 writes 2, then two prefixed ids.
    write_uleb(contents, change.actors.size() - 1);
    for (size_t i = 1; i < change.actors.size(); ++i) write_prefixed(contents, change.actors[i].bytes);
    write_columns(contents, columns);
    // The extra bytes follow the columns unchanged, so the hash covers them.
    contents.insert(contents.end(), change.extra.begin(), change.extra.end());

    EncodedChange out;
    Sha256Digest digest;
    // make_chunk hashes type, length and contents. That digest is the change hash, and its first
    // four bytes become the chunk checksum.
    out.chunk = make_chunk(ChunkType::Change, contents, &digest);
    std::copy(digest.begin(), digest.end(), out.hash.bytes.begin());
    return out;
}

}  // namespace

EncodedChange encode_change(const Change& change) {
    return encode_any_change(change);
}

EncodedChange encode_change(const DocumentChangeView& change) {
    return encode_any_change(change);
}

// --- Decoding ---

namespace {

ParseError bad_change(std::string message) {
    return ParseError{ParseErrorKind::BadChange, std::move(message)};
}

// Each span points into the chunk contents. A column absent from the metadata stays empty, and
// decode_ops tests that emptiness for the insert and pred_group columns.
struct OpColumns {
    std::span<const uint8_t> object_actor, object_counter, key_actor, key_counter, key_string, insert, action,
        value_meta, value_raw, pred_group, pred_actor, pred_counter, expand, mark_name;
};

// Column bytes follow the metadata back to back in metadata order, so each column is read in turn
// by its declared length. A length past the end fails through TRY_DECODE.
ParseResult<OpColumns> slice_op_columns(ByteReader& reader, const std::vector<RawColumn>& metadata) {
    OpColumns columns;
    for (const auto& raw : metadata) {
        auto bytes = TRY_DECODE(reader.read_bytes(raw.length), "op columns");
        switch (raw.spec) {
            case op_column::object_actor:
                columns.object_actor = bytes;
                break;
            case op_column::object_counter:
                columns.object_counter = bytes;
                break;
            case op_column::key_actor:
                columns.key_actor = bytes;
                break;
            case op_column::key_counter:
                columns.key_counter = bytes;
                break;
            case op_column::key_string:
                columns.key_string = bytes;
                break;
            case op_column::insert:
                columns.insert = bytes;
                break;
            case op_column::action:
                columns.action = bytes;
                break;
            case op_column::value_meta:
                columns.value_meta = bytes;
                break;
            case op_column::value_raw:
                columns.value_raw = bytes;
                break;
            case op_column::pred_group:
                columns.pred_group = bytes;
                break;
            case op_column::pred_actor:
                columns.pred_actor = bytes;
                break;
            case op_column::pred_counter:
                columns.pred_counter = bytes;
                break;
            case op_column::expand:
                columns.expand = bytes;
                break;
            case op_column::mark_name:
                columns.mark_name = bytes;
                break;
            default:
                break;  // columns of later versions: the official library drops them too
        }
    }
    return columns;
}

// Both parts must be present, the actor must index into the change's actor table, and the counter
// must lie in 1..UINT32_MAX. With 2 actors, actor index 2 is rejected, and so is counter 0.
ParseResult<ChangeOpId> to_op_id(std::optional<uint64_t> actor, std::optional<int64_t> counter,
                                 size_t actor_count, const char* what) {
    if (!actor || !counter) return bad_change(std::string("unexpected null in column ") + what);
    if (*actor >= actor_count) return bad_change(std::string("actor index out of range in ") + what);
    if (*counter <= 0 || *counter > UINT32_MAX)
        return bad_change(std::string("op counter out of range in ") + what);
    return ChangeOpId{static_cast<uint64_t>(*counter), static_cast<uint32_t>(*actor)};
}

// Every column decoder advances one row per op. The action column drives the loop, so its row
// count sets the number of ops.
ParseResult<std::vector<ChangeOp>> decode_ops(const OpColumns& columns, size_t actor_count, uint64_t budget) {
    RleDecoder<uint64_t> object_actor(columns.object_actor), object_counter(columns.object_counter);
    RleDecoder<uint64_t> key_actor(columns.key_actor), action(columns.action), value_meta(columns.value_meta);
    RleDecoder<uint64_t> pred_group(columns.pred_group), pred_actor(columns.pred_actor);
    DeltaDecoder key_counter(columns.key_counter), pred_counter(columns.pred_counter);
    RleDecoder<std::string_view> key_string(columns.key_string), mark_name(columns.mark_name);
    BooleanDecoder insert(columns.insert), expand(columns.expand);
    ByteReader raw(columns.value_raw);

    // Run-length columns can describe billions of rows in a few bytes; no real change is that
    // dense. Ops and predecessors share the budget.
    const uint64_t max_ops = std::min<uint64_t>(uint64_t(1) << 24, budget);
    // Predecessors share the limit with ops: ops plus preds may not reach max_ops. With a budget
    // of 100 and one pred per op, 50 ops and 50 preds reach 100, so decoding fails when the 51st
    // op starts.
    const uint64_t max_preds = max_ops;
    size_t total_preds = 0;
    std::vector<ChangeOp> ops;
    while (!action.done()) {
        if (ops.size() + total_preds >= max_ops) return bad_change("more ops than the change's size allows");
        ChangeOp op;
        auto action_code = TRY_DECODE(action.next(), "action column");
        // A null action is an error, not a default. Codes above 7 (Mark) are unknown actions.
        if (!action_code) return bad_change("unexpected null in column action");
        if (*action_code > 7) return bad_change("unrecognized action index " + std::to_string(*action_code));
        op.action = static_cast<Action>(*action_code);

        auto obj_actor = TRY_DECODE(object_actor.next(), "object column");
        auto obj_counter = TRY_DECODE(object_counter.next(), "object column");
        // When both parts are null the op is on the root map and obj stays nullopt. When only one
        // part is present, the call reaches to_op_id and fails there.
        if (obj_actor || obj_counter) {
            std::optional<int64_t> counter;
            if (obj_counter) {
                // The counter column decodes as unsigned, but to_op_id takes a signed value, so
                // anything above INT64_MAX is rejected before the conversion.
                if (*obj_counter > INT64_MAX) return bad_change("object counter out of range");
                counter = static_cast<int64_t>(*obj_counter);
            }
            op.obj = TRY(to_op_id(obj_actor, counter, actor_count, "obj"));
        }

        auto k_string = TRY_DECODE(key_string.next(), "key column");
        auto k_actor = TRY_DECODE(key_actor.next(), "key column");
        auto k_counter = TRY_DECODE(key_counter.next(), "key column");
        // A key takes exactly one of three forms: a string for map keys, counter 0 with a null
        // actor for HEAD (stored as {0,0}), or a full element op id. A string combined with either
        // element part is an error.
        if (k_string) {
            if (k_actor || k_counter) return bad_change("op with both a map key and an element key");
            op.key_string = std::string(*k_string);
        } else if (k_counter && *k_counter == 0 && !k_actor) {
            op.elem = ChangeOpId{0, 0};
        } else {
            op.elem = TRY(to_op_id(k_actor, k_counter, actor_count, "key"));
        }

        // An insert column left out of the chunk is rejected here. A column that is present is
        // read through next() for every op.
        if (insert.done() && columns.insert.empty()) return bad_change("unexpected null in column insert");
        op.insert = TRY_DECODE(insert.next(), "insert column");

        auto meta = TRY_DECODE(value_meta.next(), "value column");
        if (!meta) return bad_change("unexpected null in column value");
        // value_meta holds the byte length above its low 4 bits: meta 0x35 means 3 bytes. The
        // whole word then goes to decode_value together with those bytes.
        uint64_t length = *meta >> 4;
        auto value_bytes = TRY_DECODE(raw.read_bytes(length), "value column");
        op.value = TRY_DECODE(decode_value(*meta, value_bytes), "value column");

        auto count = TRY_DECODE(pred_group.next(), "pred column");
        // A null pred count reads as zero when the pred_group column exists, and as an error when
        // the column is absent.
        if (!count) {
            if (columns.pred_group.empty()) return bad_change("unexpected null in column pred");
            count = 0;
        }
        // A single count is bounded before it is added to total_preds. The combined check below
        // then enforces the shared ops-plus-preds limit.
        if (*count > max_preds) return bad_change("more predecessors than the change's size allows");
        total_preds += *count;
        if (total_preds + ops.size() > max_preds)
            return bad_change("more predecessors than the change's size allows");
        for (uint64_t i = 0; i < *count; ++i) {
            auto p_actor = TRY_DECODE(pred_actor.next(), "pred column");
            auto p_counter = TRY_DECODE(pred_counter.next(), "pred column");
            op.pred.push_back(TRY(to_op_id(p_actor, p_counter, actor_count, "pred")));
        }

        op.expand = TRY_DECODE(expand.next(), "expand column");
        auto name = TRY_DECODE(mark_name.next(), "mark name column");
        if (name) op.mark_name = std::string(*name);

        // Only alternatives 2 and 3 of the ScalarValue variant pass as integer values for
        // Increment; any other value is rejected.
        if (op.action == Action::Increment && op.value.index() != 2 && op.value.index() != 3)
            return bad_change("increment with a value that is not an integer");
        // An insert must target a sequence element, so an insert with a map key is rejected.
        if (op.insert && op.key_string) return bad_change("insert with a map key");
        ops.push_back(std::move(op));
    }
    // The value lengths of all ops must consume every value byte. Leftover bytes mean value_meta
    // and value_raw disagree.
    if (!raw.at_end()) return bad_change("value bytes left over");
    return ops;
}

}  // namespace

// The checksum and hash always cover the uncompressed type-01 form. A compressed chunk is
// therefore inflated and rebuilt as type 01 before the comparison.
ParseResult<DecodedChange> decode_change_chunk(const Chunk& chunk) {
    DecodedChange out;
    std::span<const uint8_t> contents = chunk.contents;
    Bytes inflated;
    if (chunk.type == ChunkType::CompressedChange) {
        // Inflated output is capped at 2^30 bytes, which bounds the memory a small compressed
        // input can claim.
        constexpr size_t max_change_size = size_t(1) << 30;
        auto result = inflate_raw(chunk.contents, max_change_size);
        if (result.is_error())
            return ParseError{ParseErrorKind::BadCompression, "compressed change does not inflate"};
        inflated = result.release_value();
        contents = inflated;
    } else if (chunk.type != ChunkType::Change) {
        return ParseError{ParseErrorKind::UnknownChunkType, "not a change chunk"};
    }
    Sha256Digest digest;
    // Rebuilding gives both out.chunk and the digest. The stored checksum is compared with the
    // digest's first four bytes.
    out.chunk = make_chunk(ChunkType::Change, contents, &digest);
    if (!std::equal(chunk.checksum.begin(), chunk.checksum.end(), digest.begin()))
        return ParseError{ParseErrorKind::BadChecksum, "checksum mismatch"};
    std::copy(digest.begin(), digest.end(), out.hash.bytes.begin());

    ByteReader reader(contents);
    Change& change = out.change;
    uint64_t dep_count = TRY_DECODE(reader.read_uleb(), "dependencies");
    // Each dependency takes 32 bytes, so a count above remaining/32 cannot fit. The check runs
    // before resize, so a bogus count never allocates.
    if (dep_count > reader.remaining() / 32) return ParseError{ParseErrorKind::Incomplete, "not enough data"};
    change.deps.resize(dep_count);
    for (auto& dep : change.deps) {
        auto bytes = TRY_DECODE(reader.read_bytes(32), "dependencies");
        std::copy(bytes.begin(), bytes.end(), dep.bytes.begin());
    }
    auto author = TRY_DECODE(reader.read_prefixed_bytes(), "actor");
    change.actors.push_back(ActorId{Bytes(author.begin(), author.end())});
    change.seq = TRY_DECODE(reader.read_uleb(), "seq");
    change.start_op = TRY_DECODE(reader.read_uleb(), "start op");
    change.time = TRY_DECODE(reader.read_sleb(), "time");
    auto message = TRY_DECODE(reader.read_prefixed_string(), "message");
    change.message = std::string(message);
    uint64_t other_count = TRY_DECODE(reader.read_uleb(), "other actors");
    // Each actor takes at least its uLEB length prefix of one byte or more, so more actors than
    // remaining bytes cannot fit.
    if (other_count > reader.remaining()) return ParseError{ParseErrorKind::Incomplete, "not enough data"};
    for (uint64_t i = 0; i < other_count; ++i) {
        auto other = TRY_DECODE(reader.read_prefixed_bytes(), "other actors");
        change.actors.push_back(ActorId{Bytes(other.begin(), other.end())});
    }
    // false: a change chunk may not hold deflated columns.
    auto metadata = TRY(read_column_metadata(reader, false));
    auto columns = TRY(slice_op_columns(reader, metadata));
    // The row budget comes from the chunk's stored size, which for a compressed chunk is the
    // compressed length.
    change.ops = TRY(decode_ops(columns, change.actors.size(), row_budget(chunk.contents.size())));
    // Everything after the columns is kept as extra, and encode_change writes it back at the same
    // place.
    auto extra = reader.rest();
    change.extra.assign(extra.begin(), extra.end());

    // seq and start_op are checked after the ops decode. start_op and max_op must both fit in 32
    // bits: start_op 4294967290 with 10 ops gives max_op 4294967299 and is rejected.
    if (change.seq == 0) return bad_change("seq must be at least 1");
    if (change.start_op == 0 || change.start_op > UINT32_MAX || change.max_op() > UINT32_MAX)
        return bad_change("start op out of range");
    return out;
}

// Neither verifies the checksum nor inflates the chunk. The returned views borrow from bytes, so
// bytes must outlive the result.
ParseResult<ChangeMetadata> read_change_metadata(std::span<const uint8_t> bytes, bool extra) {
    ByteReader outer(bytes);
    auto chunk = TRY(read_chunk(outer));
    ByteReader reader(chunk.contents);
    uint64_t dep_count = TRY_DECODE(reader.read_uleb(), "dependencies");
    if (dep_count > reader.remaining() / 32) return ParseError{ParseErrorKind::Incomplete, "not enough data"};
    // Dependencies are skipped as one block of 32 bytes each, after the same size check that
    // decoding does.
    TRY_DECODE(reader.read_bytes(dep_count * 32), "dependencies");
    TRY_DECODE(reader.read_prefixed_bytes(), "actor");
    TRY_DECODE(reader.read_uleb(), "seq");
    TRY_DECODE(reader.read_uleb(), "start op");
    ChangeMetadata out;
    out.time = TRY_DECODE(reader.read_sleb(), "time");
    out.message = TRY_DECODE(reader.read_prefixed_string(), "message");
    // Without extra, the other actors and the column metadata are never read.
    if (!extra) return out;
    uint64_t other_count = TRY_DECODE(reader.read_uleb(), "other actors");
    for (uint64_t i = 0; i < other_count; ++i) TRY_DECODE(reader.read_prefixed_bytes(), "other actors");
    // Only the columns' total length matters here; saving reads every stored change.
    uint64_t column_count = TRY_DECODE(reader.read_uleb(), "column metadata");
    // Each metadata entry holds a spec and a length; only the lengths are summed. After each
    // addition the running total is checked against the remaining bytes.
    uint64_t column_bytes = 0;
    for (uint64_t i = 0; i < column_count; ++i) {
        TRY_DECODE(reader.read_uleb(), "column metadata");
        column_bytes += TRY_DECODE(reader.read_uleb(), "column metadata");
        if (column_bytes > reader.remaining())
            return ParseError{ParseErrorKind::Incomplete, "not enough data"};
    }
    TRY_DECODE(reader.read_bytes(column_bytes), "op columns");
    // Everything after the columns is the extra bytes, as in decode_change_chunk.
    out.extra = reader.rest();
    return out;
}

ParseResult<DecodedChange> decode_change(std::span<const uint8_t> bytes) {
    ByteReader reader(bytes);
    auto chunk = TRY(read_chunk(reader));
    // Any byte after the single chunk is rejected. read_change_metadata, by contrast, ignores
    // trailing bytes.
    if (!reader.at_end()) return ParseError{ParseErrorKind::BadChange, "data after the change chunk"};
    return decode_change_chunk(chunk);
}

}  // namespace automerge

#pragma once

#include "automerge/encoding/column_encoding.hpp"

// Column specifications (id << 4 | deflate << 3 | type) and column metadata blocks.

#include "automerge/storage/parse_error.hpp"

#include <span>
#include <vector>

namespace automerge {

namespace op_column {
inline constexpr uint32_t object_actor = 1;
inline constexpr uint32_t object_counter = 2;
inline constexpr uint32_t key_actor = 17;
inline constexpr uint32_t key_counter = 19;
inline constexpr uint32_t key_string = 21;
inline constexpr uint32_t id_actor = 33;
inline constexpr uint32_t id_counter = 35;
inline constexpr uint32_t insert = 52;
inline constexpr uint32_t action = 66;
inline constexpr uint32_t value_meta = 86;
inline constexpr uint32_t value_raw = 87;
inline constexpr uint32_t pred_group = 112;
inline constexpr uint32_t pred_actor = 113;
inline constexpr uint32_t pred_counter = 115;
inline constexpr uint32_t succ_group = 128;
inline constexpr uint32_t succ_actor = 129;
inline constexpr uint32_t succ_counter = 131;
inline constexpr uint32_t expand = 148;
inline constexpr uint32_t mark_name = 165;
}  // namespace op_column

inline constexpr uint32_t column_deflate_bit = 8;

struct ColumnData {
    uint32_t spec = 0;  // deflate bit cleared
    std::span<const uint8_t> bytes;
};

// Reads a metadata block and slices the data that follows it. Specs must be ascending
// (compared without the deflate bit); `allow_deflate` is false for change chunks.
// Deflated columns are returned as they are stored, with `deflated` set.
struct RawColumn {
    uint32_t spec = 0;
    bool deflated = false;
    uint64_t length = 0;
};
ParseResult<std::vector<RawColumn>> read_column_metadata(ByteReader& reader, bool allow_deflate);

// Writes a metadata block and the data for the non-empty columns, in ascending spec order.
void write_columns(Bytes& out, std::span<const ColumnData> columns);

// The object and key columns, which change chunks and document chunks encode the same way.
struct ObjectKeyEncoders {
    RleEncoder<uint64_t> object_actor, object_counter, key_actor;
    DeltaEncoder key_counter;
    RleEncoder<InternedText> key_string;

    void reset() {
        object_actor.reset();
        object_counter.reset();
        key_actor.reset();
        key_counter.reset();
        key_string.reset();
    }

    // The root is null in both object columns; a map key is a string with null element
    // columns; HEAD is a null actor with counter 0.
    template <class Op>
    void append(const Op& op) {
        if (op.obj) {
            object_actor.append(uint64_t{op.obj->actor});
            object_counter.append(op.obj->counter);
        } else {
            object_actor.append_null();
            object_counter.append_null();
        }
        if (op.key_string) {
            key_string.append(InternedText(std::string_view(*op.key_string)));
            key_actor.append_null();
            key_counter.append_null();
        } else {
            key_string.append_null();
            if (op.elem.counter == 0)
                key_actor.append_null();
            else
                key_actor.append(uint64_t{op.elem.actor});
            key_counter.append(static_cast<int64_t>(op.elem.counter));
        }
    }
};

}  // namespace automerge

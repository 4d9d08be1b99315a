/*
 * Reads and writes column metadata: a count, then a spec and a length for each column, with the
 * column bytes following in that same order. Readers require strictly increasing specs; the writer
 * omits empty columns.
 */
#include "automerge/storage/columns.hpp"

namespace automerge {

ParseResult<std::vector<RawColumn>> read_column_metadata(ByteReader& reader, bool allow_deflate) {
    uint64_t count = TRY_DECODE(reader.read_uleb(), "column metadata");
    // Each entry takes at least one byte, so a count above the remaining bytes cannot be real. The
    // check runs before reserve.
    if (count > reader.remaining()) return ParseError{ParseErrorKind::Incomplete, "not enough data"};
    std::vector<RawColumn> columns;
    columns.reserve(count);
    for (uint64_t i = 0; i < count; ++i) {
        uint32_t spec = TRY_DECODE(reader.read_uleb32(), "column metadata");
        uint64_t length = TRY_DECODE(reader.read_uleb(), "column metadata");
        bool deflated = (spec & column_deflate_bit) != 0;
        if (deflated && !allow_deflate)
            return ParseError{ParseErrorKind::BadColumns, "compressed column in a change chunk"};
        // The deflate bit is stripped before the order check, so specs are compared without it.
        spec &= ~column_deflate_bit;
        // Specs must strictly increase, which also rejects duplicate specs.
        if (!columns.empty() && columns.back().spec >= spec)
            return ParseError{ParseErrorKind::BadColumns, "columns were not in normalized order"};
        columns.push_back({spec, deflated, length});
    }
    return columns;
}

void write_columns(Bytes& out, std::span<const ColumnData> columns) {
    // Empty columns are left out of both the count and the metadata list.
    size_t present = 0;
    for (const auto& c : columns)
        if (!c.bytes.empty()) ++present;
    write_uleb(out, present);
    for (const auto& c : columns) {
        if (c.bytes.empty()) continue;
        write_uleb(out, c.spec);
        write_uleb(out, c.bytes.size());
    }
    for (const auto& c : columns) out.insert(out.end(), c.bytes.begin(), c.bytes.end());
}

}  // namespace automerge

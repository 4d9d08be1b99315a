#pragma once

#include "automerge/encoding/byte_reader.hpp"

#include <string>

namespace automerge {

enum class ParseErrorKind : uint8_t {
    Incomplete,        // the input ends inside a chunk
    BadMagic,          // bytes that are not a chunk where one should start
    BadChecksum,       // the stored checksum does not match the contents
    UnknownChunkType,  // a chunk type this version cannot read
    BadLeb,            // an improperly encoded or out-of-range number
    BadColumns,        // column metadata out of order, compressed where not allowed, or short
    BadChange,         // a change whose fields or operations are inconsistent
    BadCompression,    // a DEFLATE stream that does not inflate
};

struct ParseError {
    ParseErrorKind kind;
    std::string message;
    bool operator==(const ParseError&) const = default;
};

template <class T>
using ParseResult = orvu::Result<T, ParseError>;

// Lifts an encoding-layer error into this layer; `context` names what was being read.
ParseError lift(DecodeError error, std::string_view context);

}  // namespace automerge

// Like TRY for calls returning DecodeResult inside functions returning ParseResult.
#define TRY_DECODE(expr, context)                                                  \
    __extension__({                                                                \
        auto try_decode_result_ = (expr);                                          \
        if (try_decode_result_.is_error())                                         \
            return ::automerge::lift(try_decode_result_.release_error(), context); \
        try_decode_result_.release_value();                                        \
    })

#pragma once

// orvu-doc: the document file tool for users and support.
//
//   orvu-doc show FILE            the document as JSON
//   orvu-doc heads FILE           the head change hashes, one a line
//   orvu-doc log FILE             one line per change: hash, actor, seq, time, message, ops
//   orvu-doc check FILE           load and verify; damage is reported with a non-zero status
//   orvu-doc compact FILE [OUT]   save what is sound as one document (OUT defaults to
//                                 FILE.compacted; FILE itself only when given as OUT)
//
// JSON forms: maps are objects, lists arrays, text strings; ints, uints and floats are
// numbers (non-finite floats null); booleans and null as themselves; counters
// {"counter": n}; timestamps {"timestamp": milliseconds since the epoch}; bytes
// {"bytes": "hex"}; values of an unknown type {"unknown": type code, "bytes": "hex"}.
// Conflicting values show the winner only.

#include <iosfwd>
#include <span>
#include <string>

namespace orvu_doc {

// Exit status: 0 success, 1 damaged or incomplete file, 2 usage or I/O error.
int run(std::span<const std::string> args, std::ostream& out, std::ostream& err);

}  // namespace orvu_doc

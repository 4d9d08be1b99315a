/*
 * Declares these storage types by name only, for headers that merely refer to them.
 */
#pragma once

namespace automerge {

struct Chunk;
struct Change;
struct ChangeOp;
struct ParseError;

}  // namespace automerge

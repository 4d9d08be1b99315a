#pragma once

// How many rows (ops, successors or predecessors, changes, dependencies) a chunk may claim
// for its size. Run-length columns can claim millions of rows in a few bytes, each of
// which costs memory once decoded; a real document or change never comes near that
// density, so a claim past the budget is refused before anything is decoded.
//
// The ratio leaves a wide margin over the densest real files measured (rows per byte of
// the chunk as stored: see bench/automerge/README.md, "Row budget"). The floor lets small
// chunks hold long runs of identical edits (a pasted run of one character, a list of
// nulls: every column a run, a thousand rows or more per byte) up to a million rows,
// which bounds what a tiny chunk can cost to about 100 MB decoded.

#include <cstddef>
#include <cstdint>

namespace automerge {

inline constexpr uint64_t row_budget_floor = uint64_t(1) << 20;
inline constexpr uint64_t row_budget_per_byte = 64;

inline constexpr uint64_t row_budget(size_t chunk_bytes) {
    return row_budget_floor + row_budget_per_byte * static_cast<uint64_t>(chunk_bytes);
}

}  // namespace automerge

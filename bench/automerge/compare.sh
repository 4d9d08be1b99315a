#!/usr/bin/env bash
# Side-by-side figures against the official library: every workload run as whole
# processes, ours and the library's in turn (A B A B ..., after one warm-up each), each
# run under GNU time for its cpu seconds and peak memory; then the medians of those and
# of the timed sections both programs print, and their ratio.
#   bench/automerge/compare.sh [RUNS [PATTERN]]  (after building into build/; needs /usr/bin/time)
# PATTERN (a grep pattern) picks the workloads by name, e.g. 'save|load-trace-core'.
# Writes its inputs and outputs under ${ORVU_BENCH_DIR:-/tmp/orvu-bench}.
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-7}
only=${2:-.}
dir=${ORVU_BENCH_DIR:-/tmp/orvu-bench}
mkdir -p "$dir"
ours=$PWD/build/bench/automerge/automerge_workload
theirs="node $PWD/bench/automerge/official.mjs"
[ -x "$ours" ] || { echo "compare: build first (cmake --build build)"; exit 1; }
[ -x /usr/bin/time ] || { echo "compare: needs GNU time (apt-get install time)"; exit 1; }
[ -d tests/oracle/node_modules ] || (cd tests/oracle && npm ci --silent)

# Inputs: the chat change log, and each side's saves.
[ -f "$dir/msgs100k.bin" ] || "$ours" generate "$dir/msgs100k.bin" 100000 >/dev/null
if [ "$only" = . ] || [ ! -f "$dir/trace-txn-js.am" ]; then
  "$ours" save "$dir/msgs100k.bin" "$dir/chat-ours.am" >/dev/null
  $theirs save "$dir/msgs100k.bin" "$dir/chat-js.am" >/dev/null
  "$ours" trace-save "$dir/trace-ours.am" >/dev/null
  $theirs trace-save "$dir/trace-js.am" >/dev/null
  "$ours" trace-save "$dir/trace-txn-ours.am" per-txn >/dev/null
  $theirs trace-save "$dir/trace-txn-js.am" per-txn >/dev/null
fi

# The chat workspaces in the application's layout (a minute or more each to write; kept).
generate=$PWD/build/bench/automerge/workspace_generate
for shape in 100x1000 1x20000; do
  [ -f "$dir/ws-$shape.am" ] || "$generate" "$dir/ws-$shape.am" "${shape%x*}" "${shape#*x}" >/dev/null
done

# median FILE: the median of the numbers in FILE, one a line.
median() {
  sort -n "$1" | awk '{v[NR]=$1} END {if (NR) printf "%.1f", (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'
}

# run SIDE LABEL COMMAND...: one run; appends its timed section (ms), cpu (ms) and peak
# memory (MiB) to $dir/SIDE.{timed,cpu,mem}.
run() {
  local side=$1 label=$2
  shift 2
  local out
  out=$(/usr/bin/time -f "TIME %U %S %M" "$@" 2>&1)
  echo "$out" | grep -o "$label.* in [0-9.]* ms" | tail -1 | sed 's/.* in \([0-9.]*\) ms/\1/' >>"$dir/$side.timed"
  echo "$out" | awk '/^TIME/ {printf "%.0f\n", ($2 + $3) * 1000}' >>"$dir/$side.cpu"
  echo "$out" | awk '/^TIME/ {printf "%.1f\n", $4 / 1024}' >>"$dir/$side.mem"
}

# pair NAME LABEL "OURS ARGS" "THEIR ARGS"
pair() {
  local name=$1 label=$2 a=$3 b=$4
  echo "$name" | grep -Eq "$only" || return 0
  rm -f "$dir"/{ours,theirs}.{timed,cpu,mem}
  $ours $a >/dev/null 2>&1 || true
  $theirs $b >/dev/null 2>&1 || true
  for _ in $(seq "$runs"); do
    # shellcheck disable=SC2086
    run ours "$label" $ours $a
    # shellcheck disable=SC2086
    run theirs "$label" $theirs $b
  done
  local t_ours t_theirs
  t_ours=$(median "$dir/ours.timed")
  t_theirs=$(median "$dir/theirs.timed")
  printf "%-22s timed %8s ms vs %8s ms (%sx)   cpu %6s vs %6s ms   peak %6s vs %6s MiB\n" "$name" \
    "$t_ours" "$t_theirs" "$(awk -v a="$t_ours" -v b="$t_theirs" 'BEGIN {printf "%.1f", b / a}')" \
    "$(median "$dir/ours.cpu")" "$(median "$dir/theirs.cpu")" \
    "$(median "$dir/ours.mem")" "$(median "$dir/theirs.mem")"
}

echo "medians of $runs runs each: ours vs official (official/ours)"
pair load-chat-core "load" "load $dir/chat-ours.am" "load-core $dir/chat-js.am"
pair load-chat "load" "load $dir/chat-ours.am" "load $dir/chat-js.am"
pair load-trace-core "load" "load $dir/trace-ours.am" "load-core $dir/trace-js.am"
pair load-trace "load" "load $dir/trace-ours.am" "load $dir/trace-js.am"
pair load-trace-txn-core "load" "load $dir/trace-txn-ours.am" "load-core $dir/trace-txn-js.am"
pair load-trace-txn "load" "load $dir/trace-txn-ours.am" "load $dir/trace-txn-js.am"
pair load-workspace-core "load" "load $dir/ws-100x1000.am" "load-core $dir/ws-100x1000.am"
pair load-workspace "load" "load $dir/ws-100x1000.am" "load $dir/ws-100x1000.am"
pair load-channel-20k-core "load" "load $dir/ws-1x20000.am" "load-core $dir/ws-1x20000.am"
pair save-chat "save:" "save $dir/msgs100k.bin $dir/out-ours.am" "save $dir/msgs100k.bin $dir/out-js.am"
pair save-trace "save:" "trace-save $dir/out-ours.am" "trace-save $dir/out-js.am"
pair save-trace-txn "save:" "trace-save $dir/out-ours.am per-txn" "trace-save $dir/out-js.am per-txn"
pair apply-trace "apply trace" "trace-apply" "trace-apply"
echo "file sizes (bytes): ours / official"
echo "workspaces (bytes): $(stat -c %s "$dir/ws-100x1000.am") (100 x 1,000), $(stat -c %s "$dir/ws-1x20000.am") (1 x 20,000)"
for f in chat trace trace-txn; do
  echo "$f: $(stat -c %s "$dir/$f-ours.am") / $(stat -c %s "$dir/$f-js.am")"
done

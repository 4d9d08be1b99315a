#!/usr/bin/env bash
# Side-by-side figures against the official library: every workload run as whole
# processes, ours and the library's in turn, with farm-bench (whole-process cpu, wall and
# peak memory), then the medians of the timed sections both programs print.
#   bench/automerge/compare.sh [RUNS]       (after building into build/; needs farm-bench)
# Writes its inputs and outputs under ${ORVU_BENCH_DIR:-/tmp/orvu-bench}.
set -euo pipefail
cd "$(dirname "$0")/../.."
runs=${1:-7}
dir=${ORVU_BENCH_DIR:-/tmp/orvu-bench}
mkdir -p "$dir"
ours=$PWD/build/bench/automerge/automerge_workload
theirs="node $PWD/bench/automerge/official.mjs"
[ -x "$ours" ] || { echo "compare: build first (cmake --build build)"; exit 1; }
[ -d tests/oracle/node_modules ] || (cd tests/oracle && npm ci --silent)

# Inputs: the chat change log, and each side's saves.
[ -f "$dir/msgs100k.bin" ] || "$ours" generate "$dir/msgs100k.bin" 100000 >/dev/null
"$ours" save "$dir/msgs100k.bin" "$dir/chat-ours.am" >/dev/null
$theirs save "$dir/msgs100k.bin" "$dir/chat-js.am" >/dev/null
"$ours" trace-save "$dir/trace-ours.am" >/dev/null
$theirs trace-save "$dir/trace-js.am" >/dev/null
"$ours" trace-save "$dir/trace-txn-ours.am" per-txn >/dev/null
$theirs trace-save "$dir/trace-txn-js.am" per-txn >/dev/null

# median LABEL FILE: the median of "LABEL ... in N ms" lines, the warm-up run dropped.
median() {
  grep -o "$1.* in [0-9.]* ms" "$2" | sed 's/.* in \([0-9.]*\) ms/\1/' | tail -n +2 | sort -n |
    awk '{v[NR]=$1} END {if (NR) printf "%.1f ms", (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'
}

# pair NAME LABEL "OURS ARGS" "THEIR ARGS"
pair() {
  local name=$1 label=$2 a=$3 b=$4
  rm -f "$dir/$name.ours" "$dir/$name.theirs"
  echo "== $name"
  farm-bench -n "$runs" --timeout 1800 \
    --vs "sh -c 'exec $theirs $b >>$dir/$name.theirs 2>&1'" \
    -- sh -c "exec $ours $a >>$dir/$name.ours 2>&1" | grep -E "cpu s|wall s|peak MiB|A/B cpu|A/B wall"
  echo "timed '$label': ours $(median "$label" "$dir/$name.ours"), official $(median "$label" "$dir/$name.theirs")"
}

pair load-chat-core "load" "load $dir/chat-ours.am" "load-core $dir/chat-js.am"
pair load-chat "load" "load $dir/chat-ours.am" "load $dir/chat-js.am"
pair load-trace-core "load" "load $dir/trace-ours.am" "load-core $dir/trace-js.am"
pair load-trace "load" "load $dir/trace-ours.am" "load $dir/trace-js.am"
pair load-trace-txn-core "load" "load $dir/trace-txn-ours.am" "load-core $dir/trace-txn-js.am"
pair load-trace-txn "load" "load $dir/trace-txn-ours.am" "load $dir/trace-txn-js.am"
pair save-chat "save:" "save $dir/msgs100k.bin $dir/out-ours.am" "save $dir/msgs100k.bin $dir/out-js.am"
pair save-trace "save:" "trace-save $dir/out-ours.am" "trace-save $dir/out-js.am"
pair save-trace-txn "save:" "trace-save $dir/out-ours.am per-txn" "trace-save $dir/out-js.am per-txn"
echo "timed 'apply trace' (from the save runs): ours $(median "apply trace" "$dir/save-trace.ours"), official $(median "apply trace" "$dir/save-trace.theirs")"
echo "== file sizes (bytes): ours / official"
for f in chat trace trace-txn; do
  echo "$f: $(stat -c %s "$dir/$f-ours.am") / $(stat -c %s "$dir/$f-js.am")"
done

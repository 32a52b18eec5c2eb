#!/bin/sh
# Times one KXT run (/TAPENAME=, the sample tape of two volumes and six
# files) that adds a tape to a 1,000,000-record database:
#   - on a catalog KXT itself keeps sorted (the everyday run), against cp of
#     the DTA file plus sync (the cost of copying it);
#   - on a catalog in random order, against the same work done with standard
#     tools: cp of the DTA file, LC_ALL=C sort --parallel=1 -S <KXT's memory
#     budget> of the same records as text lines, a copy back and sync.
# Medians of KXP_BENCH_ROUNDS rounds (default 7), the contenders interleaved.
# Usage: kxt.sh BIN_DIR   (KXP_BENCH_DIR: where the files go; default: next
# to BIN_DIR, on the build's disk rather than a RAM-backed /tmp.
# KXP_HEAP and KXP_EMS_PAGES apply as in the programs.)
set -eu
. "$(dirname "$0")/lib.sh"
bench_start kxp-kxt-bench "$1" 7
src=$(cd "$(dirname "$0")/.." && pwd)
n=${KXP_KXT_BENCH_N:-1000000}
heap=${KXP_HEAP:-8M}

mkdir "$work/sorted" "$work/random" "$work/db" "$work/temp"
"$bin/kxt_bench" "$work/sorted" "$n"
"$bin/kxt_bench" "$work/random" "$n" --random
# A control-file value holds at most 79 characters: the tape program goes
# by a short name in the database directory, where the work files go too.
ln -s "$bin/faketape" "$work/db/TAPE.EXE"
echo "TAPEPROGRAMPATH TAPE.EXE" > "$work/db/KXT.CTL"
export FAKETAPE_DIR="$src/tests/fixtures/tape/sample"

# One KXT run on a fresh copy of catalog $1 (sorted or random); prints its time.
kxt_run() {
  cp "$work/$1/BENCH.DTA" "$work/db/BENCH.DTA"
  cp "$work/$1/BENCH.SUM" "$work/db/BENCH.SUM"
  sync
  t0=$(now)
  (cd "$work/db" && "$bin/kxt" /BASE=BENCH /TAPENAME=BENCH_TAPE < /dev/null > "$work/kxt.out" 2>&1) ||
    { cat "$work/kxt.out" >&2; exit 1; }
  t1=$(now)
  "$bin/kxt_bench" --check "$work/db/BENCH.DTA" $((n + 8))
  secs "$t0" "$t1"
}

# cp + sync of the catalog: what copying it costs.
cp_run() {
  rm -f "$work/COPY.DTA"
  sync
  t0=$(now)
  cp "$work/sorted/BENCH.DTA" "$work/COPY.DTA"
  sync
  t1=$(now)
  secs "$t0" "$t1"
}

# The random catalog's work with standard tools.
tools_run() {
  rm -f "$work/COPY.DTA" "$work/SORTED.TXT" "$work/BACK.TXT"
  sync
  t0=$(now)
  cp "$work/random/BENCH.DTA" "$work/COPY.DTA"
  LC_ALL=C sort --parallel=1 -S "$heap" -T "$work/temp" -o "$work/SORTED.TXT" "$work/random/LINES.TXT"
  cp "$work/SORTED.TXT" "$work/BACK.TXT"
  sync
  t1=$(now)
  secs "$t0" "$t1"
}

ks="" kr="" cps="" tools=""
one_round() {
  a=$(kxt_run sorted)
  b=$(cp_run)
  c=$(kxt_run random)
  d=$(tools_run)
  echo "round $1: kxt sorted ${a} s, cp+sync ${b} s, kxt random ${c} s, cp+sort+cp+sync ${d} s"
  ks="$ks $a" cps="$cps $b" kr="$kr $c" tools="$tools $d"
}
each_round one_round
ks=$(median "$ks") cps=$(median "$cps") kr=$(median "$kr") tools=$(median "$tools")

echo "records:                 $n + 8 ($(wc -c < "$work/sorted/BENCH.DTA") bytes), memory budget $heap"
echo "medians of $rounds rounds:"
echo "kxt, sorted catalog:     ${ks} s"
echo "cp + sync:               ${cps} s"
echo "kxt, random catalog:     ${kr} s"
echo "cp + sort + cp + sync:   ${tools} s"
echo "ratio sorted / cp+sync:  $(ratio "$ks" "$cps") (goal: at most 3)"
echo "ratio random / tools:    $(ratio "$kr" "$tools") (goal: at most 1.0)"

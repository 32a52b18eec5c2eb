#!/bin/sh
# Times kxfind's long-name search over a catalog of 1,000,000 files with
# its index of full names (bench/kxfind_index_bench.cc: 100 media of 10,000
# files) against LC_ALL=C grep -c -F over a text file of the same full
# paths, one a line, in one run and interleaved: the mask
# 'quarterly tax summary.ods', a long name that ten files have (the same
# literal for grep). For scale, also kxfind over the same DTA and SUM
# files without the index, with the mask of the files' short name
# (QUARTE~1.ODS, which 10 records have too), which reads the DTA file
# alone. Prints each round and the medians.
# Usage: kxfind_index.sh BIN_DIR   (KXP_BENCH_DIR: where the files go;
# default: next to BIN_DIR. KXP_BENCH_ROUNDS: rounds, default 7.)
set -eu
. "$(dirname "$0")/lib.sh"
bench_start kxp-kxfind-index-bench "$1" 7

"$bin/kxfind_index_bench" "$work/BENCH"
literal='quarterly tax summary.ods'
dta=$(wc -c < "$work/BENCH.DTA")
kxi=$(wc -c < "$work/BENCH.KXI")
text=$(wc -c < "$work/BENCH.paths")

ln "$work/BENCH.DTA" "$work/PLAIN.DTA"
ln "$work/BENCH.SUM" "$work/PLAIN.SUM"
short='QUARTE~1.ODS'

# Everything read from the page cache.
cat "$work/BENCH.DTA" "$work/BENCH.KXI" "$work/BENCH.paths" > /dev/null
hits=$("$bin/kxfind" --csv "$work/BENCH" -- "$literal" | tail -n +2 | wc -l)
[ "$hits" -eq 10 ] || { echo "kxfind found $hits files, not 10" >&2; exit 1; }
lines=$(LC_ALL=C grep -c -F "$literal" "$work/BENCH.paths" || true)
[ "$lines" -eq 10 ] || { echo "grep found $lines lines, not 10" >&2; exit 1; }
plain=$("$bin/kxfind" --csv "$work/PLAIN" "$short" | tail -n +2 | wc -l)
[ "$plain" -eq 10 ] || { echo "kxfind found $plain records without the index, not 10" >&2; exit 1; }

greps=""
finds=""
plains=""
one_round() {
  t0=$(now)
  LC_ALL=C grep -c -F "$literal" "$work/BENCH.paths" > /dev/null || true
  t1=$(now)
  "$bin/kxfind" "$work/BENCH" -- "$literal" > /dev/null
  t2=$(now)
  "$bin/kxfind" "$work/PLAIN" "$short" > /dev/null
  t3=$(now)
  g=$(secs "$t0" "$t1")
  f=$(secs "$t1" "$t2")
  p=$(secs "$t2" "$t3")
  echo "round $1: grep ${g} s, kxfind ${f} s, kxfind without the index ${p} s"
  greps="$greps $g"
  finds="$finds $f"
  plains="$plains $p"
}
each_round one_round

g=$(median "$greps")
f=$(median "$finds")
p=$(median "$plains")
echo "files:                 1000000 (DTA $dta bytes, index $kxi bytes, paths $text bytes)"
echo "grep -c -F:            ${g} s (median of $rounds; $lines lines)"
echo "kxfind long name:      ${f} s (median of $rounds; $hits hits)"
echo "kxfind, records alone: ${p} s (median of $rounds; $plain hits)"
echo "ratio:                 $(ratio "$f" "$g") (goal: at most 1.5)"
echo "records alone / grep:  $(ratio "$p" "$g")"

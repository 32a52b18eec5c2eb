#!/bin/sh
# kxlist over a catalog of 1,000,000 files with its index of full names
# (bench/kxfind_index_bench.cc) against kxlist over the same DTA and SUM
# files without the index, interleaved, from a warm cache, and kxlist's
# peak memory with the index (maximum resident set, GNU time). Goals: at
# most 1.5 times, at most 64 MiB. Medians of KXP_BENCH_ROUNDS rounds
# (default 5).
# Usage: kxlist_index.sh BIN_DIR   (KXP_BENCH_DIR: where the files go.)
set -eu
. "$(dirname "$0")/lib.sh"
bench_start kxp-kxlist-index-bench "$1" 5

"$bin/kxfind_index_bench" "$work/BENCH"
ln "$work/BENCH.DTA" "$work/PLAIN.DTA"
ln "$work/BENCH.SUM" "$work/PLAIN.SUM"
cat "$work/BENCH.DTA" "$work/BENCH.KXI" > /dev/null
with="" without="" peak=0
one_round() {
  t0=$(now)
  /usr/bin/time -f %M -o "$work/peak" "$bin/kxlist" "$work/BENCH" > /dev/null
  t1=$(now)
  "$bin/kxlist" "$work/PLAIN" > /dev/null
  t2=$(now)
  p=$(cat "$work/peak")
  [ "$p" -gt "$peak" ] && peak=$p
  a=$(secs "$t0" "$t1")
  b=$(secs "$t1" "$t2")
  echo "round $1: kxlist with the index ${a} s (${p} KiB), without ${b} s"
  with="$with $a" without="$without $b"
}
each_round one_round
a=$(median "$with") b=$(median "$without")
echo "kxlist, 1,000,000 rows, with the index: ${a} s (median of $rounds)"
echo "kxlist, the records alone:              ${b} s (median of $rounds)"
echo "ratio:                                  $(ratio "$a" "$b") (goal: at most 1.5)"
echo "$peak" | awk '{printf "peak memory with the index:             %.1f MiB (goal: at most 64)\n", $1 / 1024}'

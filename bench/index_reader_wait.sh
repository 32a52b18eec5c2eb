#!/bin/sh
# A reader of the index of full names while a writer holds it: kxfind's
# long-name search (bench/kxfind_index.sh's catalog of 1,000,000 files)
# while another program holds the index locked for its writing (the
# sqlite3 shell's BEGIN EXCLUSIVE), against
# the same search with no writer. Goal: the reader never waits. Medians of
# KXP_BENCH_ROUNDS rounds (default 5), interleaved.
# Usage: index_reader_wait.sh BIN_DIR   (KXP_BENCH_DIR: where the files go.)
set -eu
. "$(dirname "$0")/lib.sh"
bench_start kxp-index-reader-wait-bench "$1" 5

"$bin/kxfind_index_bench" "$work/BENCH"
literal='quarterly tax summary.ods'
cat "$work/BENCH.DTA" "$work/BENCH.KXI" > /dev/null
held="" free=""
one_round() {
  mkfifo "$work/hold"
  # The writer: a transaction holding the index locked for its writing
  # (in the rollback mode, locked for readers too), until the fifo is
  # written.
  (printf 'BEGIN EXCLUSIVE;\n'; cat "$work/hold"; printf 'ROLLBACK;\n') |
    sqlite3 "$work/BENCH.KXI" > /dev/null 2>&1 &
  writer=$!
  sleep 1
  t0=$(now)
  "$bin/kxfind" "$work/BENCH" -- "$literal" > "$work/held.out" 2> "$work/held.err" || true
  t1=$(now)
  echo done > "$work/hold"
  wait "$writer" || true
  rm -f "$work/hold"
  "$bin/kxfind" "$work/BENCH" -- "$literal" > "$work/free.out"
  t2=$(now)
  same=same
  cmp -s "$work/held.out" "$work/free.out" || same="another answer: $(head -n 1 "$work/held.err")"
  a=$(secs "$t0" "$t1") b=$(secs "$t1" "$t2")
  echo "round $1: kxfind while a writer holds the index ${a} s ($same), with no writer ${b} s"
  held="$held $a" free="$free $b"
}
each_round one_round
a=$(median "$held") b=$(median "$free")
echo "kxfind, a writer holding the index: ${a} s (median of $rounds)"
echo "kxfind, no writer:                  ${b} s (median of $rounds)"
echo "ratio:                              $(ratio "$a" "$b") (goal: no wait)"

#!/bin/sh
# kxfind --media '*.*' and kxfind --copies-below 2 '*.*' over a catalog of
# 1,000,000 files with its index of full names against the same over the
# DTA and SUM files without the index, on both shapes of catalog: 100 media
# of 10,000 files and 10,000 media of 100 files (bench/kxfind_index_bench.cc).
# Goal: with the index at most 1.5 times without. Medians of
# KXP_BENCH_ROUNDS rounds (default 3), interleaved, from a warm cache.
# Usage: kxfind_grouped.sh BIN_DIR   (KXP_BENCH_DIR: where the files go.)
set -eu
. "$(dirname "$0")/lib.sh"
bench_start kxp-kxfind-grouped-bench "$1" 3

for shape in "100 10000" "10000 100"; do
  set -- $shape
  rm -f "$work"/BENCH.* "$work"/PLAIN.*
  "$bin/kxfind_index_bench" "$work/BENCH" "$1" "$2"
  ln "$work/BENCH.DTA" "$work/PLAIN.DTA"
  ln "$work/BENCH.SUM" "$work/PLAIN.SUM"
  cat "$work/BENCH.DTA" "$work/BENCH.KXI" > /dev/null
  mw="" mn="" cw="" cn=""
  one_round() {
    t0=$(now)
    "$bin/kxfind" --media "$work/BENCH" '*.*' > /dev/null
    t1=$(now)
    "$bin/kxfind" --media "$work/PLAIN" '*.*' > /dev/null
    t2=$(now)
    "$bin/kxfind" --copies-below 2 "$work/BENCH" '*.*' > /dev/null || true
    t3=$(now)
    "$bin/kxfind" --copies-below 2 "$work/PLAIN" '*.*' > /dev/null || true
    t4=$(now)
    a=$(secs "$t0" "$t1") b=$(secs "$t1" "$t2") c=$(secs "$t2" "$t3") d=$(secs "$t3" "$t4")
    echo "round $1: --media with ${a} s, without ${b} s; --copies-below with ${c} s, without ${d} s"
    mw="$mw $a" mn="$mn $b" cw="$cw $c" cn="$cn $d"
  }
  echo "$1 media of $2 files:"
  each_round one_round
  a=$(median "$mw") b=$(median "$mn") c=$(median "$cw") d=$(median "$cn")
  echo "  --media '*.*':          with the index ${a} s, without ${b} s, ratio $(ratio "$a" "$b") (goal: at most 1.5)"
  echo "  --copies-below 2 '*.*': with the index ${c} s, without ${d} s, ratio $(ratio "$c" "$d") (goal: at most 1.5)"
done

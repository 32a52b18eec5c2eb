#!/bin/sh
# The size of the index of full names beside a catalog of 1,000,000 files
# (bench/kxfind_index_bench.cc: 100 media of 10,000 files, written through
# ReplaceMedium as a cataloguer writes them) against its DTA file, and the
# same catalog of 10,000 media of 100 files. Goal: at most 1.0 times the DTA
# file. Sizes do not vary from run to run: one round.
# Usage: index_size.sh BIN_DIR   (KXP_BENCH_DIR: where the files go.)
set -eu
. "$(dirname "$0")/lib.sh"
bench_start kxp-index-size-bench "$1" 1

for shape in "100 10000" "10000 100"; do
  set -- $shape
  "$bin/kxfind_index_bench" "$work/BENCH" "$1" "$2"
  dta=$(wc -c < "$work/BENCH.DTA")
  kxi=$(wc -c < "$work/BENCH.KXI")
  echo "$1 media of $2 files: DTA $dta bytes, index $kxi bytes, ratio $(ratio "$kxi" "$dta") (goal: at most 1.0)"
  rm -f "$work"/BENCH.*
done

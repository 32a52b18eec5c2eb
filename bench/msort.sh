#!/bin/sh
# MSort on 1,000,000 and 4,000,000 DTA records (random, sorted, reverse and
# nearly sorted) against GNU sort with the same memory budget and against an
# in-memory std::sort (see bench/msort_bench.cc). 10,000,000 records (1 GB,
# some minutes): KXP_MSORT_BENCH_N="1000000 4000000 10000000".
# Usage: msort.sh BIN_DIR   (KXP_BENCH_DIR: where the files go; default:
# next to BIN_DIR, on the build's disk rather than a RAM-backed /tmp.
# KXP_HEAP and KXP_EMS_PAGES apply as in the programs.)
set -eu
. "$(dirname "$0")/lib.sh"
bench_start kxp-msort-bench "$1"
"$bin/msort_bench" "$work" ${KXP_MSORT_BENCH_N:-1000000 4000000}

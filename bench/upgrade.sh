#!/bin/sh
# Times UPGRADE on a 1,000,000-record DTA file against a copy of the same
# file with the same durability (cp, then sync of the copy), in one run.
# Usage: upgrade.sh BIN_DIR   (KXP_BENCH_DIR: where the files go; default:
# next to BIN_DIR, on the build's disk rather than a RAM-backed /tmp)
set -eu
. "$(dirname "$0")/lib.sh"
bench_start kxp-upgrade-bench "$1" 5

"$bin/upgrade_bench" "$work/SOURCE.DTA" 1000000
size=$(wc -c < "$work/SOURCE.DTA")
cp "$work/SOURCE.DTA" "$work/BASE.DTA"
sync

# Best of a few rounds each, interleaved, so that both meet the same
# state of the disk and the page cache.
best_cp=""
best_up=""
one_round() {
  rm -f "$work/COPY.DTA"
  sync
  t0=$(now)
  cp "$work/BASE.DTA" "$work/COPY.DTA"
  sync "$work/COPY.DTA"
  t1=$(now)
  sync
  t2=$(now)
  "$bin/upgrade" "$work/BASE"
  t3=$(now)
  cp_time=$(secs "$t0" "$t1")
  up_time=$(secs "$t2" "$t3")
  best_cp=$(least "$cp_time" "$best_cp")
  best_up=$(least "$up_time" "$best_up")
  echo "round $1: cp+sync ${cp_time} s, upgrade ${up_time} s"
}
each_round one_round

[ "$(wc -c < "$work/BASE.DTA")" -eq "$size" ] || { echo "upgrade changed the file size" >&2; exit 1; }
echo "records:        1000000 ($size bytes)"
echo "cp + sync:      ${best_cp} s (best of $rounds)"
echo "upgrade:        ${best_up} s (best of $rounds)"
echo "ratio:          $(ratio "$best_up" "$best_cp") (goal: at most 1.30)"

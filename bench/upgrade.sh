#!/bin/sh
# Times UPGRADE on a 1,000,000-record DTA file against a copy of the same
# file with the same durability (cp, then sync of the copy), in one run.
# Usage: upgrade.sh BIN_DIR   (KXP_BENCH_DIR: where the files go; default:
# next to BIN_DIR, on the build's disk rather than a RAM-backed /tmp)
set -eu
bin=$(cd "$1" && pwd)
base=${KXP_BENCH_DIR:-$(dirname "$bin")}
rounds=${KXP_BENCH_ROUNDS:-5}
work=$(mktemp -d "$base/kxp-upgrade-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }

"$bin/upgrade_bench" "$work/SOURCE.DTA" 1000000
size=$(wc -c < "$work/SOURCE.DTA")
cp "$work/SOURCE.DTA" "$work/BASE.DTA"
sync

# Best of a few rounds each, interleaved, so that both meet the same
# state of the disk and the page cache.
best_cp=""
best_up=""
i=0
while [ "$i" -lt "$rounds" ]; do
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
  cp_time=$(echo "$t1 $t0" | awk '{printf "%.3f", $1 - $2}')
  up_time=$(echo "$t3 $t2" | awk '{printf "%.3f", $1 - $2}')
  best_cp=$(echo "$cp_time ${best_cp:-$cp_time}" | awk '{print ($1 < $2) ? $1 : $2}')
  best_up=$(echo "$up_time ${best_up:-$up_time}" | awk '{print ($1 < $2) ? $1 : $2}')
  echo "round $((i + 1)): cp+sync ${cp_time} s, upgrade ${up_time} s"
  i=$((i + 1))
done

[ "$(wc -c < "$work/BASE.DTA")" -eq "$size" ] || { echo "upgrade changed the file size" >&2; exit 1; }
echo "records:        1000000 ($size bytes)"
echo "cp + sync:      ${best_cp} s (best of $rounds)"
echo "upgrade:        ${best_up} s (best of $rounds)"
echo "$best_up $best_cp" | awk '{printf "ratio:          %.2f (goal: at most 1.30)\n", $1 / $2}'

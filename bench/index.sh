#!/bin/sh
# The index of full names, its two writers:
#   - KXT re-cataloguing a small tape (one GNU tar archive of 20 files,
#     through kxp-tape, which writes the full listing) into a sorted
#     1,000,000-record catalog whose index holds 1,000,000 rows
#     (bench/kxfind_index_bench.cc), against the same run without an index
#     (goal: at most 1.2 times);
#   - kxp-shelver cataloguing a diskette of 20,000 files (100 directories)
#     again, with its index, against find -printf '%s %T@ %p\n' | sort into
#     a file and sync of that file (goal: at most 1.5 times), and its peak
#     memory (goal: at most 16 MiB).
# Medians of KXP_BENCH_ROUNDS rounds (default 7), the contenders interleaved.
# Usage: index.sh BIN_DIR   (KXP_BENCH_DIR: where the files go; default: next
# to BIN_DIR, on the build's disk rather than a RAM-backed /tmp.)
set -eu
. "$(dirname "$0")/lib.sh"
bench_start kxp-index-bench "$1" 7

# ---- KXT
mkdir "$work/cat" "$work/db" "$work/tape" "$work/files"
"$bin/kxfind_index_bench" "$work/cat/BENCH"
n=$(($(wc -c < "$work/cat/BENCH.DTA") / 101))
i=0
while [ "$i" -lt 20 ]; do
  printf 'file %d\n' "$i" > "$work/files/long file name $i.txt"
  i=$((i + 1))
done
(cd "$work/files" && tar -cf "$work/tape/01.tar" -V 'Small tape' .)
ln -s "$bin/kxp-tape" "$work/db/TAPE.EXE"
echo "TAPEPROGRAMPATH TAPE.EXE" > "$work/db/KXT.CTL"

# One KXT run on a fresh copy of the catalog, with its index ($1 = with) or
# without one; prints its time.
kxt_run() {
  cp "$work/cat/BENCH.DTA" "$work/cat/BENCH.SUM" "$work/db/"
  rm -f "$work/db/BENCH.KXI"
  [ "$1" = with ] && cp "$work/cat/BENCH.KXI" "$work/db/"
  sync
  t0=$(now)
  (cd "$work/db" && TAPE="$work/tape" "$bin/kxt" /BASE=BENCH /TAPENAME=SMALL_TAPE < /dev/null \
    > "$work/kxt.out" 2>&1) || { cat "$work/kxt.out" >&2; exit 1; }
  t1=$(now)
  secs "$t0" "$t1"
}
rows=$(sqlite3 "$work/cat/BENCH.KXI" "SELECT count(*) FROM files")

# ---- kxp-shelver
mkdir "$work/disk" "$work/sdb"
echo BENCHDISK > "$work/disk/.volume-label"
d=0
while [ "$d" -lt 100 ]; do
  mkdir "$work/disk/directory number $d"
  (cd "$work/disk/directory number $d" && seq -f 'a file with a long name %g.txt' 1 200 | xargs -d '\n' touch)
  d=$((d + 1))
done
: > "$work/sdb/BENCH.DTA"
: > "$work/sdb/BENCH.SUM"
KXP_DRIVE_A="$work/disk" SHLBASE="$work/sdb" "$bin/kxp-shelver" /CATALOG /A: /FBENCH > /dev/null

shelver_run() {
  sync
  t0=$(now)
  KXP_DRIVE_A="$work/disk" SHLBASE="$work/sdb" /usr/bin/time -f %M -o "$work/peak" \
    "$bin/kxp-shelver" /CATALOG /A: /FBENCH > /dev/null
  t1=$(now)
  secs "$t0" "$t1"
}
find_run() {
  rm -f "$work/found"
  sync
  t0=$(now)
  find "$work/disk" -printf '%s %T@ %p\n' | sort > "$work/found" && sync "$work/found"
  t1=$(now)
  secs "$t0" "$t1"
}

kw="" kn="" sh="" fd="" peak=0
one_round() {
  a=$(kxt_run with)
  b=$(kxt_run without)
  c=$(shelver_run)
  p=$(cat "$work/peak")
  [ "$p" -gt "$peak" ] && peak=$p
  e=$(find_run)
  echo "round $1: kxt with index ${a} s, without ${b} s; kxp-shelver ${c} s (${p} KiB), find+sort+sync ${e} s"
  kw="$kw $a" kn="$kn $b" sh="$sh $c" fd="$fd $e"
}
each_round one_round
kw=$(median "$kw") kn=$(median "$kn") sh=$(median "$sh") fd=$(median "$fd")
echo "catalog: $n + 20 records, index $rows rows ($(wc -c < "$work/cat/BENCH.KXI") bytes)"
echo "medians of $rounds rounds:"
echo "kxt, with its index:       ${kw} s"
echo "kxt, without an index:     ${kn} s"
echo "kxp-shelver, 20,000 files: ${sh} s, peak ${peak} KiB"
echo "find | sort > file; sync:  ${fd} s"
echo "ratio kxt with / without:      $(ratio "$kw" "$kn") (goal: at most 1.2)"
echo "ratio kxp-shelver / find+sort: $(ratio "$sh" "$fd") (goal: at most 1.5)"
echo "$peak" | awk '{printf "kxp-shelver peak memory:       %.1f MiB (goal: at most 16)\n", $1 / 1024}'

#!/bin/sh
# Times KXT cataloguing a large tape again: one GNU tar archive of 200,000
# empty files in 200 directories (some 100 MB of headers), read through
# kxp-tape (which writes the report and the full listing KXT keeps), into a
# catalog holding that tape already, with its index; against `tar -tvf` of
# the archive as a plain file, its listing into a file. Both from a warm
# cache, the contenders interleaved; medians of KXP_BENCH_ROUNDS rounds
# (default 7), and KXT's peak memory (maximum resident set, GNU time).
# Goal: at most 2.0 times tar.
# Usage: kxt_tape.sh BIN_DIR   (KXP_BENCH_DIR: where the files go; default:
# next to BIN_DIR. KXP_TAPE_BENCH_DIRS: directories of 1,000 files each.)
set -eu
. "$(dirname "$0")/lib.sh"
bench_start kxp-kxt-tape-bench "$1" 7
dirs=${KXP_TAPE_BENCH_DIRS:-200}

mkdir "$work/files" "$work/tape" "$work/db"
d=0
while [ "$d" -lt "$dirs" ]; do
  mkdir "$work/files/dir $d"
  (cd "$work/files/dir $d" && seq -f 'member file number %g.dat' 1 1000 | xargs -d '\n' touch)
  d=$((d + 1))
done
(cd "$work/files" && tar -cf "$work/tape/01.tar" -V 'Large tape' .)
rm -rf "$work/files"
members=$(tar -tf "$work/tape/01.tar" | wc -l)
ln -s "$bin/kxp-tape" "$work/db/TAPE.EXE"
echo "TAPEPROGRAMPATH TAPE.EXE" > "$work/db/KXT.CTL"
: > "$work/db/BENCH.DTA"
: > "$work/db/BENCH.SUM"

kxt_once() {
  (cd "$work/db" && TAPE="$work/tape" /usr/bin/time -f %M -o "$work/peak" \
    "$bin/kxt" /BASE=BENCH /TAPENAME=LARGE_TAPE < /dev/null > "$work/kxt.out" 2>&1) ||
    { cat "$work/kxt.out" >&2; exit 1; }
}
# The first catalogue of the tape, so that every timed run replaces it.
kxt_once

# One KXT run; prints its time. Each one is checked: a record per member
# and a row per member in the index.
kxt_run() {
  sync
  t0=$(now)
  kxt_once
  t1=$(now)
  rows=$(sqlite3 "$work/db/BENCH.KXI" "SELECT count(*) FROM files")
  records=$(($(wc -c < "$work/db/BENCH.DTA") / 101))
  [ "$rows" -ge $((dirs * 1000)) ] && [ "$records" -ge $((dirs * 1000)) ] ||
    { echo "kxt: $records records, $rows rows" >&2; tail "$work/kxt.out" >&2; exit 1; }
  secs "$t0" "$t1"
}
tar_run() {
  sync
  t0=$(now)
  tar -tvf "$work/tape/01.tar" > "$work/tar.out"
  t1=$(now)
  secs "$t0" "$t1"
}

ks="" ts="" peak=0
one_round() {
  a=$(kxt_run)
  p=$(cat "$work/peak")
  [ "$p" -gt "$peak" ] && peak=$p
  b=$(tar_run)
  echo "round $1: kxt ${a} s (${p} KiB), tar -tvf ${b} s"
  ks="$ks $a" ts="$ts $b"
}
each_round one_round
ks=$(median "$ks") ts=$(median "$ts")

echo "archive: $members members, $(wc -c < "$work/tape/01.tar") bytes"
echo "medians of $rounds rounds:"
echo "kxt, the tape again: ${ks} s, peak ${peak} KiB"
echo "tar -tvf:            ${ts} s"
echo "ratio kxt / tar:     $(ratio "$ks" "$ts") (goal: at most 2.0)"

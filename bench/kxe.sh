#!/bin/sh
# Times KXE's selection over a 1,000,000-record database whose masks match
# nothing (the run reads every record and ends with "No files found !"),
# against cat of the same DTA file; both from a warm cache. Also a run over
# a database of one record: the start-up (control-file and SHELVER search,
# chooser), which the selection's own time leaves out. Aim: the selection
# no more than twice cat's time.
# Usage: kxe.sh BIN_DIR   (KXP_BENCH_DIR: where the files go; default: next
# to BIN_DIR. KXP_BENCH_ROUNDS, KXP_KXE_BENCH_N as in the other scripts.)
set -eu
. "$(dirname "$0")/lib.sh"
bench_start kxp-kxe-bench "$1" 3
n=${KXP_KXE_BENCH_N:-1000000}

mkdir "$work/db" "$work/one" "$work/run"
"$bin/kxt_bench" "$work/db" "$n"
"$bin/kxt_bench" "$work/one" 1
rm -f "$work/db/LINES.TXT" "$work/one/LINES.TXT"
: > "$work/run/SHELVER.EXE"
cat "$work/db/BENCH.DTA" > /dev/null

# One run over the database in $1; prints its time.
kxe_run() {
  t0=$(now)
  (cd "$work/run" && env -u SHLBASE -u TERM "$bin/kxe" NOMATCH.XYZ '=NONE' /BASE=BENCH \
    "/BASELOC=$1" /DRIVE=A < /dev/null > "$work/kxe.out" 2>&1) || true
  t1=$(now)
  grep -q "No files found !" "$work/kxe.out" || { cat "$work/kxe.out" >&2; exit 1; }
  secs "$t0" "$t1"
}

best_kxe="" best_one="" best_cat=""
one_round() {
  kxe_time=$(kxe_run "$work/db")
  one_time=$(kxe_run "$work/one")

  t0=$(now)
  cat "$work/db/BENCH.DTA" > /dev/null
  t1=$(now)
  cat_time=$(secs "$t0" "$t1")

  echo "round $1: kxe ${kxe_time} s, kxe on one record ${one_time} s, cat ${cat_time} s"
  best_kxe=$(least "$kxe_time" "$best_kxe")
  best_one=$(least "$one_time" "$best_one")
  best_cat=$(least "$cat_time" "$best_cat")
}
each_round one_round

echo "records:   $n ($(wc -c < "$work/db/BENCH.DTA") bytes), masks matching nothing"
echo "kxe:       ${best_kxe} s (best of $rounds)"
echo "start-up:  ${best_one} s (kxe on one record)"
echo "cat:       ${best_cat} s"
echo "$best_kxe $best_one $best_cat" | awk '{ if ($3 > 0)
  printf "ratio:     %.2f whole run, %.2f the selection alone (aim: at most 2)\n", $1 / $3, ($1 - $2) / $3 }'

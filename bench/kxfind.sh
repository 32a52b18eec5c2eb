#!/bin/sh
# Times kxfind over a 1,000,000-record catalog (bench/kxfind_bench.cc)
# against LC_ALL=C grep -c -F over the same DTA file, in one run and
# interleaved: a mask that matches 10 records (the literal LOSTFILE.DOC for
# both), and --copies-below 2 over the whole catalog against the same grep.
# Prints each round and the median of each.
# Usage: kxfind.sh BIN_DIR   (KXP_BENCH_DIR: where the files go; default:
# next to BIN_DIR. KXP_BENCH_ROUNDS: rounds, default 7.)
set -eu
. "$(dirname "$0")/lib.sh"
bench_start kxp-kxfind-bench "$1" 7

"$bin/kxfind_bench" "$work/BENCH" 1000000
size=$(wc -c < "$work/BENCH.DTA")
literal=LOSTFILE.DOC

# Both read the file from the page cache.
cat "$work/BENCH.DTA" > /dev/null
hits=$("$bin/kxfind" --csv "$work/BENCH" "$literal" | tail -n +2 | wc -l)
[ "$hits" -eq 10 ] || { echo "kxfind found $hits records, not 10" >&2; exit 1; }
lines=$(LC_ALL=C grep -c -F "$literal" "$work/BENCH.DTA" || true)
lone=$("$bin/kxfind" --copies-below 2 "$work/BENCH" | tail -n 1)

greps=""
masks=""
copies=""
one_round() {
  t0=$(now)
  LC_ALL=C grep -c -F "$literal" "$work/BENCH.DTA" > /dev/null || true
  t1=$(now)
  "$bin/kxfind" "$work/BENCH" "$literal" > /dev/null
  t2=$(now)
  "$bin/kxfind" --copies-below 2 "$work/BENCH" > /dev/null
  t3=$(now)
  g=$(secs "$t0" "$t1")
  m=$(secs "$t1" "$t2")
  c=$(secs "$t2" "$t3")
  echo "round $1: grep ${g} s, kxfind mask ${m} s, kxfind --copies-below 2 ${c} s"
  greps="$greps $g"
  masks="$masks $m"
  copies="$copies $c"
}
each_round one_round

g=$(median "$greps")
m=$(median "$masks")
c=$(median "$copies")
echo "records:               1000000 ($size bytes)"
echo "grep -c -F $literal: ${g} s (median of $rounds; $lines lines)"
echo "kxfind mask:           ${m} s (median of $rounds; $hits hits)"
echo "kxfind --copies-below: ${c} s (median of $rounds; $lone)"
echo "mask ratio:            $(ratio "$m" "$g") (goal: at most 1.5)"
echo "copies ratio:          $(ratio "$c" "$g") (goal: at most 3)"

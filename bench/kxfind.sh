#!/bin/sh
# Times kxfind over a 1,000,000-record catalog (bench/kxfind_bench.cc)
# against LC_ALL=C grep -c -F over the same DTA file, in one run and
# interleaved: a mask that matches 10 records (the literal LOSTFILE.DOC for
# both), and --copies-below 2 over the whole catalog against the same grep.
# Prints each round and the median of each.
# Usage: kxfind.sh BIN_DIR   (KXP_BENCH_DIR: where the files go; default:
# next to BIN_DIR. KXP_BENCH_ROUNDS: rounds, default 7.)
set -eu
bin=$(cd "$1" && pwd)
base=${KXP_BENCH_DIR:-$(dirname "$bin")}
rounds=${KXP_BENCH_ROUNDS:-7}
work=$(mktemp -d "$base/kxp-kxfind-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

now() { date +%s.%N; }
secs() { echo "$2 $1" | awk '{printf "%.3f", $1 - $2}'; }
median() { tr ' ' '\n' | sed '/^$/d' | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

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
i=0
while [ "$i" -lt "$rounds" ]; do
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
  echo "round $((i + 1)): grep ${g} s, kxfind mask ${m} s, kxfind --copies-below 2 ${c} s"
  greps="$greps $g"
  masks="$masks $m"
  copies="$copies $c"
  i=$((i + 1))
done

g=$(echo "$greps" | median)
m=$(echo "$masks" | median)
c=$(echo "$copies" | median)
echo "records:               1000000 ($size bytes)"
echo "grep -c -F $literal: ${g} s (median of $rounds; $lines lines)"
echo "kxfind mask:           ${m} s (median of $rounds; $hits hits)"
echo "kxfind --copies-below: ${c} s (median of $rounds; $lone)"
echo "$m $g" | awk '{printf "mask ratio:            %.2f (goal: at most 1.5)\n", $1 / $2}'
echo "$c $g" | awk '{printf "copies ratio:          %.2f (goal: at most 3)\n", $1 / $2}'

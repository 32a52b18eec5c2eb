#!/bin/sh
# Times one KXT run (/TAPENAME=, the sample tape of two volumes and six
# files) that adds a tape to a 1,000,000-record database, against the same
# work done with standard tools in the same run: cp of the DTA file,
# LC_ALL=C sort --parallel=1 -S <KXT's memory budget> of the same records as
# text lines, and a copy back followed by sync. Also against a bare cp.
# Usage: kxt.sh BIN_DIR   (KXP_BENCH_DIR: where the files go; default: next
# to BIN_DIR, on the build's disk rather than a RAM-backed /tmp.
# KXP_HEAP and KXP_EMS_PAGES apply as in the programs.)
set -eu
bin=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
base=${KXP_BENCH_DIR:-$(dirname "$bin")}
rounds=${KXP_BENCH_ROUNDS:-3}
n=${KXP_KXT_BENCH_N:-1000000}
work=$(mktemp -d "$base/kxp-kxt-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
heap=${KXP_HEAP:-8M}

now() { date +%s.%N; }
secs() { echo "$2 $1" | awk '{printf "%.3f", $1 - $2}'; }
least() { echo "$1 ${2:-$1}" | awk '{print ($1 < $2) ? $1 : $2}'; }

mkdir "$work/db" "$work/temp"
"$bin/kxt_bench" "$work" "$n"
# A control-file value holds at most 79 characters: the tape program goes
# by a short name in the database directory, where the work files go too.
ln -s "$bin/faketape" "$work/db/TAPE.EXE"
echo "TAPEPROGRAMPATH TAPE.EXE" > "$work/db/KXT.CTL"
export FAKETAPE_DIR="$src/tests/fixtures/tape/sample"

# One KXT run on a fresh copy of the database; prints its time.
kxt_run() {
  cp "$work/BENCH.DTA" "$work/db/BENCH.DTA"
  cp "$work/BENCH.SUM" "$work/db/BENCH.SUM"
  sync
  t0=$(now)
  (cd "$work/db" && "$bin/kxt" /BASE=BENCH /TAPENAME=BENCH_TAPE < /dev/null > "$work/kxt.out" 2>&1) ||
    { cat "$work/kxt.out" >&2; exit 1; }
  t1=$(now)
  "$bin/kxt_bench" --check "$work/db/BENCH.DTA" $((n + 8))
  secs "$t0" "$t1"
}

best_kxt="" best_pool="" best_tools="" best_cp=""
i=0
while [ "$i" -lt "$rounds" ]; do
  kxt_time=$(kxt_run)
  pool_time=$(KXP_EMS_PAGES=0 kxt_run)

  rm -f "$work/COPY.DTA" "$work/SORTED.TXT" "$work/BACK.TXT"
  sync
  t0=$(now)
  cp "$work/BENCH.DTA" "$work/COPY.DTA"
  LC_ALL=C sort --parallel=1 -S "$heap" -T "$work/temp" -o "$work/SORTED.TXT" "$work/LINES.TXT"
  cp "$work/SORTED.TXT" "$work/BACK.TXT"
  sync
  t1=$(now)
  tools_time=$(secs "$t0" "$t1")

  rm -f "$work/COPY.DTA"
  sync
  t0=$(now)
  cp "$work/BENCH.DTA" "$work/COPY.DTA"
  t1=$(now)
  cp_time=$(secs "$t0" "$t1")

  echo "round $((i + 1)): kxt ${kxt_time} s, kxt without paged store ${pool_time} s," \
    "cp+sort+cp+sync ${tools_time} s, cp ${cp_time} s"
  best_kxt=$(least "$kxt_time" "$best_kxt")
  best_pool=$(least "$pool_time" "$best_pool")
  best_tools=$(least "$tools_time" "$best_tools")
  best_cp=$(least "$cp_time" "$best_cp")
  i=$((i + 1))
done

echo "records:                 $n + 8 ($(wc -c < "$work/BENCH.DTA") bytes), memory budget $heap"
echo "kxt:                     ${best_kxt} s (best of $rounds)"
echo "kxt, KXP_EMS_PAGES=0:    ${best_pool} s"
echo "cp + sort + cp + sync:   ${best_tools} s"
echo "cp:                      ${best_cp} s"
echo "$best_kxt $best_tools $best_cp" |
  awk '{printf "ratio:                   %.2f (goal: at most 1.0); to a bare cp: %.1f\n", $1 / $2, $1 / $3}'
echo "$best_pool $best_tools" | awk '{printf "ratio without paged store: %.2f\n", $1 / $2}'

# The helpers of the benchmark scripts, sourced by each of them after
# `set -eu` (`. "$(dirname "$0")/lib.sh"`); not a benchmark itself.
#
#   bench_start NAME BIN_DIR [ROUNDS]
#       sets bin (BIN_DIR made absolute), base (KXP_BENCH_DIR, else next to
#       BIN_DIR: the build's disk rather than a RAM-backed /tmp), work (a new
#       directory in base named after NAME, removed when the script exits)
#       and rounds (KXP_BENCH_ROUNDS, else ROUNDS, else 7)
#   each_round FUNCTION
#       calls FUNCTION 1, FUNCTION 2, ... up to $rounds in this shell. One
#       round runs every contender once, so that all meet the same state of
#       the disk and the page cache; FUNCTION adds each contender's time to
#       its list ("$list $t") for median or least.
#   now            the time in seconds, to the nanosecond
#   secs T0 T1     T1 - T0 less the cost of taking a time (the fork of
#                  date, measured by bench_start: on runs of a few
#                  milliseconds it would pull every ratio towards 1), to
#                  the microsecond
#   median LIST    the median of the blank-separated times (of an even
#                  count, the lower middle one)
#   least T [BEST] the smaller of T and BEST (T when BEST is empty)
#   ratio A B      A / B to two decimals

bench_start() {
  bin=$(cd "$2" && pwd)
  base=${KXP_BENCH_DIR:-$(dirname "$bin")}
  rounds=${KXP_BENCH_ROUNDS:-${3:-7}}
  work=$(mktemp -d "$base/$1-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  clock_cost=0
  _costs=
  for _ in 1 2 3 4 5 6 7 8 9; do
    _t0=$(now)
    _t1=$(now)
    _costs="$_costs $(secs "$_t0" "$_t1")"
  done
  clock_cost=$(median "$_costs")
}

each_round() {
  round=1
  while [ "$round" -le "$rounds" ]; do
    "$1" "$round"
    round=$((round + 1))
  done
}

now() { date +%s.%N; }

secs() {
  echo "$2 $1 ${clock_cost:-0}" | awk '{d = $1 - $2 - $3; printf "%.6f", (d > 0) ? d : 0}'
}

median() { printf '%s\n' $1 | sort -n | awk '{v[NR] = $1} END {print v[int((NR + 1) / 2)]}'; }

least() { echo "$1 ${2:-$1}" | awk '{print ($1 < $2) ? $1 : $2}'; }

ratio() { echo "$1 $2" | awk '{printf "%.2f", $1 / $2}'; }

#!/bin/sh
# Runs every libFuzzer harness of a KXP_FUZZ build: `make fuzz`.
#   tests/fuzz/run.sh BIN_DIR [RUNS]
# RUNS (default FUZZ_RUNS, else 100000) executions each, or FUZZ_SECONDS
# seconds each when that is set. The harnesses run side by side (FUZZ_JOBS
# at a time, default 4). New inputs go to a scratch copy, never into the
# seed corpus; a crash leaves its input in BIN_DIR/../fuzz-artifacts/.
set -u
bin=$1
runs=${2:-${FUZZ_RUNS:-100000}}
jobs=${FUZZ_JOBS:-4}
src=$(cd "$(dirname "$0")" && pwd)
artifacts=$(cd "$bin/.." && pwd)/fuzz-artifacts
mkdir -p "$artifacts"
work=$(mktemp -d "${TMPDIR:-/tmp}/kxp-fuzz-run.XXXXXX") || exit 1
trap 'rm -rf "$work"' EXIT INT TERM
if [ -n "${FUZZ_SECONDS:-}" ]; then
  limit="-max_total_time=$FUZZ_SECONDS -runs=-1"
else
  limit="-runs=$runs"
fi

run_one() {
  name=$1
  mkdir -p "$work/$name"
  # shellcheck disable=SC2086
  "$bin/${name}_fuzzer" $limit -timeout=10 -rss_limit_mb=2048 -print_final_stats=1 \
    -artifact_prefix="$artifacts/$name-" "$work/$name" "$src/corpus/$name" \
    >"$work/$name.log" 2>&1
  echo $? >"$work/$name.rc"
}

names=""
for f in "$src"/*_fuzz.cc; do
  n=$(basename "$f" _fuzz.cc)
  names="$names $n"
done
running=0
for n in $names; do
  run_one "$n" &
  running=$((running + 1))
  if [ "$running" -ge "$jobs" ]; then
    wait
    running=0
  fi
done
wait

failed=0
total=0
for n in $names; do
  rc=$(cat "$work/$n.rc")
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$n.log" | tail -n 1)
  execs=${execs:-0}
  total=$((total + execs))
  if [ "$rc" = 0 ]; then
    printf '%-18s %12s executions  ok\n' "$n" "$execs"
  else
    printf '%-18s %12s executions  FAILED (exit %s)\n' "$n" "$execs" "$rc"
    tail -n 40 "$work/$n.log"
    failed=1
  fi
done
printf '%-18s %12s executions\n' total "$total"
exit $failed

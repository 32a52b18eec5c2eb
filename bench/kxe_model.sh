#!/bin/sh
# The randomized model of KXE (tests/kxe_model_test.cc) over many trials:
# random media with twins and long names, changed by hand after their
# catalogue, random answers, kills, Esc, wrong diskettes and failing
# cataloguers. Prints how many trials ran and how many failed; exits 1 when
# any did. Not a timing: the long form of the test ctest runs with a few
# dozen trials.
# Usage: kxe_model.sh BIN_DIR   (KXP_MODEL_TRIALS, default 300;
# KXP_MODEL_SEED, default 31; KXP_MODEL_TRIAL=N runs trial N alone)
set -eu
bin=$(cd "$1" && pwd)
tests="$(dirname "$bin")/tests/program_tests"
[ -x "$tests" ] || { echo "kxe_model.sh: no $tests (build the tests first)" >&2; exit 1; }
log=$(mktemp)
trap 'rm -f "$log"' EXIT
status=0
KXP_MODEL_ALL=1 KXP_MODEL_TRIALS=${KXP_MODEL_TRIALS:-300} \
  "$tests" --gtest_filter='KxeModel.*' >"$log" 2>&1 || status=$?
grep '^KXE model:' "$log" || tail -n 20 "$log"
if [ "$status" -ne 0 ]; then
  echo "first failure (the whole log: rerun with KXP_MODEL_TRIAL=N):"
  grep -m 1 -A 3 'Failure' "$log" || true
fi
exit "$status"

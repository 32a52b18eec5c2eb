#!/bin/sh
# `make demo` builds only what the demo runs before it shows anything: the
# Makefile's recipe builds the target demo-programs, whose inputs are the
# programs the demo script runs and no test, benchmark or fuzz harness
# (`make test` still builds everything).
# Usage: demo_build_test.sh BUILD_DIR SOURCE_DIR
set -eu
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
fail() { echo "FAIL: $*" >&2; exit 1; }

recipe=$(cd "$src" && make -n demo BUILD="$build")
echo "$recipe" | grep -q -- '--build .* --target demo-programs' || fail "make demo: $recipe"
if echo "$recipe" | grep -- 'cmake --build' | grep -qv -- '--target demo-programs'; then
  fail "make demo builds more than the demo's programs: $recipe"
fi

if [ ! -f "$build/build.ninja" ] || ! command -v ninja > /dev/null; then
  echo "demo build test: not a Ninja build, the inputs not checked"
  exit 0
fi
inputs=$(ninja -C "$build" -t inputs demo-programs)
if echo "$inputs" | grep -E '_test\.cc|/bench/|/fuzz/|gtest' > /dev/null; then
  fail "demo-programs needs: $(echo "$inputs" | grep -E '_test\.cc|/bench/|/fuzz/|gtest' | head -3)"
fi
# Every program the demo runs, and kxp-tape, which KXT finds as TAPE.EXE.
for prog in $(grep -o '\$bin/[a-z-]*' "$src/scripts/demo.sh" | sed 's|\$bin/||' | sort -u) kxp-tape; do
  main=$(echo "$prog" | tr - _)_main.cc
  echo "$inputs" | grep -q "/$main\$" || fail "demo-programs does not build $prog"
done
echo "demo build test: ok"

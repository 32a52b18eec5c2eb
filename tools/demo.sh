#!/bin/sh
# The demo: UPGRADE converts a bundled 2.01 sample database in a scratch
# directory; kxlist shows it before and after.
set -eu
bin=$(cd "$1" && pwd)
src=$(cd "$(dirname "$0")/.." && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kxp-demo-XXXXXX")
trap 'rm -rf "$work"' EXIT
cp "$src/tests/fixtures/sample201.dta" "$work/SAMPLE.DTA"
cd "$work"
echo "== A database in record format 2.01 (short descriptions):"
"$bin/kxlist" SAMPLE.DTA
echo
echo "== upgrade SAMPLE"
"$bin/upgrade" SAMPLE
echo "(exit code $?)"
echo
echo "== The same database in record format 2.10 (descriptions of 43 characters):"
"$bin/kxlist" SAMPLE.DTA

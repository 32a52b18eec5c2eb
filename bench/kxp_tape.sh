#!/bin/sh
# Times kxp-tape listing the contents of a SIMH tape image of one GNU tar
# archive of 20,000 files of 10,000 bytes (some 210 MB, tar's records of
# 10240 bytes), against `tar -tvf` of that archive as a plain file; and
# kxp-tape on the same archive as a directory image, for comparison; and
# kxp-tape's volume list of the SIMH image (its size counted from the
# record lengths), for information. All
# from a warm cache, the contenders interleaved; medians of
# KXP_BENCH_ROUNDS rounds (default 7). Goal: the SIMH image at most 1.1
# times tar.
# Usage: kxp_tape.sh BIN_DIR   (KXP_BENCH_DIR: where the files go; default:
# next to BIN_DIR. KXP_TAPE_BENCH_FILES: the number of files.)
set -eu
. "$(dirname "$0")/lib.sh"
bench_start kxp-tape-bench "$1" 7
files=${KXP_TAPE_BENCH_FILES:-20000}

mkdir "$work/files" "$work/dir"
# The files in one go: split cuts one stream into pieces of 10,000 bytes.
head -c $((files * 10000)) /dev/urandom | (cd "$work/files" && split -b 10000 -a 5 - f)
(cd "$work" && tar -cf dir/1.tar files)
rm -rf "$work/files"
"$bin/simh_bench" "$work/dir/1.tar" "$work/tape.tap"
cat "$work/dir/1.tar" "$work/tape.tap" > /dev/null

# One run of "$@" with its output to $out; prints its time.
timed() {
  t0=$(now)
  "$@" > "$work/out" 2> "$work/err" || { cat "$work/err" >&2; exit 1; }
  t1=$(now)
  secs "$t0" "$t1"
}
check() {
  lines=$(grep -c "$1" "$work/out" || true)
  [ "$lines" -ge "$files" ] || { echo "only $lines lines of $1" >&2; head "$work/out" >&2; exit 1; }
}

simh="" tars="" dirs="" lists=""
one_round() {
  a=$(timed "$bin/kxp-tape" -t "$work/tape.tap" -v 1)
  grep -q Error "$work/out" && { grep Error "$work/out" >&2; exit 1; }
  check " AM \| PM "
  b=$(timed tar -tvf "$work/dir/1.tar")
  check files/f
  c=$(timed "$bin/kxp-tape" -t "$work/dir" -v 1)
  check " AM \| PM "
  d=$(timed "$bin/kxp-tape" -t "$work/tape.tap")
  grep -q "Volume #  1" "$work/out" || { cat "$work/out" >&2; exit 1; }
  echo "round $1: kxp-tape SIMH ${a} s, tar -tvf ${b} s, kxp-tape directory ${c} s, SIMH volume list ${d} s"
  simh="$simh $a" tars="$tars $b" dirs="$dirs $c" lists="$lists $d"
}
each_round one_round
simh=$(median "$simh") tars=$(median "$tars") dirs=$(median "$dirs") lists=$(median "$lists")

echo "archive: $files files, $(wc -c < "$work/dir/1.tar") bytes; SIMH image $(wc -c < "$work/tape.tap") bytes"
echo "medians of $rounds rounds:"
echo "kxp-tape, SIMH image:      ${simh} s"
echo "tar -tvf:                  ${tars} s"
echo "kxp-tape, directory image: ${dirs} s"
echo "kxp-tape, SIMH volume list: ${lists} s"
echo "ratio SIMH / tar:          $(ratio "$simh" "$tars") (goal: at most 1.1)"
echo "ratio directory / tar:     $(ratio "$dirs" "$tars")"

#!/bin/sh
# Times the content hashes against the standard tools, the contenders
# interleaved in each round from a warm cache; medians of KXP_BENCH_ROUNDS
# rounds (default 5):
#   kxp-tape listing a 200 MB tar image (a directory image of one tape
#   file of 2,000 files of 100,000 bytes) with its full listing, hashes in
#   it, against the same without hashes (KXP_TAPE_HASHES=off; goal: at most
#   1.15 times) and against `sha256sum` of the image (goal: at most 1.3
#   times);
#   kxverify of that tape, catalogued by KXT, against
#   `tar -xOf IMAGE | sha256sum` (goal: at most 1.0 times);
#   `kxp-shelver /HASH` of a directory of 20,000 files of 4,000 bytes
#   against `find -type f -exec sha256sum {} +` (goal: at most 1.2 times).
# Usage: hash.sh BIN_DIR   (KXP_BENCH_DIR: where the files go; default:
# next to BIN_DIR.)
set -eu
. "$(dirname "$0")/lib.sh"
bench_start hash-bench "$1" 5

mkdir "$work/files" "$work/img" "$work/t" "$work/db" "$work/disk"
head -c 200000000 /dev/urandom | (cd "$work/files" && split -b 100000 -a 4 - f)
(cd "$work" && tar -cf img/1.tar files)
rm -rf "$work/files"
echo DISK01 > "$work/disk/.volume-label"
head -c 80000000 /dev/urandom | (cd "$work/disk" && split -b 4000 -a 5 - d)

# KXT catalogues the tape through kxp-tape, for kxverify.
ln -s "$bin/kxp-tape" "$work/kt"
printf 'TAPEPROGRAMPATH %s/kt\nKXPTEMPDIRECTORY %s/t\n' "$work" "$work" > "$work/db/KXT.CTL"
: > "$work/db/TAPES.DTA"
: > "$work/db/TAPES.SUM"
(cd "$work/db" && env -u TERM TAPE="$work/img" "$bin/kxt" /BASE=TAPES /TAPENAME=T1 > /dev/null)
cat "$work/img/1.tar" > /dev/null

timed() {
  t0=$(now)
  "$@" > "$work/out" 2> "$work/err" || { cat "$work/err" "$work/out" >&2; exit 1; }
  t1=$(now)
  secs "$t0" "$t1"
}

hashed="" plain="" sums="" verify="" tarsum="" shelve="" finds=""
one_round() {
  a=$(KXP_FULL_LISTING="$work/listing" timed "$bin/kxp-tape" -t "$work/img" -v 1)
  [ "$(cut -c1-64 "$work/listing" | grep -c '^[0-9a-f]\{64\}$')" -eq 2000 ] || {
    echo "no hashes in the listing" >&2; exit 1; }
  b=$(KXP_FULL_LISTING="$work/listing" KXP_TAPE_HASHES=off timed "$bin/kxp-tape" -t "$work/img" -v 1)
  c=$(timed sha256sum "$work/img/1.tar")
  d=$(TAPE="$work/img" timed "$bin/kxverify" "$work/db/TAPES" T1)
  grep -q "2000 ok" "$work/out" || { tail -1 "$work/out" >&2; exit 1; }
  e=$(timed sh -c "tar -xOf '$work/img/1.tar' | sha256sum")
  rm -f "$work/db/ARCHIVE.DTA" "$work/db/ARCHIVE.SUM" "$work/db/ARCHIVE.KXI"
  f=$(KXP_DRIVE_A="$work/disk" SHLBASE="$work/db" timed "$bin/kxp-shelver" /CATALOG /HASH /A: /FARCHIVE)
  g=$(timed find "$work/disk" -type f -exec sha256sum {} +)
  echo "round $1: kxp-tape hashes ${a} s, without ${b} s, sha256sum ${c} s;" \
    "kxverify ${d} s, tar -xOf | sha256sum ${e} s; kxp-shelver /HASH ${f} s, find | sha256sum ${g} s"
  hashed="$hashed $a" plain="$plain $b" sums="$sums $c" verify="$verify $d" tarsum="$tarsum $e"
  shelve="$shelve $f" finds="$finds $g"
}
each_round one_round
hashed=$(median "$hashed") plain=$(median "$plain") sums=$(median "$sums")
verify=$(median "$verify") tarsum=$(median "$tarsum") shelve=$(median "$shelve") finds=$(median "$finds")

echo "medians of $rounds rounds:"
echo "kxp-tape listing with hashes:    ${hashed} s"
echo "kxp-tape listing without hashes: ${plain} s   (with/without: $(ratio "$hashed" "$plain"), goal <= 1.15)"
echo "sha256sum of the image:          ${sums} s   (kxp-tape/sha256sum: $(ratio "$hashed" "$sums"), goal <= 1.3)"
echo "kxverify of the tape:            ${verify} s"
echo "tar -xOf | sha256sum:            ${tarsum} s   (kxverify/tar: $(ratio "$verify" "$tarsum"), goal <= 1.0)"
echo "kxp-shelver /HASH, 20,000 files: ${shelve} s"
echo "find -exec sha256sum {} +:       ${finds} s   (kxp-shelver/find: $(ratio "$shelve" "$finds"), goal <= 1.2)"

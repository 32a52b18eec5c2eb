#!/bin/sh
# Times kxrestore against the standard tools, from a warm cache, the
# contenders interleaved; medians of KXP_BENCH_ROUNDS rounds (default 7),
# printed side by side:
#  - the last member of a 200 MB GNU tar tape image (200 files of 1 MiB in
#    one tape file), catalogued by KXT with kxp-tape, against
#    `tar -xf IMAGE MEMBER` (goal: at most 1.1 times tar);
#  - the same member from a SIMH image of that tape (goal: at most 1.2
#    times tar on the plain image);
#  - one 16 MiB file of a 64 MiB FAT image (mkfs.fat, mcopy), catalogued by
#    kxp-shelver, against `mcopy -i` (goal: at most 1.0 times mcopy).
# kxrestore syncs each file to disk before it renames it into place; tar
# and mcopy do not. So each tool is also timed followed by `sync FILE`
# (coreutils: an fsync of the file), the same safety at the cost of one
# more process start.
# Usage: kxrestore.sh BIN_DIR   (KXP_BENCH_DIR: where the files go; default:
# next to BIN_DIR.)
set -eu
. "$(dirname "$0")/lib.sh"
bench_start kxrestore-bench "$1"
export TZ=UTC MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null

mkdir "$work/files" "$work/dir" "$work/db" "$work/t" "$work/simh"
head -c $((200 << 20)) /dev/urandom | (cd "$work/files" && split -b 1048576 -a 3 - f)
last=$(ls "$work/files" | tail -n 1)
(cd "$work" && tar -cf dir/1.tar files)
rm -rf "$work/files"
"$bin/simh_bench" "$work/dir/1.tar" "$work/simh/tape.tap"

# The catalogs: KXT through kxp-tape for both tapes, kxp-shelver for the image.
ln -s "$bin/kxp-tape" "$work/kt"
printf 'TAPEPROGRAMPATH %s/kt\nKXPTEMPDIRECTORY %s/t\n' "$work" "$work" > "$work/db/KXT.CTL"
: > "$work/db/TAPES.DTA"; : > "$work/db/TAPES.SUM"
: > "$work/db/SIMH.DTA"; : > "$work/db/SIMH.SUM"
(cd "$work/db" && TAPE="$work/dir" "$bin/kxt" /BASE=TAPES /TAPENAME=T1 > /dev/null 2>&1 &&
  TAPE="$work/simh/tape.tap" "$bin/kxt" /BASE=SIMH /TAPENAME=T2 > /dev/null 2>&1)
mkfs.fat -C -n FLOPPY64 "$work/fat.img" 65536 > /dev/null
head -c $((16 << 20)) /dev/urandom > "$work/big.bin"
head -c $((30 << 20)) /dev/urandom > "$work/other.bin"
mcopy -m -i "$work/fat.img" "$work/other.bin" ::/other.bin
mcopy -m -i "$work/fat.img" "$work/big.bin" ::/big.bin
rm "$work/big.bin" "$work/other.bin"
KXP_DRIVE_A="$work/fat.img" SHLBASE="$work/db" "$bin/kxp-shelver" /CATALOG /A: /FARCHIVE > /dev/null
cat "$work/dir/1.tar" "$work/simh/tape.tap" "$work/fat.img" > /dev/null

timed() {
  rm -rf "$work/out"
  mkdir "$work/out"
  t0=$(now)
  "$@" > "$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
  t1=$(now)
  secs "$t0" "$t1"
}
sized() {
  [ "$(stat -c %s "$work/out/$1")" = "$2" ] || { echo "$1: wrong size" >&2; cat "$work/log" >&2; exit 1; }
}

kt="" tt="" ts="" ks="" kf="" mf="" ms=""
i=0
while [ "$i" -lt "$rounds" ]; do
  a=$(timed "$bin/kxrestore" --to "$work/out" --tape "$work/dir" "$work/db/TAPES" --path "files/$last")
  sized "files/$last" 1048576
  b=$(timed tar -xf "$work/dir/1.tar" -C "$work/out" "files/$last")
  sized "files/$last" 1048576
  b2=$(timed sh -c 'tar -xf "$1" -C "$2" "$3" && sync "$2/$3"' sh "$work/dir/1.tar" "$work/out" "files/$last")
  sized "files/$last" 1048576
  c=$(timed "$bin/kxrestore" --to "$work/out" --tape "$work/simh/tape.tap" "$work/db/SIMH" --path "files/$last")
  sized "files/$last" 1048576
  d=$(timed env KXP_DRIVE_A="$work/fat.img" "$bin/kxrestore" --to "$work/out" "$work/db/ARCHIVE" big.bin)
  sized big.bin $((16 << 20))
  e=$(timed mcopy -n -i "$work/fat.img" ::/big.bin "$work/out/big.bin")
  sized big.bin $((16 << 20))
  e2=$(timed sh -c 'mcopy -n -i "$1" ::/big.bin "$2" && sync "$2"' sh "$work/fat.img" "$work/out/big.bin")
  sized big.bin $((16 << 20))
  echo "round $((i + 1)): kxrestore tape ${a} s, tar -xf ${b} s (+sync ${b2} s), kxrestore SIMH ${c} s, kxrestore FAT ${d} s, mcopy -i ${e} s (+sync ${e2} s)"
  kt="$kt $a" tt="$tt $b" ts="$ts $b2" ks="$ks $c" kf="$kf $d" mf="$mf $e" ms="$ms $e2"
  i=$((i + 1))
done
kt=$(median "$kt") tt=$(median "$tt") ts=$(median "$ts") ks=$(median "$ks") kf=$(median "$kf")
mf=$(median "$mf") ms=$(median "$ms")
echo "last member of a 200 MB tape image: kxrestore ${kt} s  tar -xf ${tt} s  ratio $(ratio "$kt" "$tt") (goal <= 1.1); tar + sync ${ts} s  ratio $(ratio "$kt" "$ts")"
echo "the same from a SIMH image:         kxrestore ${ks} s  tar -xf ${tt} s  ratio $(ratio "$ks" "$tt") (goal <= 1.2); tar + sync ${ts} s  ratio $(ratio "$ks" "$ts")"
echo "16 MiB file of a 64 MiB FAT image:  kxrestore ${kf} s  mcopy -i ${mf} s  ratio $(ratio "$kf" "$mf") (goal <= 1.0); mcopy + sync ${ms} s  ratio $(ratio "$kf" "$ms")"

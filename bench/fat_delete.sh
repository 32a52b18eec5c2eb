#!/bin/sh
# Times the deletion of 100 files from a 64 MiB FAT image (mkfs.fat, 200
# files of 16 KiB copied in with mcopy) as KXE's diskette pass does it
# (bin/fat_delete_bench: one listing, then one journalled write in place for
# all the files, media/fat_diskette.h RemoveAllFromFatImage) against `mdel -i IMAGE` of the same files in
# one call (goal: at most 2 times mdel). A fresh copy of the image for every
# run, from a warm cache, the contenders interleaved; medians of
# KXP_BENCH_ROUNDS rounds (default 7).
# Usage: fat_delete.sh BIN_DIR   (KXP_BENCH_DIR: where the files go; default:
# next to BIN_DIR.)
set -eu
. "$(dirname "$0")/lib.sh"
bench_start fat-delete-bench "$1"
export TZ=UTC MTOOLS_SKIP_CHECK=1 MTOOLSRC=/dev/null

mkfs.fat -C -n FLOPPY64 "$work/pristine.img" 65536 > /dev/null
mkdir "$work/files"
i=0
while [ $i -lt 200 ]; do
  head -c 16384 /dev/urandom > "$work/files/F$(printf %03d $i).BAK"
  i=$((i + 1))
done
mcopy -m -i "$work/pristine.img" "$work"/files/* ::/
rm -rf "$work/files"
names=""
mnames=""
i=0
while [ $i -lt 200 ]; do
  names="$names F$(printf %03d $i).BAK"
  mnames="$mnames ::/F$(printf %03d $i).BAK"
  i=$((i + 2))
done

timed() {
  cp "$work/pristine.img" "$work/disk.img"
  cat "$work/disk.img" > /dev/null
  t0=$(now)
  "$@" > "$work/log" 2>&1 || { cat "$work/log" >&2; exit 1; }
  t1=$(now)
  left=$(mdir -b -i "$work/disk.img" ::/ | wc -l)
  [ "$left" = 100 ] || { echo "$left files left" >&2; exit 1; }
  fsck.fat -n "$work/disk.img" > /dev/null || { echo "fsck.fat complains" >&2; exit 1; }
  secs "$t0" "$t1"
}

ours=""
theirs=""
one_round() {
  # shellcheck disable=SC2086
  ours="$ours $(timed "$bin/fat_delete_bench" "$work/disk.img" $names)"
  # shellcheck disable=SC2086
  theirs="$theirs $(timed mdel -i "$work/disk.img" $mnames)"
}
each_round one_round
o=$(median "$ours")
t=$(median "$theirs")
echo "delete 100 of 200 files from a 64 MiB FAT image: fat_delete_bench $o s, mdel -i $t s ($(ratio "$o" "$t") x; goal <= 2)"

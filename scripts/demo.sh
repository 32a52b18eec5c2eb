#!/bin/sh
# The demo: UPGRADE converts a bundled 2.01 sample database in a scratch
# directory; kxlist shows it before and after. Then KXT catalogues the
# bundled sample tape into a fresh database, and kxfind tells which tape
# holds one of its files; then KXT catalogues a tape image made with GNU
# tar on the spot, through kxp-tape, kxrestore gets a file of it back, and
# KXE deletes a file from a diskette that kxp-shelver catalogues before and
# after.
#
# Usage: demo.sh BIN_DIR. Each step is a function below, called from main;
# a program that fails ends the demo with exit code 1. The scratch directory
# lies in $TMPDIR, whatever its length or the blanks in it: the programs are
# given names relative to it (a control-file value is one word of at most
# 79 characters, a temp directory at most 67).
set -eu

# Runs a program of the demo ("shown": and shows its exit code). An exit
# code other than 0 ends the demo.
run_program() {
  how=$1
  shift
  rc=0
  "$@" || rc=$?
  if [ "$how" = shown ]; then echo "(exit code $rc)"; fi
  if [ "$rc" -ne 0 ]; then
    echo "demo: $(basename "$1") failed (exit code $rc)" >&2
    exit 1
  fi
}
run() { run_program quiet "$@"; }
run_shown() { run_program shown "$@"; }

step_upgrade() {
  mkdir "$work/upgrade"
  cd "$work/upgrade"
  cp "$src/tests/fixtures/sample201.dta" SAMPLE.DTA
  echo "== A database in record format 2.01 (short descriptions):"
  run "$bin/kxlist" SAMPLE.DTA
  echo
  echo "== upgrade SAMPLE"
  run_shown "$bin/upgrade" SAMPLE
  echo
  echo "== The same database in record format 2.10 (descriptions of 43 characters):"
  run "$bin/kxlist" SAMPLE.DTA
}

# KXT catalogues the bundled sample tape (two volumes of three files) into a
# fresh database, without questions: /TAPENAME= and /TAPECOMM= name the tape,
# and the control file points TAPEPROGRAMPATH at the sample tape program.
step_kxt() {
  echo
  echo "== kxt /BASE=TAPES /TAPENAME=WEEKLY_1 /TAPECOMM=FIRST_BACKUP"
  mkdir "$work/tapes" "$work/tapes/temp"
  cd "$work/tapes"
  ln -s "$bin/faketape" faketape
  : > TAPES.DTA
  : > TAPES.SUM
  cat > KXT.CTL <<CTL
; the sample tape program and a directory for the work files, beside the database
TAPEPROGRAMPATH faketape
KXPTEMPDIRECTORY temp
KXPSWAPDIRECTORY temp
CTL
  FAKETAPE_DIR="$src/tests/fixtures/tape/sample"
  export FAKETAPE_DIR
  run_shown "$bin/kxt" /BASE=TAPES /TAPENAME=WEEKLY_1 /TAPECOMM=FIRST_BACKUP < /dev/null
  echo
  echo "== The new catalog: the tape's files and volumes, and its summary record:"
  run "$bin/kxlist" TAPES.DTA
  run "$bin/kxlist" --sum TAPES
}

# kxfind answers where a file is: the medium that holds it, with its comment
# and catalog date, and the file's directory, tape volume, size and date.
step_kxfind() {
  cd "$work/tapes"
  echo
  echo "== kxfind TAPES LETTER.DOC   (which tape holds LETTER.DOC?)"
  run "$bin/kxfind" TAPES LETTER.DOC
}

# KXT catalogues a tape made on the spot with GNU tar: a tape image (a
# directory whose files are the tape files) of two labelled volumes, read
# through kxp-tape, which KXT finds as TAPE.EXE beside itself: no control
# file.
step_tape() {
  echo
  echo "== A tape image made with GNU tar: two labelled volumes"
  mkdir "$work/real"
  cd "$work/real"
  mkdir -p files/docs/1993 files/src tape
  printf 'Minutes of the June meeting\n' > files/docs/minutes.txt
  printf 'Budget figures\n' > files/docs/1993/budget.xls
  printf 'int main(void) { return 0; }\n' > files/src/main.c
  printf 'all:\n\tcc -o hello main.c\n' > files/src/Makefile
  printf 'Notes on the release, with a long name\n' > files/src/release-notes.markdown
  run tar -cf tape/01.tar -V "Documents, full backup" -C files docs
  run tar -cf tape/02.tar -V "Sources, weekly" -C files src
  ls tape
  : > TAPES.DTA
  : > TAPES.SUM
  TAPE=tape
  export TAPE
  echo
  echo "== TAPE=tape kxt /BASE=TAPES /TAPENAME=REAL_1 /TAPECOMM=MADE_WITH_TAR"
  run_shown "$bin/kxt" /BASE=TAPES /TAPENAME=REAL_1 /TAPECOMM=MADE_WITH_TAR < /dev/null
  echo
  echo "== The catalog of the tape made with tar:"
  run "$bin/kxlist" TAPES.DTA
  run "$bin/kxlist" --sum TAPES
  echo
  echo "== kxfind by the names the archive holds (TAPES.KXI keeps them beside the catalog):"
  echo "== kxfind TAPES release-notes.markdown; kxfind TAPES --path '*docs/1993/*'"
  run "$bin/kxfind" TAPES release-notes.markdown
  run "$bin/kxfind" TAPES --path '*docs/1993/*'
  echo
  echo "== kxrestore gets it back from the tape, under its full path (find, then restore):"
  echo "== kxrestore --to restored TAPES release-notes.markdown"
  run "$bin/kxrestore" --to restored TAPES release-notes.markdown
  cmp files/src/release-notes.markdown restored/src/release-notes.markdown
  echo "restored/src/release-notes.markdown is the file that was put on the tape"
  echo
  echo "== To do the same with your own tape (each tape file one tar archive):"
  echo "     touch TAPES.DTA TAPES.SUM            # an empty catalog named TAPES"
  echo "     TAPE=/dev/nst0 kxt /BASE=TAPES       # or TAPE=a-directory-of-archives"
  echo "     kxlist TAPES"
}

# KXE deletes a chosen file from a diskette: a directory with a
# ".volume-label" stands for it as drive A. kxp-shelver catalogues it first,
# and again after the deletion, when KXE runs it as SHELVER.EXE from beside
# itself. The catalog lies in the current directory (SHLBASE=.).
step_diskette() {
  echo
  echo "== A diskette: a directory with a .volume-label, as drive A"
  mkdir -p "$work/disk/floppy"
  cd "$work/disk"
  echo "BACKUP01" > floppy/.volume-label
  printf 'Dear Sir,\n' > floppy/LETTER.DOC
  printf 'an old copy\n' > floppy/LETTER.BAK
  printf 'Things to do\n' > floppy/NOTES.TXT
  KXP_DRIVE_A="$work/disk/floppy"
  SHLBASE=.
  export KXP_DRIVE_A SHLBASE
  echo "== kxp-shelver /CATALOG /A: /FDISKS"
  run "$bin/kxp-shelver" /CATALOG /A: /FDISKS
  run "$bin/kxlist" DISKS.DTA
  echo
  echo "== kxe *.BAK /BASE=DISKS /DRIVE=A   (answers: Y for LETTER.BAK, Enter at the mount prompt)"
  run_shown "$bin/kxe" '*.BAK' /BASE=DISKS /DRIVE=A <<'KEYS'
Y

KEYS
  echo
  echo "== The diskette and its catalog afterwards:"
  ls floppy
  run "$bin/kxlist" DISKS.DTA
  echo
  echo "== To do the same with your own diskette (mounted at /media/floppy):"
  echo "     export KXP_DRIVE_A=/media/floppy SHLBASE=\$HOME/catalogs"
  echo "     kxp-shelver /CATALOG /A: /FDISKS     # catalogue it into DISKS"
  echo "     kxe '*.BAK' /BASE=DISKS /DRIVE=A     # choose files to delete"
}

main() {
  bin=$(cd "$1" && pwd)
  src=$(cd "$(dirname "$0")/.." && pwd)
  work=$(mktemp -d "${TMPDIR:-/tmp}/kxp-demo-XXXXXX")
  trap 'rm -rf "$work"' EXIT
  step_upgrade
  step_kxt
  step_kxfind
  step_tape
  step_diskette
}

main "$@"

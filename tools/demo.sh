#!/bin/sh
# The demo: UPGRADE converts a bundled 2.01 sample database in a scratch
# directory; kxlist shows it before and after. Then KXT catalogues the
# bundled sample tape into a fresh database.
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

# KXT catalogues the bundled sample tape (two volumes of three files) into a
# fresh database, without questions: /TAPENAME= and /TAPECOMM= name the tape,
# and the control file points TAPEPROGRAMPATH at the sample tape program.
echo
echo "== kxt /BASE=TAPES /TAPENAME=WEEKLY_1 /TAPECOMM=FIRST_BACKUP"
mkdir "$work/tapes" "$work/tapes/temp"
cd "$work/tapes"
# A control-file value is one word of at most 79 characters: a short link.
ln -s "$bin/faketape" "$work/faketape"
: > TAPES.DTA
: > TAPES.SUM
cat > KXT.CTL <<CTL
; the sample tape program and a directory for the work files
TAPEPROGRAMPATH $work/faketape
KXPTEMPDIRECTORY $work/tapes/temp
KXPSWAPDIRECTORY $work/tapes/temp
CTL
rc=0
FAKETAPE_DIR="$src/tests/fixtures/tape/sample" "$bin/kxt" /BASE=TAPES /TAPENAME=WEEKLY_1 /TAPECOMM=FIRST_BACKUP \
  < /dev/null || rc=$?
echo "(exit code $rc)"
echo
echo "== The new catalog: the tape's files and volumes, and its summary record:"
"$bin/kxlist" TAPES.DTA
"$bin/kxlist" --sum TAPES

# kxfind answers where a file is: the medium that holds it, with its comment
# and catalog date, and the file's directory, tape volume, size and date.
echo
echo "== kxfind TAPES LETTER.DOC   (which tape holds LETTER.DOC?)"
"$bin/kxfind" TAPES LETTER.DOC

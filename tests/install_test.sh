#!/bin/sh
# Installs a build into a scratch root (DESTDIR) and checks what a user
# gets there: every program reachable from PREFIX/bin, its help, the control
# file found beside the installed programs, the man pages rendered without a
# warning, the docs; then the Debian package's contents.
# The programs, their second names and which are completed come from the
# build's program table (PROGRAMS_FILE, programs.txt: a name per line, then
# "alias=NAME" and "completion" when it has them).
# BUILD_DIR is a tree of the shipped configuration (cmake/release.cmake,
# as `make install` and `make deb` build it); FIXTURE_BIN holds the sample
# tape program (faketape), which no shipped tree has.
# Usage: install_test.sh BUILD_DIR SOURCE_DIR PROGRAMS_FILE FIXTURE_BIN
set -eu
build=$(cd "$1" && pwd)
src=$(cd "$2" && pwd)
table=$(cd "$(dirname "$3")" && pwd)/$(basename "$3")
fixtures=$(cd "$4" && pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/kxp-install-XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$build/CMakeCache.txt" &&
  grep -q '^KXP_FAULT_SEAM:BOOL=OFF$' "$build/CMakeCache.txt" ||
  fail "$build is not of the shipped configuration (cmake/release.cmake)"

root=$work/root
prefix=/opt/kxp
sh "$src/scripts/install.sh" install "$build" "$prefix" "$root" > "$work/install.log"
p=$root$prefix

[ -s "$table" ] || fail "no program table $table"
programs=$(cut -d' ' -f1 "$table" | paste -sd' ')
completed=$(grep ' completion' "$table" | cut -d' ' -f1 | paste -sd' ')
for prog in $programs; do
  [ -x "$build/bin/$prog" ] || fail "$prog not built in $build/bin"
  [ -x "$p/lib/kxp/$prog" ] || fail "$prog not installed in lib/kxp"
  [ -L "$p/bin/$prog" ] || fail "$prog has no link in bin"
  [ "$(readlink -f "$p/bin/$prog")" = "$(readlink -f "$p/lib/kxp/$prog")" ] || fail "bin/$prog points elsewhere"
  [ -f "$p/share/man/man1/$prog.1.gz" ] || fail "no man page for $prog"
done
for page in man5/kxp.ctl.5.gz man5/kxp-catalog.5.gz; do
  [ -f "$p/share/man/$page" ] || fail "no $page"
done
[ -f "$p/share/doc/kxp/README.md" ] || fail "no README in share/doc/kxp"
[ -f "$p/share/doc/kxp/FORMAT.md" ] || fail "no FORMAT.md in share/doc/kxp"
[ -f "$p/share/doc/kxp/copyright" ] || fail "no copyright in share/doc/kxp"
gzip -dc "$p/share/doc/kxp/changelog.gz" | head -1 | grep -q '^kxp (' || fail "no changelog.gz in share/doc/kxp"
# The second names KXT's and KXE's searches look for, beside them.
for pair in $(sed -n 's/^\([^ ]*\) .*alias=\([^ ]*\).*/\2:\1/p' "$table"); do
  alias=${pair%%:*} prog=${pair#*:}
  [ "$(readlink -f "$p/lib/kxp/$alias")" = "$(readlink -f "$p/lib/kxp/$prog")" ] || fail "$alias beside the programs"
done
grep -q '^kxp-tape .*alias=TAPE.EXE' "$table" || fail "kxp-tape is not TAPE.EXE"
grep -q '^kxp-shelver .*alias=SHELVER.EXE' "$table" || fail "kxp-shelver is not SHELVER.EXE"

# Each program's help or usage, run through its link in bin, not from the
# build tree. KXT and KXE show their usage for "?", UPGRADE with no argument.
cd "$work"
for prog in $programs; do
  rc=0
  case $prog in
    kxt|kxe) "$p/bin/$prog" '?' < /dev/null > "$work/out" 2>&1 || rc=$? ;;
    upgrade) "$p/bin/$prog" < /dev/null > "$work/out" 2>&1 || rc=$? ;;
    *) "$p/bin/$prog" --help < /dev/null > "$work/out" 2>&1 || rc=$? ;;
  esac
  case $prog in
    kxt) grep -q 'Format : KXT' "$work/out" && [ $rc = 0 ] || fail "kxt ? (exit $rc)" ;;
    kxe) grep -q 'Format : KXE' "$work/out" && [ $rc = 0 ] || fail "kxe ? (exit $rc)" ;;
    upgrade) grep -q 'Format UPGRADE' "$work/out" && [ $rc = 16 ] || fail "upgrade (exit $rc)" ;;
    *) grep -qi 'usage' "$work/out" && [ $rc = 0 ] || fail "$prog --help (exit $rc)" ;;
  esac
done

# --help and --version of every installed program.
for prog in $programs; do
  rc=0
  "$p/bin/$prog" --version < /dev/null > "$work/out" 2>&1 || rc=$?
  [ $rc = 0 ] && grep -qx "$prog (KXP) [0-9.]*" "$work/out" || fail "$prog --version (exit $rc)"
  rc=0
  "$p/bin/$prog" --help < /dev/null > "$work/out" 2>&1 || rc=$?
  [ $rc = 0 ] && [ -s "$work/out" ] || fail "$prog --help (exit $rc)"
done

# The control file is found in the installed program's own directory: KXT
# started through bin/kxt, from a directory with nothing but the catalog,
# reads lib/kxp/KXT.CTL, which names the sample tape program.
mkdir "$work/cat" "$work/cat/tmp"
: > "$work/cat/T.DTA"
: > "$work/cat/T.SUM"
ln -s "$fixtures/faketape" "$work/ft"
printf 'TAPEPROGRAMPATH %s\nKXPTEMPDIRECTORY %s\n' "$work/ft" "$work/cat/tmp" > "$p/lib/kxp/KXT.CTL"
(cd "$work/cat" && FAKETAPE_DIR="$src/tests/fixtures/tape/sample" PATH=/usr/bin:/bin \
  "$p/bin/kxt" /BASE=T /TAPENAME=W1 < /dev/null > "$work/kxt.out" 2>&1) || {
  cat "$work/kxt.out" >&2; fail "installed kxt with its control file"; }
[ -s "$work/cat/T.DTA" ] || fail "installed kxt catalogued nothing"
rm "$p/lib/kxp/KXT.CTL"

# Bash completion of the companions' options and catalog names.
comp=$p/share/bash-completion/completions
[ -n "$completed" ] || fail "no program is completed"
for name in $completed; do
  [ -f "$comp/$name" ] || fail "no bash completion for $name"
done
got=$(cd "$work/cat" && bash -c '. "$1"; COMP_WORDS=(kxfind --copies); COMP_CWORD=1; _kxfind
  echo "${COMPREPLY[*]}"; COMP_WORDS=(kxlist T); COMP_CWORD=1; _kxlist; echo "${COMPREPLY[*]}"
  COMP_WORDS=(kxforget --yes T); COMP_CWORD=2; _kxforget; echo "${COMPREPLY[*]}"
  COMP_WORDS=(kxforget T T); COMP_CWORD=2; _kxforget; echo "${COMPREPLY[*]}"' \
  sh "$comp/kxfind")
# (the last, a label after the catalog, completes to nothing)
[ "$got" = "--copies-below --copies-above
T
T" ] || fail "bash completion gave: $got"

# Man pages render without a warning.
for page in "$p"/share/man/man*/*.gz; do
  warn=$(MANWIDTH=80 man --warnings -l "$page" 2>&1 > /dev/null) || fail "man -l $page"
  [ -z "$warn" ] || fail "man -l $page: $warn"
done

# The Debian package from the same rules holds every program, page and doc.
if command -v cpack > /dev/null && command -v dpkg-deb > /dev/null; then
  (cd "$build" && cpack -G DEB -B "$work/deb" > "$work/cpack.log" 2>&1) || {
    cat "$work/cpack.log" >&2; fail "cpack"; }
  deb=$(ls "$work"/deb/*.deb)
  dpkg-deb --contents "$deb" > "$work/contents"
  for prog in $programs; do
    grep -q "\./usr/lib/kxp/$prog\$" "$work/contents" || fail "$prog not in the package"
    grep -q "\./usr/bin/$prog -> " "$work/contents" || fail "bin/$prog not in the package"
    grep -q "\./usr/share/man/man1/$prog.1.gz" "$work/contents" || fail "$prog.1 not in the package"
  done
  grep -q '\./usr/share/doc/kxp/README.md' "$work/contents" || fail "README not in the package"
  grep -q '\./usr/share/doc/kxp/copyright$' "$work/contents" || fail "no copyright file in the package"
  grep -q '\./usr/share/doc/kxp/changelog\.gz$' "$work/contents" || fail "no changelog in the package"
  # Debian's own check of the package, where it is installed: no error.
  if command -v lintian > /dev/null; then
    lintian "$deb" > "$work/lintian.log" 2>&1 || true
    ! grep -q '^E: ' "$work/lintian.log" || fail "lintian: $(grep '^E: ' "$work/lintian.log")"
  fi
  dpkg-deb --field "$deb" Depends | grep -q libc6 || fail "package has no computed dependencies"
  dpkg-deb -x "$deb" "$work/unpacked"
  "$work/unpacked/usr/bin/kxt" '?' < /dev/null | grep -q 'Format : KXT' || fail "packaged kxt"
fi
# `make uninstall` after the package build: that build installs the same
# tree once more into its staging directory under /usr (as cpack above did),
# which rewrites CMake's install manifest. The uninstall still removes
# exactly what the install into the scratch root wrote, and nothing of the
# package's /usr paths (planted in the scratch root as if it were installed).
DESTDIR=$work/stage cmake --install "$build" --prefix /usr > "$work/stage.log"
mkdir -p "$root/usr/bin" "$root/usr/lib/kxp"
echo keep > "$root/usr/bin/kxt"
echo keep > "$root/usr/lib/kxp/kxt"
(cd "$src" && make -s uninstall RELEASE="$build" PREFIX="$prefix" DESTDIR="$root") \
  > "$work/uninstall.log" 2>&1 || { cat "$work/uninstall.log" >&2; fail "make uninstall"; }
[ "$(cat "$root/usr/bin/kxt")" = keep ] && [ "$(cat "$root/usr/lib/kxp/kxt")" = keep ] ||
  fail "make uninstall removed the package's /usr paths"
left=$(cd "$root$prefix" && find . ! -type d)
[ -z "$left" ] || fail "make uninstall left: $left"
for d in lib/kxp share/doc/kxp; do
  [ ! -d "$root$prefix/$d" ] || fail "make uninstall left the directory $d"
done
[ -f "$work/stage/usr/bin/kxt" ] || [ -L "$work/stage/usr/bin/kxt" ] || fail "the staged tree lost bin/kxt"
if (cd "$src" && make -s uninstall RELEASE="$build" PREFIX="$prefix" DESTDIR="$root") \
  > "$work/uninstall.log" 2>&1; then
  fail "a second uninstall found something to remove"
fi
grep -q "nothing installed into $root$prefix" "$work/uninstall.log" || fail "second uninstall: $(cat "$work/uninstall.log")"

echo "install test: ok ($programs)"

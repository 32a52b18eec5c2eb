#!/bin/sh
# Installs the Debian packages the build and the tests need, or says how.
set -u
# Build: cmake ninja-build g++ make pkg-config, GoogleTest, ncursesw and
# libblkid (volume labels of mounted diskettes), libarchive (kxp-tape reads
# the tape's archives with it).
# Tests: tmux (full-screen runs), util-linux (unshare for a private tmpfs,
# flock), mount, diffutils (cmp), coreutils (cp, sort, stty, sync), procps
# (/bin/kill), tar (tape images), gzip, bzip2, xz-utils and zstd (compressed
# tape images). Most of the last ones come with any Debian system; they are
# named so that a trimmed one gets them too. libsqlite3 keeps the catalog's
# index of full names (sqlite3, its shell, for the tests that read it as a
# user would); cpio, zip and unzip make tape images of those formats;
# dosfstools, mtools and xorriso make and check diskette and CD images.
# strace stops a program at a chosen system call (the kill tests at a
# rename or a removal); python3 makes test archives and a terminal for the
# tests that need one. libarchive-tools (bsdtar) lists the tests' zips for
# the tape reader's to be compared with.
need="cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev libncurses-dev libblkid-dev"
need="$need libarchive-dev tmux util-linux mount diffutils coreutils procps tar"
need="$need gzip bzip2 xz-utils zstd"
need="$need libsqlite3-dev sqlite3 cpio zip unzip dosfstools mtools xorriso strace python3"
need="$need libarchive-tools nettle-dev"
# Man pages and packaging: scdoc, man-db and groff-base (man -l), dpkg-dev
# and file (the package's computed dependencies).
need="$need scdoc man-db groff-base dpkg-dev file"
# Formatting: clang-format 14 (make format, and CI's format check), pinned
# so that a newer version cannot fail the check on unchanged code.
need="$need clang-format-14"
missing=""
for p in $need; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing="$missing $p"
done
[ -z "$missing" ] && exit 0
if [ "$(id -u)" = 0 ]; then
  echo "Installing:$missing"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -q && apt-get install -y -q --no-install-recommends $missing && exit 0
  echo "apt-get failed" >&2
  exit 1
fi
echo "Missing Debian packages:$missing" >&2
echo "Install them with:  sudo apt-get update && sudo apt-get install -y$missing" >&2
exit 1

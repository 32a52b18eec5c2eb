#!/bin/sh
# Installs a build into PREFIX (under DESTDIR) and removes again exactly
# what such an install wrote.
#
#   install.sh install BUILD_DIR PREFIX [DESTDIR]
#   install.sh uninstall BUILD_DIR PREFIX [DESTDIR]
#
# An install keeps its own list of the files it wrote, one per DESTDIR and
# PREFIX, in BUILD_DIR/installed/: CMake's install_manifest.txt is rewritten
# by every install of the build, also the one `make deb` stages the package
# with, and must not decide what an uninstall removes. An uninstall removes
# only paths under PREFIX, then the package's own directories when empty.
set -eu
[ $# -ge 3 ] || { echo "usage: install.sh install|uninstall BUILD_DIR PREFIX [DESTDIR]" >&2; exit 2; }
action=$1
build=$2
prefix=$3
destdir=${4:-}
# The list of one DESTDIR and PREFIX: both spelled out in hexadecimal.
key=$(printf '%s\n%s' "$destdir" "$prefix" | od -An -tx1 | tr -d ' \n')
list=$build/installed/$key.txt
where="$destdir$prefix"
under=${prefix%/}

case $action in
  install)
    DESTDIR=$destdir cmake --install "$build" --prefix "$prefix"
    mkdir -p "$build/installed"
    cp "$build/install_manifest.txt" "$list"
    ;;
  uninstall)
    [ -f "$list" ] || { echo "nothing installed into $where from $build" >&2; exit 1; }
    removed=0
    while IFS= read -r f || [ -n "$f" ]; do
      case $f in
        "$under"/*) ;;
        *) echo "not under $prefix, left alone: $f" >&2; continue ;;
      esac
      if [ -e "$destdir$f" ] || [ -L "$destdir$f" ]; then
        rm -f "$destdir$f"
        removed=$((removed + 1))
      fi
    done < "$list"
    for d in lib/kxp share/doc/kxp; do rmdir "$where/$d" 2>/dev/null || true; done
    rm -f "$list"
    echo "removed $removed files from $where"
    ;;
  *)
    echo "install.sh: unknown action '$action'" >&2
    exit 2
    ;;
esac

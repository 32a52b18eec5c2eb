#!/bin/sh
# UPGRADE and the companions use no console: none of them may link curses
# (console/'s kxp_console is a library of its own that only KXT and KXE link).
# Usage: no_curses_test.sh BIN_DIR
set -eu
for p in upgrade kxlist kxfind kxrestore kxp-tape kxp-shelver; do
  if ldd "$1/$p" | grep -qi 'ncurses\|tinfo'; then
    echo "FAIL: $p links curses:" >&2
    ldd "$1/$p" | grep -i 'ncurses\|tinfo' >&2
    exit 1
  fi
done
# The check itself sees curses where it is.
ldd "$1/kxt" | grep -qi ncurses || { echo "FAIL: no curses found in kxt either" >&2; exit 1; }
echo "no curses in upgrade and the companions"

#!/bin/sh
# Runs every benchmark script bench/*.sh (but this one and lib.sh, the
# helpers they source) with the bench binaries' directory.
set -eu
bin=$(cd "$1" && pwd)
here=$(dirname "$0")
for script in "$here"/*.sh; do
  case $(basename "$script") in run.sh | lib.sh) continue ;; esac
  echo "== $(basename "$script" .sh)"
  sh "$script" "$bin"
done

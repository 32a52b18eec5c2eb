#!/bin/sh
# Runs every benchmark script bench/*.sh (but this one) with the bench binaries' directory.
set -eu
bin=$(cd "$1" && pwd)
here=$(dirname "$0")
for script in "$here"/*.sh; do
  [ "$(basename "$script")" = run.sh ] && continue
  echo "== $(basename "$script" .sh)"
  sh "$script" "$bin"
done

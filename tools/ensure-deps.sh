#!/bin/sh
# Installs the Debian packages the build and the tests need, or says how.
set -u
need="cmake ninja-build g++ make pkg-config libgtest-dev libgmock-dev libncurses-dev tmux"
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

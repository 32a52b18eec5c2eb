#!/bin/sh
# Times kxbrowse over a catalog of 1,000,000 files with its index of full
# names (bench/kxfind_index_bench.cc: 100 tapes of 10,000 files) in a tmux
# pane of 80x25: from its start to the media list on the screen, and from
# Enter on the first tape to that tape's tree. The contender is what a
# user's script over the package read before: kxlist --json of the same
# catalog, to /dev/null. Also the browser's own memory (RssAnon, its DTA
# mapping not counted: those pages are the page cache's) once the tree is
# shown. The screen is polled every 10 ms, so each browser time is up to
# 10 ms late. Prints each round and the medians.
# Usage: kxbrowse.sh BIN_DIR   (KXP_BENCH_DIR: where the files go;
# default: next to BIN_DIR. KXP_BENCH_ROUNDS: rounds, default 7.)
set -eu
. "$(dirname "$0")/lib.sh"
bench_start kxp-kxbrowse-bench "$1" 7
command -v tmux > /dev/null || { echo "kxbrowse.sh: tmux is needed" >&2; exit 1; }

"$bin/kxfind_index_bench" "$work/BENCH"
socket="kxp-bench-$$"
t() { tmux -L "$socket" -f /dev/null "$@"; }
trap 't kill-server 2> /dev/null || true; rm -rf "$work"' EXIT
cat "$work/BENCH.DTA" "$work/BENCH.SUM" "$work/BENCH.KXI" > /dev/null

# Polls the pane until it shows $1.
wait_for() {
  i=0
  until t capture-pane -p | grep -q -F "$1"; do
    i=$((i + 1))
    [ "$i" -lt 3000 ] || { echo "kxbrowse.sh: no '$1' on the screen" >&2; t capture-pane -p >&2; exit 1; }
    sleep 0.01
  done
}

opens=""
trees=""
lists=""
rss=""
one_round() {
  t0=$(now)
  t new-session -d -x 80 -y 25 -c "$work" \
    "env TERM=screen-256color LANG=C.UTF-8 $bin/kxbrowse BENCH; sleep 600"
  wait_for "100 media, 1,000,000 files"
  t1=$(now)
  t send-keys Enter
  wait_for "10,000 files,"
  t2=$(now)
  pid=$(t display-message -p '#{pane_pid}')
  child=$(pgrep -P "$pid" kxbrowse || echo "$pid")
  r=$(awk '/^RssAnon:/ {print $2}' "/proc/$child/status")
  t send-keys q
  t kill-server
  t3=$(now)
  "$bin/kxlist" --json "$work/BENCH" > /dev/null
  t4=$(now)
  o=$(secs "$t0" "$t1")
  e=$(secs "$t1" "$t2")
  l=$(secs "$t3" "$t4")
  echo "round $1: kxbrowse open ${o} s, a tape's tree ${e} s (${r} kB anonymous), kxlist --json ${l} s"
  opens="$opens $o"
  trees="$trees $e"
  lists="$lists $l"
  rss="$rss $r"
}
each_round one_round

o=$(median "$opens")
e=$(median "$trees")
l=$(median "$lists")
echo "files:                 1000000 (DTA $(wc -c < "$work/BENCH.DTA") bytes, index $(wc -c < "$work/BENCH.KXI") bytes)"
echo "kxbrowse open:         ${o} s (median of $rounds; the bound is 1 s)"
echo "a tape's tree:         ${e} s (median; 10,000 files with their rows)"
echo "memory:                $(median "$rss") kB anonymous (median)"
echo "kxlist --json:         ${l} s (median)"
echo "ratio kxlist/kxbrowse: $(ratio "$l" "$o")"

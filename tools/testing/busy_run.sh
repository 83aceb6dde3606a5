#!/usr/bin/env bash
# ./dev test from a fresh clone of this checkout's HEAD, on two cores shared with busy loops:
# the machine CI may land on. Prints the result and the time.
#   tools/testing/busy_run.sh [rounds=3] [loops=4] [cores=0,1]
set -u
rounds=${1:-3}; loops=${2:-4}; cores=${3:-0,1}
src=$(git -C "$(dirname "$0")/../.." rev-parse --show-toplevel)
rev=$(git -C "$src" rev-parse HEAD)
work=$(mktemp -d /tmp/corvalith-busy.XXXXXX)
pids=()
trap 'kill "${pids[@]}" 2>/dev/null' EXIT
for _ in $(seq "$loops"); do taskset -c "$cores" bash -c 'while :; do :; done' & pids+=($!); done
status=0
for round in $(seq "$rounds"); do
  rm -rf "$work/clone" && git clone -q "$src" "$work/clone" && git -C "$work/clone" checkout -q "$rev"
  start=$(date +%s); load=$(cut -d' ' -f1 /proc/loadavg)
  (cd "$work/clone" && taskset -c "$cores" ./dev test) > "$work/round-$round.log" 2>&1
  rc=$?
  echo "round $round: exit $rc after $(( $(date +%s) - start )) s (load at start $load, end $(cut -d' ' -f1 /proc/loadavg)); log $work/round-$round.log"
  [ $rc -eq 0 ] || status=1
done
exit $status

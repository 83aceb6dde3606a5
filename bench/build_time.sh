#!/usr/bin/env bash
# Build and test time: a clean build in a fresh build folder with the compiler cache off (its
# wall time and the CPU seconds of every compiler and linker it ran), then ./dev test on that
# build (the tests alone, nothing left to build), with the machine's cores and load. The rows
# go to the table that bench/full_version.sh prints, beside the figures measured before:
# a clean build of 3,560 CPU-s, CI 13-16 minutes, a fresh machine's first ./dev test 22-27
# minutes quiet and 46 loaded. BENCH_BUILD_TESTS=0 leaves out the test run.
# Usage: bench/build_time.sh [build-dir]   (run by ./dev bench)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
WORK=${CORVALITH_BENCH_DIR:-/tmp/corvalith-bench-version}
ROWS=$WORK/build_rows.txt
mkdir -p "$WORK"
: >"$ROWS"

load() { cut -d' ' -f1 /proc/loadavg; }
CORES=$(nproc)
FRESH=$(mktemp -d "${TMPDIR:-/tmp}/corvalith-bench-build.XXXXXX")
trap 'rm -rf "$FRESH"' EXIT

before=$(load)
export CCACHE_DISABLE=1
cmake -S "$ROOT" -B "$FRESH" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCORVALITH_CCACHE=OFF >/dev/null
# GNU time counts the CPU of every process the build waited for: compilers, linkers, the embedder.
/usr/bin/time -f '%e %U %S' -o "$WORK/build_time.txt" cmake --build "$FRESH" -j "$CORES" >/dev/null
read -r build_wall build_user build_sys <"$WORK/build_time.txt"
after=$(load)
steps=$(grep -vc '^#' "$FRESH/.ninja_log" || true)
echo "build_time: clean build ${build_wall} s wall, $(awk -v u="$build_user" -v s="$build_sys" 'BEGIN { printf "%.0f", u + s }') CPU-s, $steps steps, $CORES cores, load $before to $after"
# The slowest steps, where the rest of the time goes.
awk '!/^#/ { printf "%8.1f s  %s\n", ($2 - $1) / 1000, $4 }' "$FRESH/.ninja_log" | sort -rn | head -8 | sed 's/^/build_time: /'
echo "clean_build $build_wall $build_user $build_sys $steps $before $after" >>"$ROWS"

if [ "${BENCH_BUILD_TESTS:-1}" != 0 ]; then
  before=$(load)
  start=$(date +%s.%N)
  status=ok
  CORVALITH_BUILD_DIR=$FRESH "$ROOT/dev" test >"$WORK/build_test.log" 2>&1 || status=failed
  wall=$(awk -v s="$start" -v e="$(date +%s.%N)" 'BEGIN { printf "%.0f", e - s }')
  echo "build_time: ./dev test on the clean build ${wall} s ($status; log in $WORK/build_test.log), load $before to $(load)"
  echo "dev_test $wall $status $before $(load)" >>"$ROWS"
fi

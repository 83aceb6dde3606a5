#!/usr/bin/env bash
# Java detection: the search of detect_java_installations the first time in a process (every
# Java found is started with -version) and again in the same process (the answers kept), in
# the same run; the figure before the answers were kept was 1.6-3.5 s for every detection.
# Usage: bench/java_detection_bench.sh [build-dir]   (run by ./dev bench; its rows join the
# table of bench/full_version.sh through CORVALITH_BENCH_ROWS)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-$(pwd)/build}
RUNS=${BENCH_RUNS:-3}
cmake --build "$BUILD_DIR" --target java_detection_bench >/dev/null
load_before=$(cut -d' ' -f1 /proc/loadavg)
firsts=() seconds=()
for _ in $(seq "$RUNS"); do
  read -r _ first _ second _ found < <("$BUILD_DIR/bench/java_detection_bench" 5)
  firsts+=("$first") seconds+=("$second")
done
load_after=$(cut -d' ' -f1 /proc/loadavg)
python3 - "$load_before" "$load_after" "$found" "${firsts[*]}" "${seconds[*]}" "${CORVALITH_BENCH_ROWS:-}" <<'PY'
import statistics, sys
before, after, found, firsts, seconds, rows = sys.argv[1:7]
first = statistics.median(map(float, firsts.split()))
second = statistics.median(map(float, seconds.split()))
print(f"java_detection_bench: {found} Javas, load {before} to {after}; first {first:.0f} ms, again {second:.2f} ms")
line = "\t".join(["Java detection, again", found, f"{second:.1f} ms",
                  f"first {first / 1000:.2f} s (before 1.6-3.5 s)", f"{second / first:.3f}", "<= 50 ms"])
if rows:
    open(rows, "a").write(f"load {before} to {after}\t{line}\n")
else:
    print(line.replace("\t", "  "))
PY

#!/usr/bin/env bash
# The interface at a player's scale (ui/e2e/scale-bench.mjs, Chromium against the real
# program's loopback transport): the Profiles page with 300 profiles against 10, and the mod
# manager of a profile with 300 mods (real-size JARs, their records) against one with 10, each
# pair round by round in the same run. Per measure the median time from the click until the
# page's text has stood still for 100 ms, and the longest task over the rounds after the first
# (which loads the page's code), as the page sees it and as processor time (on a loaded machine
# a task's length is mostly its wait for a processor). The rows go to full_version.sh's table.
# Usage: bench/interface_scale.sh [build-dir]   (run by ./dev bench; BENCH_SCALE_ROUNDS rounds, 5)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
BUILD_DIR=$(cd "${1:-$ROOT/build}" && pwd)
if ! command -v node >/dev/null 2>&1 || [ ! -x "$BUILD_DIR/corvalith" ] || [ ! -x /usr/bin/chromium ]; then
  echo "interface_scale: no node, Chromium or program: the interface's scale is not measured" >&2
  exit 0
fi
OUT=$(mktemp /tmp/corvalith-scale.XXXXXX)
trap 'rm -f "$OUT"' EXIT
before=$(cut -d' ' -f1 /proc/loadavg)
(cd "$ROOT/ui" && CORVALITH_BINARY="$BUILD_DIR/corvalith" node e2e/scale-bench.mjs) >"$OUT" 2>&1 ||
  { echo "interface_scale: the run failed:" >&2; tail -5 "$OUT" >&2; exit 1; }
after=$(cut -d' ' -f1 /proc/loadavg)

python3 - "$OUT" "load $before to $after" "${CORVALITH_BENCH_ROWS:-}" <<'PY'
import re, statistics, sys
out, load, rows_file = sys.argv[1:4]
runs = {}
for line in open(out):
    m = re.match(r"scale (\S+) n=(\d+) round=(\d+) drawn_ms=([\d.]+) still_ms=([\d.]+) longest_task_ms=([\d.]+) costliest_task_cpu_ms=([\d.]+)", line)
    if m and int(m[3]) > 0:
        runs.setdefault((m[1], int(m[2])), []).append((float(m[5]), float(m[6]), float(m[7])))
names = {"profiles": "Profiles page", "mods-open": "mod manager: opened", "mods-remove": "mod manager: a removal",
         "mods-search": "mod manager: a search typed"}
rows = []
for what, name in names.items():
    big, small = runs.get((what, 300)), runs.get((what, 10))
    if not big or not small:
        continue
    b, s = statistics.median(r[0] for r in big), statistics.median(r[0] for r in small)
    rows.append([f"{name}, 300", "300", f"{b:.0f} ms", f"10: {s:.0f} ms", f"{b / s:.2f}", "<= 1.50"])
    rows.append([f"{name}, longest task", "300", f"{max(r[1] for r in big):.0f} ms", f"10: {max(r[1] for r in small):.0f} ms", "", "<= 200 ms"])
    rows.append([f"{name}, costliest task, processor", "300", f"{max(r[2] for r in big):.0f} ms", f"10: {max(r[2] for r in small):.0f} ms", "", "<= 200 ms"])
print()
print(f"The interface at scale (Chromium, loopback transport; from the click until the page is still 100 ms), {load}")
print(f"{'measure':<36} {'N':>3} {'launcher':>10}   {'anchor':<14} {'ratio':>6}   target")
for r in rows:
    print(f"{r[0]:<36} {r[1]:>3} {r[2]:>10}   {r[3]:<14} {r[4]:>6}   {r[5]}")
if rows_file:
    with open(rows_file, "a") as f:
        for r in rows:
            f.write("\t".join([load] + r) + "\n")
PY

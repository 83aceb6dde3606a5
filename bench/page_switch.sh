#!/usr/bin/env bash
# Page switches of the interface: the real program's loopback transport in Chromium
# (ui/e2e/page-switch.mjs), a click on each top bar entry in turn, BENCH_PAGE_ROUNDS rounds after
# the first visits. Per page, the time from the click to the first frame that shows the page's
# own content (its heading and first card or list), and to the last change of the page's text,
# with the machine's load; beside them the figures measured before the pages were fetched ahead.
# The rows also go to full_version.sh's table.
# Usage: bench/page_switch.sh [build-dir]   (run by ./dev bench)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
BUILD_DIR=$(cd "${1:-$ROOT/build}" && pwd)
WORK=${CORVALITH_BENCH_DIR:-/tmp/corvalith-bench-version}
mkdir -p "$WORK"
ROWS=$WORK/page-rows.txt
: >"$ROWS"
if ! command -v node >/dev/null 2>&1 || [ ! -x "$BUILD_DIR/corvalith" ] || [ ! -x /usr/bin/chromium ]; then
  echo "page_switch: no node, Chromium or program: the page switches are not measured" >&2
  exit 0
fi

before=$(cut -d' ' -f1 /proc/loadavg)
OUT=$WORK/page-switch.txt
(cd "$ROOT/ui" && CORVALITH_BINARY="$BUILD_DIR/corvalith" node e2e/page-switch.mjs) >"$OUT" 2>&1 ||
  { echo "page_switch: the run failed:" >&2; tail -5 "$OUT" >&2; exit 1; }
after=$(cut -d' ' -f1 /proc/loadavg)

python3 - "$OUT" "$before" "$after" "$ROWS" <<'PY'
import re, statistics, sys
out, before, after, rows_file = sys.argv[1:5]
# The figures before: a click on the top bar until the page's text settles, load 3.5.
anchor = {"Home": "220-310 ms", "Profiles": "220-310 ms", "Accounts": "220-310 ms", "Settings": "350-660 ms", "Partners": "490-850 ms"}
runs = {}
for line in open(out):
    m = re.match(r"page-switch (\S+) round=(\d+) drawn_ms=([\d.]+) settled_ms=([\d.]+)", line)
    if m:
        runs.setdefault(m[1], []).append((int(m[2]), float(m[3]), float(m[4])))
rows = []
print()
print(f"Page switches (Chromium, loopback transport), load {before} to {after}; medians of the visits after the first")
print(f"{'measure':<30} {'N':>3} {'launcher':>12}   {'anchor':<26} {'ratio':>7}   target")
for page in ["Home", "Profiles", "Accounts", "Settings", "Partners"]:
    rs = runs.get(page, [])
    later = [r for r in rs if r[0] > 0] or rs
    if not later:
        continue
    first = [r for r in rs if r[0] == 0]
    drawn = statistics.median(r[1] for r in later)
    settled = statistics.median(r[2] for r in later)
    first_drawn = f"{first[0][1]:.0f} ms" if first else "?"
    for name, value, target in [
        (f"page {page}: drawn", f"{drawn:.0f} ms", "<= 100 ms"),
        (f"page {page}: text settled", f"{settled:.0f} ms", ""),
        (f"page {page}: first visit drawn", first_drawn, "<= 100 ms"),
    ]:
        line = f"{name:<30} {'':>3} {value:>12}   {'before ' + anchor[page]:<26} {'':>7}   {target}"
        print(line)
        rows.append(line)
with open(rows_file, "w") as f:
    f.write(f"Page switches (Chromium, loopback transport), load {before} to {after}\n")
    f.write("\n".join(rows) + "\n")
PY

#!/usr/bin/env bash
# Page switches of the interface: the real program's loopback transport in Chromium
# (ui/e2e/page-switch.mjs), a click on each top bar entry in turn, BENCH_PAGE_ROUNDS rounds after
# the first visits, in BENCH_PAGE_PASSES passes that each start the interface afresh and go
# round the real pages, then round the same pages with a static page (its text only, the same top
# bar) in place of Partners: the anchor. Per page, the time from the click until the page's text
# has stood still for 100 ms as the page's own timer sees it (a long task delays it), the first
# frame that shows the page's own content, and the longest task after that frame; Home's longest
# task as the interface starts. The rows also go to full_version.sh's table.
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
med = statistics.median
runs = {}
start_longest = None
start_whole = None
for line in open(out):
    m = re.match(r"page-switch (\S+) pass=(\d+) round=(\d+) drawn_ms=([\d.]+) settled_ms=([\d.]+) still_ms=([\d.]+) longest_task_ms=([\d.]+)", line)
    if m:
        runs.setdefault(m[1], []).append({"round": int(m[3]), "drawn": float(m[4]), "still": float(m[6]), "longest": float(m[7])})
    m = re.match(r"page-start Home longest_task_ms=([\d.]+) start_longest_task_ms=([\d.]+)", line)
    if m:
        start_longest, start_whole = float(m[1]), float(m[2])
def later(page):
    return [r for r in runs.get(page, []) if r["round"] > 0]
rows = []
def row(name, value, anchor, ratio, target):
    rows.append(f"{name:<30} {'':>3} {value:>12}   {anchor:<26} {ratio:>7}   {target}")
static = later("Static")
anchor = med(r["still"] for r in static) if static else None
others = [r["still"] for p in ("Profiles", "Accounts", "Partners", "Settings") for r in later(p)]
for page in ["Profiles", "Accounts", "Partners", "Settings"]:
    rs = later(page)
    if not rs:
        continue
    still = med(r["still"] for r in rs)
    row(f"page {page}: still, later visits", f"{still:.0f} ms", f"static page {anchor:.0f} ms" if anchor else "?",
        f"{still / anchor:.2f}" if anchor else "", "<= 1.30")
home = later("Home")
if home and others:
    still = med(r["still"] for r in home)
    row("page Home: still, later visits", f"{still:.0f} ms", f"other pages {med(others):.0f} ms", f"{still / med(others):.2f}", "<= 1.50")
    row("page Home: longest task after", f"{max(r['longest'] for r in home):.0f} ms", f"drawn at {med(r['drawn'] for r in home):.0f} ms", "",
        "<= 50 ms")
if start_longest is not None:
    row("page Home at start: longest", f"{start_longest:.0f} ms", "task after its content is drawn", "", "<= 50 ms")
    row("interface start: longest task", f"{start_whole:.0f} ms", "from the document to Home still", "", "<= 100 ms")
for page in ["Profiles", "Accounts", "Partners", "Settings", "Home"]:
    first = [r for r in runs.get(page, []) if r["round"] == 0]
    if first:
        row(f"page {page}: first visit drawn", f"{med(r['drawn'] for r in first):.0f} ms", "", "", "<= 100 ms")
head = f"Page switches (Chromium, loopback transport; still: from the click until the page's text has stood still 100 ms), load {before} to {after}; medians of the visits after the first"
print()
print(head)
print(f"{'measure':<30} {'N':>3} {'launcher':>12}   {'anchor':<26} {'ratio':>7}   target")
print("\n".join(rows))
with open(rows_file, "w") as f:
    f.write(head + "\n")
    f.write("\n".join(rows) + "\n")
PY

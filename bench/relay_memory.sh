#!/usr/bin/env bash
# The program's peak memory while many large relay answers are under way (bench/relay_memory.mjs:
# the real program, `corvalith --serve-ui 0`, and a loopback maker's API answering a 7 MB JSON
# document): 400 fetch_api calls of eight callers beside its anchor in the same run, one turn's
# worth (64 calls, which all run at once), and a single call, each on a program of its own.
# BENCH_BEFORE=<build folder of an older commit> runs that build's program in the same rounds.
# Its rows join the table of bench/full_version.sh through CORVALITH_BENCH_ROWS when ./dev bench
# sets it.
# Usage: bench/relay_memory.sh [build-dir]   (run by ./dev bench)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${1:-$ROOT/build}
BEFORE=${BENCH_BEFORE:-}
RUNS="1x1 64x8 400x8"

if ! command -v node >/dev/null 2>&1 || [ ! -x "$BUILD_DIR/corvalith" ]; then
  echo "relay_memory: needs node and $BUILD_DIR/corvalith; skipped" >&2
  exit 0
fi
WORK=$(mktemp -d /tmp/corvalith-relaybench.XXXXXX)
trap 'rm -rf "$WORK"' EXIT

LOAD_BEFORE=$(cut -d' ' -f1 /proc/loadavg)
echo "relay_memory: load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
OURS=$(CORVALITH_BINARY="$BUILD_DIR/corvalith" node "$ROOT/bench/relay_memory.mjs" "$WORK/ours" $RUNS)
echo "relay_memory: this build: $OURS"
THEIRS=""
if [ -n "$BEFORE" ] && [ -x "$BEFORE/corvalith" ]; then
  THEIRS=$(CORVALITH_BINARY="$BEFORE/corvalith" node "$ROOT/bench/relay_memory.mjs" "$WORK/before" $RUNS) ||
    { echo "relay_memory: the build before failed its run" >&2; THEIRS=""; }
  echo "relay_memory: the build before: $THEIRS"
fi
LOAD="load $LOAD_BEFORE to $(cut -d' ' -f1 /proc/loadavg)"
echo "relay_memory: $LOAD"

python3 - "${CORVALITH_BENCH_ROWS:-}" "$LOAD" "$OURS" "$THEIRS" <<'PY'
import sys
rows, load, ours, theirs = sys.argv[1:5]
def fields(text):
    return dict(f.split("=", 1) for f in text.split())
o, t = fields(ours), fields(theirs) if theirs else {}
def above(d, run):
    return float(d[f"{run}_mib"]) - float(d[f"{run}_idle_mib"])
lines = []
def row(name, n, ours, anchor, ratio, target):
    lines.append("\t".join([load, name, str(n), ours, anchor, ratio, target]) + "\n")
# What the transport lets the program hold: the answers it keeps (160 MiB for all callers) and
# the 64 calls under way, each with the answer's text twice (as it came, as it goes).
bound = 160 + 64 * 2 * 7_000_000 / 2**20
before = f"; before +{above(t, '400x8'):.0f} MiB" if t else ""
row("relay: peak, 400 fetch_api of 7 MB", 400, f"+{above(o, '400x8'):.0f} MiB",
    f"64 at once +{above(o, '64x8'):.0f} MiB{before}", f"{above(o, '400x8') / bound:.2f}",
    f"<= 1.00 of {bound:.0f} MiB")
row("relay: one call of 7 MB", 1, f"+{above(o, '1x1'):.0f} MiB", f"its idle {float(o['1x1_idle_mib']):.0f} MiB"
    + (f"; before +{above(t, '1x1'):.0f} MiB" if t else ""), "", "")
row("relay: 400 calls' time", 400, f"{float(o['400x8_s']):.1f} s, {o['400x8_whole']} answers whole",
    f"64 at once {float(o['64x8_s']):.1f} s" + (f"; before {float(t['400x8_s']):.1f} s" if t else ""), "", "")
print("".join(lines), end="")
if rows:
    open(rows, "a").write("".join(lines))
PY

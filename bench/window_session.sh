#!/usr/bin/env bash
# A long session in the real window (ui/e2e/window.mjs with CORVALITH_WINDOW_SESSION=1, under an
# Xvfb of its own, software painting), with a script given as the profile's Java as its game:
# - the console open with the game running and writing nothing, idle, against Home idle without
#   a game (processor time of the program and its web processes, the game left out), the sides
#   taking turns;
# - page switches (Settings and Home, from the click until the page's text has stood still for
#   100 ms) while the game writes 100 lines a second into the open console, against the same
#   switches without a game, round by round;
# - each dialog opened and closed 50 times: the memory (PSS) of the program and its web
#   processes after the 50th against after the first;
# - a long session: every page and every dialog in turn for 20 minutes, then a minute idle: the
#   memory at its end against after every page.
# The rows go to full_version.sh's table.
# Usage: bench/window_session.sh [build-dir]   (run by ./dev bench; BENCH_SESSION_ROUNDS rounds, 3;
# BENCH_SESSION_MINUTES for the long session, 20; BENCH_SESSION_PARTS, all of idle switches dialogs long)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
BUILD_DIR=$(cd "${1:-$ROOT/build}" && pwd)
if ! command -v node >/dev/null 2>&1 || ! command -v Xvfb >/dev/null 2>&1 || [ ! -x "$BUILD_DIR/corvalith" ]; then
  echo "window_session: no node, Xvfb or program: the long session is not measured" >&2
  exit 0
fi
OUT=$(mktemp /tmp/corvalith-session.XXXXXX)
trap 'rm -f "$OUT"' EXIT
before=$(cut -d' ' -f1 /proc/loadavg)
(cd "$ROOT/ui" && env -u DISPLAY -u WAYLAND_DISPLAY CORVALITH_BINARY="$BUILD_DIR/corvalith" CORVALITH_WINDOW_SESSION=1 \
  CORVALITH_SESSION_ROUNDS="${BENCH_SESSION_ROUNDS:-3}" CORVALITH_SESSION_MINUTES="${BENCH_SESSION_MINUTES:-20}" \
  CORVALITH_SESSION_PARTS="${BENCH_SESSION_PARTS:-idle switches dialogs long}" node e2e/window.mjs) >"$OUT" 2>&1 ||
  { echo "window_session: the run failed:" >&2; grep -E '^(FAIL|window)' "$OUT" | tail -5 >&2; exit 1; }
after=$(cut -d' ' -f1 /proc/loadavg)
grep '^window-session: ' "$OUT" >&2 || true

python3 - "$OUT" "load $before to $after" "${CORVALITH_BENCH_ROWS:-}" <<'PY'
import re, sys
out, load, rows_file = sys.argv[1:4]
line = [l for l in open(out) if l.startswith("window-session ")][-1]
s = {k: float(v) for k, v in re.findall(r"(\w+)=(-?[\d.]+)", line)}
rows = []
if s.get("idle_home", -1) > 0 and "idle_console" in s:
    rows.append(["console open, game silent: idle", "", f"{s['idle_console']:.1f} %", f"Home {s['idle_home']:.1f} %",
                 f"{s['idle_console'] / s['idle_home']:.2f}", "<= 2.00"])
if s.get("switch_quiet_ms", -1) > 0 and "switch_busy_ms" in s:
    rows.append(["page switch, 100 lines/s in console", "", f"{s['switch_busy_ms']:.0f} ms", f"no game {s['switch_quiet_ms']:.0f} ms",
                 f"{s['switch_busy_ms'] / s['switch_quiet_ms']:.2f}", "<= 1.20"])
for name in ["skins", "editor", "account_skins", "advanced_java", "crash"]:
    first, last = s.get(f"{name}_first_mib"), s.get(f"{name}_last_mib")
    if first is None or last is None:
        continue
    rows.append([f"dialog {name.replace('_', ' ')}: 50 openings", "50", f"{last - first:+.0f} MiB", f"first {first:.0f} MiB", "", "<= +20 MiB"])
if "long_start_mib" in s:
    rows.append([f"{s['long_minutes']:.0f} min of pages and dialogs", "", f"{s['long_end_mib'] - s['long_start_mib']:+.0f} MiB",
                 f"every page {s['long_start_mib']:.0f} MiB", "", "<= +30 MiB"])
print()
print(f"A long session in the window (Xvfb, software painting; processor time of the program and its web processes), {load}")
print(f"{'measure':<38} {'N':>3} {'launcher':>10}   {'anchor':<16} {'ratio':>6}   target")
for r in rows:
    print(f"{r[0]:<38} {r[1]:>3} {r[2]:>10}   {r[3]:<16} {r[4]:>6}   {r[5]}")
if rows_file:
    with open(rows_file, "a") as f:
        for r in rows:
            f.write("\t".join([load] + r) + "\n")
PY

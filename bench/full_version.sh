#!/usr/bin/env bash
# Full-version benchmark: a loopback nginx mirror over TLS (test CA) serves a version shaped
# like the real 1.21.1 (its libraries, client and asset index, random bytes of the real sizes).
# At each concurrency it times, side by side in the same rounds, a cold download_version
# against curl --parallel over the same files, the median of five more download_version runs
# of the installed version against the cold one, verify_profile_integrity against sha1sum over
# the files that verification hashes, and the launcher's memory during the install above its
# idle size against curl's peak; with the test CA alone (the trust store's anchor) the same cold
# download again in each round, and under strace how many times one cold download opens the CA
# bundle (curl's tool beside it). Both sides trust the system's CA bundle with the test CA added,
# as a player's machine does; BENCH_TEST_CA=1 trusts the test CA alone (no trust rows then).
# BENCH_BEFORE=<build folder of an older commit>: its cold download runs beside in each round.
# Then the window: the program under Xvfb (ui/e2e/window.mjs),
# its start to Home on the screen, idle CPU, memory and quit, beside the figures of the round
# before. Medians of BENCH_RUNS rounds (3), with the machine's load beside them;
# the sides alternate who goes first.
# Usage: bench/full_version.sh [build-dir]   (run by ./dev bench)
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
ROOT=$(cd "$HERE/.." && pwd)
BUILD_DIR=$(cd "${1:-$ROOT/build}" && pwd)
FIXTURES=${CORVALITH_FIXTURES:-$ROOT/tests/fixtures}
CONCURRENCIES=${BENCH_CONCURRENCY:-"6 16"}
RUNS=${BENCH_RUNS:-3}
# The mirror takes a while to make: kept between runs, readable by nginx's workers.
WORK=${CORVALITH_BENCH_DIR:-/tmp/corvalith-bench-version}
MIRROR=$WORK/mirror

BENCH_NAME=full_version
. "$HERE/lib/loopback_tls.sh"
require_tools nginx curl openssl python3 sha1sum xargs /usr/bin/time
mkdir -p "$WORK" && chmod 755 "$WORK"
cmake --build "$BUILD_DIR" --target version_download_bench bare_window >/dev/null
DRIVER=$BUILD_DIR/bench/version_download_bench

# A fixed port keeps the mirror's lists valid between runs; another is taken when it is busy.
PORT=${CORVALITH_BENCH_PORT:-18443}
python3 -c "import socket,sys; s=socket.socket(); s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1); s.bind(('127.0.0.1', int(sys.argv[1])))" "$PORT" 2>/dev/null ||
  PORT=$(free_port)
BASE=https://127.0.0.1:$PORT
# The file lists name the mirror's address: made again when the port changes.
if [ ! -f "$MIRROR/.complete" ] || [ "$(cat "$MIRROR/.complete")" != "$BASE" ]; then
  rm -rf "$MIRROR"
  echo "full_version: making the mirror in $MIRROR"
  python3 "$HERE/make_version_mirror.py" "$FIXTURES/mojang/1.21.1.json" \
    "$FIXTURES/mojang/assets-index-17.json" "$MIRROR" "$BASE"
  echo "$BASE" >"$MIRROR/.complete"
fi
[ -f "$WORK/ca.pem" ] || make_test_ca "$WORK"
CA_FILE=$(bench_ca_file "$WORK")
BEFORE=${BENCH_BEFORE:-}
[ -z "$BEFORE" ] || [ -x "$BEFORE/bench/version_download_bench" ] || { echo "full_version: no driver in $BEFORE/bench" >&2; exit 1; }

mkdir -p "$WORK/logs" "$WORK/tmp"
cat >"$WORK/nginx.conf" <<EOF
daemon off;
worker_processes 4;
pid $WORK/nginx.pid;
error_log $WORK/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  keepalive_timeout 60s;
  client_body_temp_path $WORK/tmp/body;
  proxy_temp_path $WORK/tmp/proxy;
  fastcgi_temp_path $WORK/tmp/fastcgi;
  uwsgi_temp_path $WORK/tmp/uwsgi;
  scgi_temp_path $WORK/tmp/scgi;
  types { application/json json; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$PORT ssl;
    ssl_certificate $WORK/server.pem;
    ssl_certificate_key $WORK/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $MIRROR;
  }
}
EOF
nginx -p "$WORK" -c "$WORK/nginx.conf" &
NGINX_PID=$!
cleanup() { kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; }
trap cleanup EXIT
for _ in $(seq 50); do curl -s --cacert "$WORK/ca.pem" -o /dev/null "$BASE/meta/mc/game/version_manifest_v2.json" && break; sleep 0.1; done
TRUST=0
[ "$CA_FILE" != "$WORK/ca.pem" ] && TRUST=1
# Every run reads the mirror from memory.
find "$MIRROR" -type f -exec cat {} + >/dev/null

load() { cut -d' ' -f1 /proc/loadavg; }
ms_of() { awk -v s="$1" 'BEGIN { printf "%.0f", s * 1000 }'; }

ours() {  # concurrency [CA file [driver]] -> the driver's line
  local n=$1 ca=${2:-$CA_FILE} driver=${3:-$DRIVER} home=$WORK/home
  rm -rf "$home" && mkdir -p "$home/Corvalith"
  cat >"$home/Corvalith/settings.json" <<EOF
{"javaPath": "auto", "defaultMemory": 2048, "closeOnLaunch": false, "gameDirectory": "$home/.corvalith",
 "showSnapshots": false, "downloadConcurrency": $n}
EOF
  sync
  HOME=$home XDG_DATA_HOME=$home SSL_CERT_FILE=$ca \
    CORVALITH_METADATA_URL=$BASE/meta CORVALITH_METADATA_FALLBACK_URL=$BASE/meta \
    CORVALITH_RESOURCES_URL=$BASE/res CORVALITH_LIBRARIES_URL=$BASE/libraries \
    CORVALITH_API_URL=https://127.0.0.1:9 CORVALITH_PUBLIC_RESOLVER=tcp://127.0.0.1:9 \
    ${WRAP:-} "$driver" 1.21.1 | tail -1
}

theirs() {  # concurrency -> "<curl ms> <curl peak KiB> <sha1sum ms>"
  local n=$1 out=$WORK/curl-out
  rm -rf "$out" && mkdir -p "$out" && sync
  read -r secs kib < <(cd "$out" && timed ${WRAP:-} curl --parallel --parallel-max "$n" --http1.1 --cacert "$CA_FILE" \
    --create-dirs -s -S -f -K "$MIRROR/curl.cfg")
  rm -rf "$out"
  read -r sha _ < <(cd "$MIRROR" && timed xargs -a hashed.txt sha1sum)
  echo "$(ms_of "$secs") $kib $(ms_of "$sha")"
}

field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }

ROWS=$WORK/rows.txt
: >"$ROWS"
TRUST_ROWS=$WORK/trust-rows.txt
: >"$TRUST_ROWS"
for n in $CONCURRENCIES; do
  for round in $(seq "$RUNS"); do
    before=$(load)
    if [ $((round % 2)) -eq 1 ]; then line=$(ours "$n"); other=$(theirs "$n")
    else other=$(theirs "$n"); line=$(ours "$n"); fi
    read -r curl_ms curl_kib sha_ms <<<"$other"
    # The trust store's anchor, and the build before, in the same round.
    test_ca=-1 old=-1
    if [ "$TRUST" = 1 ]; then test_ca=$(field "$(CORVALITH_BENCH_COLD_ONLY=1 ours "$n" "$WORK/ca.pem")" cold_ms); fi
    if [ -n "$BEFORE" ]; then old=$(field "$(ours "$n" "$CA_FILE" "$BEFORE/bench/version_download_bench")" cold_ms); fi
    echo "full_version: N=$n round $round (load $before): $line | curl ${curl_ms} ms ${curl_kib} KiB, sha1sum ${sha_ms} ms | test CA alone ${test_ca} ms | before ${old} ms"
    echo "$n $(field "$line" cold_ms) $curl_ms $(field "$line" warm_ms) $(field "$line" verify_ms) $sha_ms" \
      "$(field "$line" idle_rss_kib) $(field "$line" peak_rss_kib) $curl_kib $before $(load)" >>"$ROWS"
    echo "$n $(field "$line" cold_ms) $test_ca $old" >>"$TRUST_ROWS"
  done
done
# How many times one cold download opens the CA bundle, as strace sees it (and curl's tool, and
# the build before, whose driver also runs its re-installs and verification).
opens() { grep -c "openat(.*\"$CA_FILE\"" "$1" || true; }
OPENS=""
if [ "$TRUST" = 1 ] && command -v strace >/dev/null 2>&1; then
  n=$(echo $CONCURRENCIES | awk '{ print $NF }')
  WRAP="strace -f -qq -e trace=openat -o $WORK/opens-ours.txt" CORVALITH_BENCH_COLD_ONLY=1 ours "$n" >/dev/null
  WRAP="strace -f -qq -e trace=openat -o $WORK/opens-curl.txt" theirs "$n" >/dev/null
  OPENS="$n $(opens "$WORK/opens-ours.txt") $(opens "$WORK/opens-curl.txt")"
  if [ -n "$BEFORE" ]; then
    WRAP="strace -f -qq -e trace=openat -o $WORK/opens-before.txt" ours "$n" "$CA_FILE" "$BEFORE/bench/version_download_bench" >/dev/null
    OPENS="$OPENS $(opens "$WORK/opens-before.txt")"
  fi
  echo "full_version: the CA bundle opened by one cold download (N=$n): $OPENS"
fi

# The window, each run under an Xvfb of its own (ui/e2e/window.mjs in its bench mode): the time
# from start to Home drawn on the screen, the idle CPU over 30 s on Home and on Settings (program
# and web processes together, at 1248x810 and at 1920x1080), the memory after every page, and
# the time SIGTERM takes to end them all, the wheel's scrolling of Settings and Profiles and Partners'
# idle (its spinner). Beside each, the figure of the round before (measured
# the same way on this machine). BENCH_WINDOW_MODES="auto on" adds runs with WebKit's accelerated
# compositing forced on, the drawing before the rendering was chosen from the display.
WINDOW=$WORK/window.txt
: >"$WINDOW"
: >"$WORK/window-before.txt"
WINDOW_RUNS=${BENCH_WINDOW_RUNS:-1}
window_run() {  # size, acceleration ("on" or "auto"), [program] -> the run's figures as "key=value ..."
  local out
  out=$(cd "$ROOT/ui" && env -u DISPLAY -u WAYLAND_DISPLAY CORVALITH_BINARY="${3:-$BUILD_DIR/corvalith}" CORVALITH_BARE_WINDOW="$BUILD_DIR/bench/bare_window" \
    CORVALITH_WINDOW_BENCH=1 CORVALITH_WINDOW_SIZE="$1" CORVALITH_HARDWARE_ACCELERATION="$2" \
    node e2e/window.mjs 2>&1) || { echo "full_version: the window run ($1, acceleration $2) failed:" >&2; tail -5 <<<"$out" >&2; }
  grep "^window: the start's path" <<<"$out" | sed "s/^/full_version: $1 $2: /" >&2
  echo "$(grep '^window-times ' <<<"$out" | tail -1 | cut -d' ' -f2-) $(grep '^window-bench ' <<<"$out" | tail -1 | cut -d' ' -f2-)"
}
if command -v node >/dev/null 2>&1 && command -v Xvfb >/dev/null 2>&1 && [ -x "$BUILD_DIR/corvalith" ]; then
  for round in $(seq "$WINDOW_RUNS"); do
    for size in 1248x810 1920x1080; do
      for mode in ${BENCH_WINDOW_MODES:-auto}; do
        before=$(load)
        line=$(window_run "$size" "$mode")
        echo "full_version: window round $round $size acceleration $mode (load $before): $line"
        echo "$size $mode $(field "$line" home_on_screen_ms) $(field "$line" idle_home) $(field "$line" idle_settings)" \
          "$(field "$line" rss_mib) $(field "$line" quit_ms) $(field "$line" first_page_ms) $before $(load) $(field "$line" pss_mib)" \
          "$(field "$line" scroll_settings_fps) $(field "$line" scroll_profiles_fps) $(field "$line" idle_partners) $(field "$line" bare_page_ms)" >>"$WINDOW"
        # The build before, right after, at the window's own size.
        if [ -n "$BEFORE" ] && [ "$size" = 1248x810 ] && [ -x "$BEFORE/corvalith" ]; then
          line=$(window_run "$size" "$mode" "$BEFORE/corvalith")
          echo "full_version: window round $round $size acceleration $mode, the build before: $line"
          echo "$(field "$line" home_on_screen_ms) $(field "$line" scroll_settings_fps) $(field "$line" scroll_profiles_fps)" \
            "$(field "$line" idle_partners)" >>"$WORK/window-before.txt"
        fi
      done
    done
  done
else
  echo "full_version: no node, Xvfb or program: the window is not measured" >&2
fi

python3 - "$ROWS" "$WINDOW" "$(nproc)" "${CORVALITH_BENCH_ROWS:-}" "$WORK/build_rows.txt" "$TRUST_ROWS" "$OPENS" "$(bench_ca_words)" "$WORK/window-before.txt" <<'PY'
import os, statistics, sys
rows_file, window_file, cores, other_rows, build_file, trust_file, opens, ca_words, window_before = sys.argv[1:10]
rows = [list(map(float, l.split())) for l in open(rows_file) if l.strip()]
window = [l.split() for l in open(window_file) if l.strip()]
med = statistics.median
loads = [r[9] for r in rows] + [r[10] for r in rows]
print()
print(f"Version install (1.21.1 shape, loopback TLS, trusting {ca_words}), {cores} cores, load {min(loads):.1f} to {max(loads):.1f};"
      f" medians of {max(1, len(rows) // max(1, len({r[0] for r in rows})))} rounds")
print(f"{'measure':<30} {'N':>3} {'launcher':>12}   {'anchor':<26} {'ratio':>7}   target")
def row(name, n, ours, anchor, ratio, target):
    print(f"{name:<30} {n:>3} {ours:>12}   {anchor:<26} {ratio:>7}   {target}")
for n in sorted({r[0] for r in rows}):
    rs = [r for r in rows if r[0] == n]
    cold, curl = med(r[1] for r in rs), med(r[2] for r in rs)
    warm, verify, sha = med(r[3] for r in rs), med(r[4] for r in rs), med(r[5] for r in rs)
    above = med((r[7] - r[6]) / 1024 for r in rs)
    curl_mib = med(r[8] / 1024 for r in rs)
    n = int(n)
    row("cold install", n, f"{cold / 1000:.2f} s", f"curl --parallel {curl / 1000:.2f} s", f"{cold / curl:.2f}", "<= 1.00")
    row("re-install", n, f"{warm:.0f} ms", f"cold install {cold / 1000:.2f} s", f"{100 * warm / cold:.1f} %", "<= 2 %")
    row("verification", n, f"{verify:.0f} ms", f"sha1sum {sha:.0f} ms", f"{verify / sha:.2f}", "")
    row("memory during install", n, f"+{above:.1f} MiB", f"curl {curl_mib:.1f} MiB", f"{above / curl_mib:.2f}",
        "<= 16 MiB above idle")
trust = [list(map(float, l.split())) for l in open(trust_file) if l.strip()]
for n in sorted({t[0] for t in trust}):
    ts = [t for t in trust if t[0] == n]
    ours, alone, old = med(t[1] for t in ts), [t[2] for t in ts if t[2] >= 0], [t[3] for t in ts if t[3] >= 0]
    if alone:
        before = f", before {med(old) / 1000:.2f} s" if old else ""
        row("cold install: system store", int(n), f"{ours / 1000:.2f} s", f"test CA alone {med(alone) / 1000:.2f} s{before}",
            f"{ours / med(alone):.2f}", "<= 1.25")
if opens:
    parts = opens.split()
    before = f", before {parts[3]} (with its re-installs)" if len(parts) > 3 else ""
    row("CA bundle opens, one install", int(parts[0]), parts[1], f"curl --parallel {parts[2]}{before}", "", "<= 2")
def num(v):
    try:
        return float(v)
    except ValueError:
        return -1.0
def wrow(name, size, col, unit, scale, target, before):
    got = {m: [num(w[col]) for w in window if len(w) > col and w[0] == size and w[1] == m and num(w[col]) >= 0] for m in ("auto", "on")}
    if not got["auto"] and not got["on"]:
        return
    digits = 2 if unit == "s" else 0 if unit in ("ms", "MiB") else 1
    fmt = lambda xs: f"{med(xs) * scale:.{digits}f} {unit}" if xs else "?"
    row(name, "", fmt(got["auto"]), f"before {before}" + (f", on {fmt(got['on'])}" if got["on"] else ""), "", target)
if window:
    print(f"Window under Xvfb (software GL); before: the round before, on this machine; load "
          f"{min(num(w[8]) for w in window):.1f} to {max(num(w[9]) for w in window):.1f}")
    before_rows = [l.split() for l in open(window_before) if l.strip()] if os.path.exists(window_before) else []
    old_col = lambda i: [num(r[i]) for r in before_rows if len(r) > i and num(r[i]) >= 0]
    old = old_col(0)
    wrow("window: Home on the screen", "1248x810", 2, "s", 0.001, "<= 1.0 s (quiet)",
         f"{med(old) / 1000:.2f} s, this run" if old else "1.2-1.6 s")
    # Beside a bare WebKitGTK window drawing a page of the same weight from memory, in the same run.
    pairs = [(num(w[2]), num(w[14])) for w in window if len(w) > 14 and w[0] == "1248x810" and num(w[2]) > 0 and num(w[14]) > 0]
    if pairs:
        home_ms, bare_ms = med(p[0] for p in pairs), med(p[1] for p in pairs)
        row("window: Home vs a bare page", "", f"{home_ms / 1000:.2f} s", f"bare WebKitGTK window {bare_ms / 1000:.2f} s",
            f"{med(p[0] / p[1] for p in pairs):.2f}", "<= 1.20")
    # The wheel's scrolling with twelve profiles and Partners idle without partners (its spinner).
    for name, col, bcol, unit, target in (("window: scrolling Settings", 11, 1, "fps", ">= 25 fps"),
                                          ("window: scrolling Profiles", 12, 2, "fps", ">= 25 fps"),
                                          ("window: idle CPU on Partners", 13, 3, "%", "<= 3 % of a core")):
        b = old_col(bcol)
        wrow(name, "1248x810", col, unit, 1, target, f"{med(b):.1f} {unit}, this run" if b else "?")
    wrow("window: idle CPU on Home", "1248x810", 3, "%", 1, "<= 5 % of a core", "1.4-2.0 %")
    wrow("window: idle CPU on Settings", "1248x810", 4, "%", 1, "<= 5 % of a core", "1.3-2.0 %")
    wrow("window: idle on Home 1920x1080", "1920x1080", 3, "%", 1, "<= 5 % of a core", "?")
    wrow("window: idle on Settings 1920", "1920x1080", 4, "%", 1, "<= 5 % of a core", "?")
    wrow("window: RSS after every page", "1248x810", 5, "MiB", 1, "<= 450 MiB", "497-499 MiB")
    wrow("window: PSS after every page", "1248x810", 10, "MiB", 1, "(shared pages split)", "321-323 MiB")
    wrow("window: SIGTERM to all ended", "1248x810", 6, "ms", 1, "<= 2000 ms", "27-47 ms")
# The other benchmarks' rows (mods, Java detection), each group with the load it ran under.
if other_rows and os.path.exists(other_rows):
    last = None
    for line in open(other_rows):
        if not line.strip():
            continue
        load, *fields = line.rstrip("\n").split("\t")
        if load != last:
            print(f"Measured beside their anchors in the same run, {cores} cores, {load}")
            last = load
        row(*fields)
# The page switches measured earlier in this run (bench/page_switch.sh), in the same table.
pages = os.path.join(os.path.dirname(rows_file), "page-rows.txt")
if os.path.exists(pages):
    print(open(pages).read(), end="")
    os.remove(pages)
# bench/build_time.sh's rows, beside the figures measured before.
build = {l.split()[0]: l.split()[1:] for l in open(build_file) if l.strip()} if os.path.exists(build_file) else {}
if build:
    loads = [float(v) for r in build.values() for v in (r[-2], r[-1])]
    print(f"Build and test, {cores} cores, load {min(loads):.1f} to {max(loads):.1f}; before: as measured earlier")
    if "clean_build" in build:
        wall, user, sys_, steps = (float(v) for v in build["clean_build"][:4])
        row("clean build: CPU", "", f"{user + sys_:.0f} CPU-s", "before 3560 CPU-s", f"{(user + sys_) / 3560:.2f}", "")
        row("clean build: wall", "", f"{wall / 60:.1f} min", f"{int(steps)} steps, before ~250", "", "")
    if "dev_test" in build:
        wall, status = float(build["dev_test"][0]), build["dev_test"][1]
        total = wall + float(build.get("clean_build", ["0"])[0])
        row("./dev test on that build", "", f"{wall / 60:.1f} min", f"tests {status}", "", "")
        row("build + tests (fresh, no apt)", "", f"{total / 60:.1f} min", "before 22-27 min, 46 loaded", "",
            "<= 15 min (8 quiet cores)")
        row("CI (.ci/run: ./dev test)", "", f"{total / 60:.1f} min", "before 13-16 min", "", "<= 8 min")
PY

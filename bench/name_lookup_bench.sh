#!/usr/bin/env bash
# A network that swallows packets: five commands of the real program (`corvalith --serve-ui 0`,
# bench/name_lookup_command.mjs) with every service at its compiled address, in a network
# namespace whose default route leads to a namespace that drops everything (a veth pair, a
# blackhole route): the name servers of its resolv.conf never answer, so each look-up runs
# into its limit. Two resolver configurations: one silent name server (glibc gives up after
# 2 x 5 s) and two (after 20 s, past every connect limit: the case a bound shows in). The
# anchor, in the same run: the same commands in a namespace with loopback alone, where a
# look-up fails at once. Every program runs at the same time; they wait on timers, not on
# the processor. Nothing leaves the namespaces.
# Its rows join the table of bench/full_version.sh through CORVALITH_BENCH_ROWS.
# Usage: bench/name_lookup_bench.sh [build-dir]   (run by ./dev bench; needs root, ip, unshare)
# BENCH_BEFORE=<build folder of an older commit>: its program runs beside in the same run.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${1:-$ROOT/build}
BEFORE=${BENCH_BEFORE:-}

for tool in ip unshare node python3; do
  command -v "$tool" >/dev/null 2>&1 || { echo "name_lookup_bench: $tool is missing: not measured" >&2; exit 0; }
done
[ "$(id -u)" = 0 ] || { echo "name_lookup_bench: network namespaces need root: not measured" >&2; exit 0; }
[ -x "$BUILD_DIR/corvalith" ] || { echo "name_lookup_bench: no program at $BUILD_DIR/corvalith" >&2; exit 1; }
[ -z "$BEFORE" ] || [ -x "$BEFORE/corvalith" ] || { echo "name_lookup_bench: no program at $BEFORE/corvalith" >&2; exit 1; }

WORK=$(mktemp -d /tmp/corvalith-lookupbench.XXXXXX)
TAG=cvl$$
SWALLOW=$TAG-swallow
SINK=$TAG-sink
LOOPBACK=$TAG-lo
cleanup() {
  for ns in "$SWALLOW" "$SINK" "$LOOPBACK"; do ip netns del "$ns" 2>/dev/null || true; done
  rm -rf "$WORK"
}
trap cleanup EXIT

ip netns add "$SWALLOW"
ip netns add "$SINK"
ip netns add "$LOOPBACK"
ip link add "${TAG}a" netns "$SWALLOW" type veth peer name "${TAG}b" netns "$SINK"
ip -n "$SWALLOW" link set lo up
ip -n "$SWALLOW" addr add 10.213.0.2/24 dev "${TAG}a"
ip -n "$SWALLOW" link set "${TAG}a" up
ip -n "$SINK" addr add 10.213.0.1/24 dev "${TAG}b"
ip -n "$SINK" link set "${TAG}b" up
ip -n "$SINK" route add blackhole default
ip -n "$SWALLOW" route add default via 10.213.0.1
ip -n "$LOOPBACK" link set lo up
# Documentation addresses (TEST-NET-1): nothing answers them, and the sink drops them.
printf 'nameserver 192.0.2.53\n' >"$WORK/resolv-1.conf"
printf 'nameserver 192.0.2.53\nnameserver 192.0.2.54\n' >"$WORK/resolv-2.conf"

COMMANDS=(
  "get_version_manifest|"
  'get_fabric_loader_version|{"minecraftVersion":"1.21.1"}'
  "run_network_diagnostics|"
  "sync_hud_mods|"
  "setup_bundled_java|"
)

# case program namespace resolv.conf
run_case() {
  local name=$1 program=$2 ns=$3 resolv=$4 entry command args
  for entry in "${COMMANDS[@]}"; do
    command=${entry%%|*}
    args=${entry#*|}
    ip netns exec "$ns" unshare --mount sh -c 'mount --bind "$0" /etc/resolv.conf && shift && exec "$@"' \
      "$resolv" _ node "$ROOT/bench/name_lookup_command.mjs" "$program" "$WORK/home-$name-$command" "$command" $args \
      >"$WORK/$name-$command.out" &
  done
}

LOAD_BEFORE=$(cut -d' ' -f1 /proc/loadavg)
echo "name_lookup_bench: load average before the run: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
run_case loopback "$BUILD_DIR/corvalith" "$LOOPBACK" "$WORK/resolv-1.conf"
run_case one "$BUILD_DIR/corvalith" "$SWALLOW" "$WORK/resolv-1.conf"
run_case two "$BUILD_DIR/corvalith" "$SWALLOW" "$WORK/resolv-2.conf"
if [ -n "$BEFORE" ]; then
  run_case before-one "$BEFORE/corvalith" "$SWALLOW" "$WORK/resolv-1.conf"
  run_case before-two "$BEFORE/corvalith" "$SWALLOW" "$WORK/resolv-2.conf"
fi
wait
LOAD_AFTER=$(cut -d' ' -f1 /proc/loadavg)
echo "name_lookup_bench: load average after the run: $(cut -d' ' -f1-3 /proc/loadavg)"

python3 - "$WORK" "$LOAD_BEFORE" "$LOAD_AFTER" "${BEFORE:+1}" "${CORVALITH_BENCH_ROWS:-}" <<'PY'
import os, re, sys
work, load_before, load_after, before, rows = sys.argv[1:6]
def seconds(case, command):
    try:
        m = re.search(r"seconds=([\d.]+)", open(os.path.join(work, f"{case}-{command}.out")).read())
        return float(m.group(1)) if m else None
    except OSError:
        return None
# What the limits allow with the two silent name servers, each look-up ending at its
# request's connect (or whole-request) limit: attempts x limit, the retries' delays at their
# longest, and the failure probe's look-up and request (10 s each).
goals = {
    "get_version_manifest": ("<= 156 s", "2 x 4 attempts x 15 s, 16 s of delays, a 20 s probe"),
    "get_fabric_loader_version": ("<= 112 s", "5 attempts x 15 s, 17 s of delays, a 20 s probe"),
    "run_network_diagnostics": ("<= 20 s", "the five probes side by side, each 10 s + 10 s"),
    "sync_hud_mods": ("<= 50 s", "5 versions x 10 s"),
    "setup_bundled_java": ("<= 53 s", "3 attempts x 15 s, 8 s of delays"),
}
fmt = lambda v: "?" if v is None else f"{v:.1f} s"
load = f"load {load_before} to {load_after}"
print()
print(f"Swallowed packets, one / two silent name servers; anchor: loopback alone, same run; {load}")
print(f"{'command':<28} {'this build':>17} {'before':>17} {'loopback':>9} {'ratio':>6}  goal (two servers)")
out = open(rows, "a") if rows else None
for command, (goal, why) in goals.items():
    one, two, lo = seconds("one", command), seconds("two", command), seconds("loopback", command)
    b1, b2 = seconds("before-one", command), seconds("before-two", command)
    ratio = f"{one / lo:.1f}" if one and lo else "?"
    this = f"{fmt(one)} / {fmt(two)}"
    old = f"{fmt(b1)} / {fmt(b2)}" if before else ""
    print(f"{command:<28} {this:>17} {old:>17} {fmt(lo):>9} {ratio:>6}  {goal} ({why})")
    if out:
        anchor = f"loopback alone {fmt(lo)}" + (f"; before {old}" if before else "")
        out.write("\t".join([load, f"swallowed packets: {command}", "", this, anchor, ratio, goal]) + "\n")
PY

#!/usr/bin/env bash
# Mod installation benchmark over loopback TLS.
# A loopback nginx with a test CA made on the fly serves a small Modrinth: projects and
# version lists in Modrinth's published shape, and eight JARs (real ZIP archives of real mod
# sizes, 0.1 to 5 MB). Six mods are installed with their required dependencies (eight JARs in
# all, API requests included), one after the other and all at once. The anchors: one curl
# process replaying the same requests in the same order over one connection (the requests the
# program made in a first run, from nginx's log), and `curl --parallel` fetching the eight files;
# the installed files are checked with sha1sum. Then the visual preset, whose skin loader here
# requires Cloth Config (a second round of look-ups), against curl fetching its seven files.
# Then the program's own memory while it installs the six mods (the real program, `corvalith
# --serve-ui 0`, driven over its loopback transport by bench/mod_memory.mjs): its resident size
# at its peak against its idle size. Its rows join the table of bench/full_version.sh through
# CORVALITH_BENCH_ROWS when ./dev bench sets it.
# Both sides trust the system's CA bundle with the test CA added, as a player's machine does;
# BENCH_TEST_CA=1 trusts the test CA alone.
# Usage: bench/mod_install_bench.sh [build-dir]   (run by ./dev bench; BENCH_RUNS rounds, 5 by
# default)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${1:-$ROOT/build}
FIXTURES=${CORVALITH_FIXTURES:-$ROOT/tests/fixtures}
RUNS=${BENCH_RUNS:-5}

BENCH_NAME=mod_install_bench
. "$ROOT/bench/lib/loopback_tls.sh"
require_tools nginx curl openssl python3 sha1sum /usr/bin/time

cmake --build "$BUILD_DIR" --target mod_install_bench >/dev/null
DRIVER="$BUILD_DIR/bench/mod_install_bench"

WORK=$(mktemp -d /tmp/corvalith-modbench.XXXXXX)
chmod 755 "$WORK"
cleanup() {
  [ -f "$WORK/nginx.pid" ] && nginx -p "$WORK" -c "$WORK/nginx.conf" -s stop 2>/dev/null || true
  sleep 0.2
  rm -rf "$WORK"
}
trap cleanup EXIT

PORT=$(free_port)
BASE="https://127.0.0.1:$PORT"

echo "mod_install_bench: generating the catalogue in $WORK"
python3 - "$FIXTURES" "$WORK" "$BASE" <<'PY'
import hashlib, io, json, os, random, sys, zipfile
fixtures, work, base = sys.argv[1:4]
site = os.path.join(work, "site")
template = json.load(open(os.path.join(fixtures, "modrinth", "modrinth-versions-chunky.json")))[0]
project_template = json.load(open(os.path.join(fixtures, "modrinth", "modrinth-project-chunky.json")))
# slug, project id, JAR size in bytes, required dependencies (project ids), in the catalogue set
mods = [
    ("fabric-api", "P7dR8mSH", 2_211_519, []),
    ("sodium", "AANobbMI", 1_012_382, ["P7dR8mSH"]),
    ("iris", "YL57xq9U", 4_861_033, ["AANobbMI"]),
    ("lithium", "gvQqBUqZ", 716_022, []),
    ("chunky", "fALzjamp", 355_288, ["P7dR8mSH"]),
    ("modmenu", "mOgUt4GM", 548_150, ["P7dR8mSH"]),
    ("cloth-config", "9s6osm5g", 1_039_104, ["P7dR8mSH"]),
    ("ferrite-core", "uXXizFIs", 121_484, []),
    # The visual preset's other two; the skin loader's dependency makes the preset's second round.
    ("lambdynamiclights", "yBW8D80W", 402_127, [], False),
    ("customskinloader", "idMHQ4n2", 1_106_932, ["9s6osm5g"], False),
]
preset = ["fabric-api", "sodium", "iris", "lithium", "lambdynamiclights", "customskinloader", "cloth-config"]
rng = random.Random(42)
with open(os.path.join(work, "files.tsv"), "w") as files, open(os.path.join(work, "preset.tsv"), "w") as preset_files:
    for slug, pid, size, deps, *catalogue in mods:
        buf = io.BytesIO()
        with zipfile.ZipFile(buf, "w", zipfile.ZIP_STORED) as z:
            z.writestr("fabric.mod.json", json.dumps({"id": slug}))
            z.writestr("data.bin", rng.randbytes(max(size - 300, 1)))
        data = buf.getvalue()
        name = f"{slug}-1.0.0+1.21.1.jar"
        os.makedirs(os.path.join(site, "files"), exist_ok=True)
        open(os.path.join(site, "files", name), "wb").write(data)
        version = dict(template)
        version.update(id="v" + pid, project_id=pid, name=f"{slug} 1.0.0", version_number="1.0.0",
                       game_versions=["1.21.1"], loaders=["fabric"], version_type="release",
                       files=[{"hashes": {"sha512": hashlib.sha512(data).hexdigest(), "sha1": hashlib.sha1(data).hexdigest()},
                               "url": f"{base}/files/{name}", "filename": name, "primary": True,
                               "size": len(data), "file_type": None}],
                       dependencies=[{"version_id": None, "project_id": d, "file_name": None,
                                      "dependency_type": "required"} for d in deps])
        project = dict(project_template)
        project.update(id=pid, slug=slug, title=slug, game_versions=["1.21.1"], loaders=["fabric"])
        for key in (slug, pid):
            os.makedirs(os.path.join(site, "v2", "project", key), exist_ok=True)
            json.dump(project, open(os.path.join(site, "v2", "project", key + ".json"), "w"))
            json.dump([version], open(os.path.join(site, "v2", "project", key, "version.json"), "w"))
        line = f"{name}\t{hashlib.sha1(data).hexdigest()}\t{len(data)}\n"
        if catalogue != [False]:
            files.write(line)
        if slug in preset:
            preset_files.write(line)
PY
awk -F'\t' '{ s += $3 } END { printf "mod_install_bench: 8 JARs, %.1f MB\n", s / 1e6 }' "$WORK/files.tsv"

make_test_ca "$WORK"
CA_FILE=$(bench_ca_file "$WORK")

mkdir -p "$WORK/logs" "$WORK/tmp"
cat >"$WORK/nginx.conf" <<NGINX
user root;
worker_processes 2;
pid $WORK/nginx.pid;
error_log $WORK/logs/error.log warn;
events { worker_connections 1024; }
http {
  # Every request's address, in order: the replay's list (both sides pay the same writes).
  log_format replay '\$request_uri';
  access_log $WORK/logs/access.log replay;
  sendfile on;
  keepalive_requests 1000000;
  client_body_temp_path $WORK/tmp/body;
  proxy_temp_path $WORK/tmp/proxy;
  fastcgi_temp_path $WORK/tmp/fastcgi;
  uwsgi_temp_path $WORK/tmp/uwsgi;
  scgi_temp_path $WORK/tmp/scgi;
  types { }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$PORT ssl;
    ssl_certificate $WORK/server.pem;
    ssl_certificate_key $WORK/server.key;
    ssl_protocols TLSv1.2 TLSv1.3;
    root $WORK/site;
    location /v2/ { default_type application/json; try_files \$uri.json =404; }
  }
}
NGINX
nginx -p "$WORK" -c "$WORK/nginx.conf"
for _ in $(seq 50); do curl -s --cacert "$WORK/ca.pem" -o /dev/null "$BASE/files/" && break; sleep 0.1; done
cat "$WORK"/site/files/* >/dev/null

awk -F'\t' -v base="$BASE" -v out="$WORK/curl-out" '{ printf "url = \"%s/files/%s\"\noutput = \"%s/%s\"\n", base, $1, out, $1 }' \
  "$WORK/files.tsv" >"$WORK/curl.cfg"
awk -F'\t' -v out="$WORK/data/.corvalith/profiles/bench/mods" '{ printf "%s  %s/%s\n", $2, out, $1 }' \
  "$WORK/files.tsv" >"$WORK/sha1sums"
awk -F'\t' -v base="$BASE" -v out="$WORK/curl-out" '{ printf "url = \"%s/files/%s\"\noutput = \"%s/%s\"\n", base, $1, out, $1 }' \
  "$WORK/preset.tsv" >"$WORK/curl-preset.cfg"
# The skin loader's JAR may be set aside as .disabled when skins are off: either name counts.
check_preset() {
  local name sha size file
  while IFS=$'\t' read -r name sha size; do
    file=$WORK/data/.corvalith/profiles/bench/mods/$name
    [ -f "$file" ] || file=$file.disabled
    [ "$(sha1sum <"$file" 2>/dev/null | cut -d' ' -f1)" = "$sha" ] || { echo "mod_install_bench: $name is not as served" >&2; return 1; }
  done <"$WORK/preset.tsv"
}

ours() {  # $1: "" or --parallel, $2: the driver (this build's by default)
  XDG_DATA_HOME="$WORK/data" CORVALITH_MODRINTH_API_URL="$BASE" SSL_CERT_FILE="$CA_FILE" \
    timed_ms "${2:-$DRIVER}" bench 1.21.1 $1 iris modmenu cloth-config chunky lithium ferrite-core
}
# 1.20.1: a game version without a HUD build, so nothing is asked of the maker's file server.
ours_preset() {
  XDG_DATA_HOME="$WORK/data" CORVALITH_MODRINTH_API_URL="$BASE" SSL_CERT_FILE="$CA_FILE" \
    timed_ms "$DRIVER" bench 1.20.1 --preset visual
}
median() { sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

# Wall time to the millisecond (GNU time's own figure has two decimals: 10 ms steps, a sixth
# of curl's time here) around GNU time, which still gives the peak memory; both sides pay the
# same fork and wait.
timed_ms() {
  local start=$EPOCHREALTIME out end
  out=$(timed "$@") || return 1
  end=$EPOCHREALTIME
  echo "$(awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }') ${out#* }"
}

# The replay's list: the requests of one installation of the six mods one by one, in order.
rm -rf "$WORK/data"
: >"$WORK/logs/access.log"
ours "" >/dev/null
cp "$WORK/logs/access.log" "$WORK/requests.txt"
REQUESTS=$(wc -l <"$WORK/requests.txt")
awk -v base="$BASE" -v out="$WORK/curl-out" '{ printf "url = \"%s%s\"\noutput = \"%s/%d\"\n", base, $1, out, NR }' \
  "$WORK/requests.txt" >"$WORK/replay.cfg"
echo "mod_install_bench: $REQUESTS requests in one installation one by one"

TOOLS="sequential replay parallel curl preset curl-preset"
# BENCH_BEFORE=<build folder of an older commit>: its driver runs beside in every round.
BEFORE=${BENCH_BEFORE:-}
if [ -n "$BEFORE" ]; then
  BEFORE_DRIVER=$BEFORE/bench/mod_install_bench
  [ -x "$BEFORE_DRIVER" ] || { echo "mod_install_bench: no driver at $BEFORE_DRIVER" >&2; exit 1; }
  TOOLS="$TOOLS sequential-before parallel-before"
fi
echo "mod_install_bench: load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
LOAD_BEFORE_RUNS=$(cut -d' ' -f1 /proc/loadavg)
declare -A SECS KB BEST
for tool in $TOOLS; do : >"$WORK/$tool.s"; : >"$WORK/$tool.kb"; done
# Round by round, every tool once a round, so that a change of the machine's load between
# rounds weighs on both sides alike; each run starts with nothing of the run before left to
# write back to the disk.
for _ in $(seq "$RUNS"); do
  for tool in $TOOLS; do
    rm -rf "$WORK/data" "$WORK/curl-out"
    sync
    case $tool in
      sequential) read -r s kb < <(ours "") ;;
      # One curl process, one connection, the same requests one after the other.
      replay)
        read -r s kb < <(timed_ms curl --http1.1 --cacert "$CA_FILE" --create-dirs -fsS -K "$WORK/replay.cfg") ;;
      parallel) read -r s kb < <(ours --parallel) ;;
      sequential-before) read -r s kb < <(ours "" "$BEFORE_DRIVER") ;;
      parallel-before) read -r s kb < <(ours --parallel "$BEFORE_DRIVER") ;;
      preset) read -r s kb < <(ours_preset); check_preset ;;
      curl-preset)
        read -r s kb < <(timed_ms curl --parallel --parallel-max 8 --http1.1 --cacert "$CA_FILE" --create-dirs -fsS \
          -K "$WORK/curl-preset.cfg") ;;
      curl)
        read -r s kb < <(timed_ms curl --parallel --parallel-max 8 --http1.1 --cacert "$CA_FILE" --create-dirs -fsS \
          -K "$WORK/curl.cfg") ;;
    esac
    if [ "$tool" = sequential ] || [ "$tool" = parallel ] || [ "$tool" = sequential-before ]; then
      (cd / && sha1sum --quiet -c "$WORK/sha1sums") || { echo "mod_install_bench: installed files fail sha1sum" >&2; exit 1; }
    fi
    echo "$s" >>"$WORK/$tool.s"; echo "$kb" >>"$WORK/$tool.kb"
  done
done
for tool in $TOOLS; do
  SECS[$tool]=$(median <"$WORK/$tool.s")
  BEST[$tool]=$(sort -n "$WORK/$tool.s" | head -1)
  KB[$tool]=$(sort -n "$WORK/$tool.kb" | tail -1)
  echo "mod_install_bench: $tool runs (s): $(sort -n "$WORK/$tool.s" | tr '\n' ' ')"
done
echo "mod_install_bench: load average after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
LOAD_BEFORE=$LOAD_BEFORE_RUNS

echo
printf "%-40s %9s %10s %12s\n" "tool (median of $RUNS)" "seconds" "vs anchor" "peak MiB"
for t in "install_custom_mod one by one:sequential:replay" "curl replay, one connection:replay:replay" \
  "install_custom_mod all at once:parallel:sequential" "curl --parallel (files only):curl:curl" \
  "install_mod_preset visual:preset:curl-preset" "curl --parallel (preset files):curl-preset:curl-preset" \
  ${BEFORE:+"before, one by one:sequential-before:replay" "before, all at once:parallel-before:sequential-before"}; do
  IFS=: read -r name key anchor <<<"$t"
  python3 -c "import sys; name,s,kb,c=sys.argv[1:]; print(f'{name:<40} {float(s):9.3f} {float(s)/max(float(c),0.001):9.2f}x {int(kb)/1024:12.1f}')" \
    "$name" "${SECS[$key]}" "${KB[$key]}" "${SECS[$anchor]}"
done

# The program's own memory: the real program installing the six mods one by one, then all at
# once, its resident size sampled against its idle size.
MEMORY=""
if command -v node >/dev/null 2>&1 && [ -x "$BUILD_DIR/corvalith" ]; then
  rm -rf "$WORK/data" "$WORK/memory-home"
  MEMORY=$(CORVALITH_BINARY="$BUILD_DIR/corvalith" CORVALITH_MODRINTH_API_URL="$BASE" SSL_CERT_FILE="$CA_FILE" \
    node "$ROOT/bench/mod_memory.mjs" "$WORK/memory-home" iris modmenu cloth-config chunky lithium ferrite-core) ||
    { echo "mod_install_bench: the program's memory run failed" >&2; MEMORY=""; }
  echo "mod_install_bench: the program's memory: $MEMORY"
fi
field() { tr ' ' '\n' <<<"$1" | sed -n "s/^$2=//p"; }

# The rows of ./dev bench's table: measure, N, launcher, anchor, ratio, target.
if [ -n "${CORVALITH_BENCH_ROWS:-}" ]; then
  python3 - "$CORVALITH_BENCH_ROWS" "load $LOAD_BEFORE to $(cut -d' ' -f1 /proc/loadavg), $(bench_ca_words)" \
    "${SECS[sequential]}" "${SECS[replay]}" "${SECS[parallel]}" "${SECS[curl]}" "${SECS[preset]}" "${SECS[curl-preset]}" \
    "${SECS[sequential-before]:-0}" "${SECS[parallel-before]:-0}" "$REQUESTS" "${BEST[sequential]}" "${BEST[replay]}" \
    "$(field "$MEMORY" idle_mib)" "$(field "$MEMORY" sequential_mib)" "$(field "$MEMORY" parallel_mib)" <<'PY'
import sys
rows, load = sys.argv[1:3]
seq, replay, par, curl, preset, curl_preset, seq_before, par_before = map(float, sys.argv[3:11])
requests = sys.argv[11]
best_seq, best_replay = map(float, sys.argv[12:14])
mem = [float(v) if v else None for v in sys.argv[14:17]]
def row(name, n, ours, anchor, ratio, target):
    return "\t".join([load, name, str(n), ours, anchor, ratio, target]) + "\n"
with open(rows, "a") as out:
    before = f", before {seq_before:.3f} s" if seq_before else ""
    out.write(row("mods: one by one", 8, f"{seq:.3f} s", f"curl replay {replay:.3f} s ({requests} req.){before}",
                  f"{seq / replay:.2f}", "<= 1.50"))
    out.write(row("mods: one by one, best runs", 8, f"{best_seq:.3f} s", f"curl replay {best_replay:.3f} s",
                  f"{best_seq / best_replay:.2f}", ""))
    before = f", before {par_before:.3f} s" if par_before else ""
    out.write(row("mods: all at once", 8, f"{par:.3f} s", f"one by one {seq:.3f} s{before}", f"{par / seq:.2f}", "<= 1.00"))
    out.write(row("mods: all at once vs curl", 8, f"{par:.3f} s", f"curl --parallel {curl:.3f} s", f"{par / curl:.2f}", ""))
    out.write(row("mods: preset, rounds included", 7, f"{preset:.3f} s", f"curl --parallel {curl_preset:.3f} s",
                  f"{preset / curl_preset:.2f}", "<= 1.20"))
    if mem[0] is not None:
        worst = max(m for m in mem[1:] if m is not None)
        out.write(row("mods: program's memory installing", 8, f"+{worst - mem[0]:.1f} MiB",
                      f"its idle {mem[0]:.1f} MiB", "", "<= 8 MiB above idle"))
PY
fi

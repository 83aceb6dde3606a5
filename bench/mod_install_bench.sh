#!/usr/bin/env bash
# Mod installation benchmark over loopback TLS.
# A loopback nginx with a test CA made on the fly serves a small Modrinth: projects and
# version lists in Modrinth's published shape, and eight JARs (real ZIP archives of real mod
# sizes, 0.1 to 5 MB). Six mods are installed with their required dependencies (eight JARs in
# all, API requests included), one after the other and all at once, timed against
# `curl --parallel` fetching the same eight files; the installed files are checked with sha1sum.
# Then the visual preset, whose skin loader here requires Cloth Config (a second round of
# look-ups), against curl fetching its seven files. Its rows join the table of
# bench/full_version.sh through CORVALITH_BENCH_ROWS when ./dev bench sets it.
# Usage: bench/mod_install_bench.sh [build-dir]   (run by ./dev bench; BENCH_RUNS rounds, 3 by
# default; BENCH_SYSTEM_CA=1 trusts the system's CA bundle as well, see below)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${1:-$ROOT/build}
FIXTURES=${CORVALITH_FIXTURES:-$ROOT/tests/fixtures}
RUNS=${BENCH_RUNS:-3}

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
# BENCH_SYSTEM_CA=1: both sides trust the system's CA bundle with the test CA added, as a
# player's machine does (about 145 certificates), instead of the test CA alone. The program reads
# the bundle once per run; the curl tool reads it again for every new connection.
CA_FILE=$WORK/ca.pem
if [ "${BENCH_SYSTEM_CA:-0}" = 1 ]; then
  CA_FILE=$WORK/system-and-test-ca.pem
  cat /etc/ssl/certs/ca-certificates.crt "$WORK/ca.pem" >"$CA_FILE"
fi

mkdir -p "$WORK/logs" "$WORK/tmp"
cat >"$WORK/nginx.conf" <<NGINX
user root;
worker_processes 2;
pid $WORK/nginx.pid;
error_log $WORK/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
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

ours() {  # $1: "" or --parallel
  XDG_DATA_HOME="$WORK/data" CORVALITH_MODRINTH_API_URL="$BASE" SSL_CERT_FILE="$CA_FILE" \
    timed_ms "$DRIVER" bench 1.21.1 $1 iris modmenu cloth-config chunky lithium ferrite-core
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

TOOLS="sequential parallel curl preset curl-preset"
echo "mod_install_bench: load average before the runs: $(cut -d' ' -f1-3 /proc/loadavg) on $(nproc) cores"
LOAD_BEFORE_RUNS=$(cut -d' ' -f1 /proc/loadavg)
declare -A SECS KB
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
      parallel) read -r s kb < <(ours --parallel) ;;
      preset) read -r s kb < <(ours_preset); check_preset ;;
      curl-preset)
        read -r s kb < <(timed_ms curl --parallel --parallel-max 8 --http1.1 --cacert "$CA_FILE" --create-dirs -fsS \
          -K "$WORK/curl-preset.cfg") ;;
      curl)
        read -r s kb < <(timed_ms curl --parallel --parallel-max 8 --http1.1 --cacert "$CA_FILE" --create-dirs -fsS \
          -K "$WORK/curl.cfg") ;;
    esac
    if [ "$tool" = sequential ] || [ "$tool" = parallel ]; then
      (cd / && sha1sum --quiet -c "$WORK/sha1sums") || { echo "mod_install_bench: installed files fail sha1sum" >&2; exit 1; }
    fi
    echo "$s" >>"$WORK/$tool.s"; echo "$kb" >>"$WORK/$tool.kb"
  done
done
for tool in $TOOLS; do
  SECS[$tool]=$(median <"$WORK/$tool.s")
  KB[$tool]=$(sort -n "$WORK/$tool.kb" | tail -1)
  echo "mod_install_bench: $tool runs (s): $(sort -n "$WORK/$tool.s" | tr '\n' ' ')"
done
echo "mod_install_bench: load average after the runs: $(cut -d' ' -f1-3 /proc/loadavg)"
LOAD_BEFORE=$LOAD_BEFORE_RUNS

echo
printf "%-34s %9s %10s %12s\n" "tool (median of $RUNS)" "seconds" "vs curl" "peak MiB"
for t in "install_custom_mod one by one:sequential:curl" "install_custom_mod all at once:parallel:curl" \
  "curl --parallel (files only):curl:curl" "install_mod_preset visual:preset:curl-preset" \
  "curl --parallel (preset files):curl-preset:curl-preset"; do
  IFS=: read -r name key anchor <<<"$t"
  python3 -c "import sys; name,s,kb,c=sys.argv[1:]; print(f'{name:<34} {float(s):9.3f} {float(s)/max(float(c),0.001):9.2f}x {int(kb)/1024:12.1f}')" \
    "$name" "${SECS[$key]}" "${KB[$key]}" "${SECS[$anchor]}"
done

# The rows of ./dev bench's table: measure, N, launcher, anchor, ratio, target.
if [ -n "${CORVALITH_BENCH_ROWS:-}" ]; then
  python3 - "$CORVALITH_BENCH_ROWS" "load $LOAD_BEFORE to $(cut -d' ' -f1 /proc/loadavg)" \
    "${SECS[sequential]}" "${SECS[parallel]}" "${SECS[curl]}" "${SECS[preset]}" "${SECS[curl-preset]}" \
    "${KB[sequential]}" "${KB[parallel]}" "${KB[curl]}" "${KB[preset]}" "${KB[curl-preset]}" <<'PY'
import sys
rows, load = sys.argv[1:3]
seq, par, curl, preset, curl_preset = map(float, sys.argv[3:8])
kb_seq, kb_par, kb_curl, kb_preset, kb_curl_preset = (int(v) / 1024 for v in sys.argv[8:13])
def row(name, n, ours, anchor, ratio, target):
    return "\t".join([load, name, str(n), ours, anchor, ratio, target]) + "\n"
with open(rows, "a") as out:
    out.write(row("mods: one by one", 8, f"{seq:.2f} s", f"curl --parallel {curl:.2f} s", f"{seq / curl:.2f}", "<= 1.30"))
    out.write(row("mods: all at once", 8, f"{par:.2f} s", f"curl --parallel {curl:.2f} s", f"{par / curl:.2f}", "<= 1.00"))
    out.write(row("mods: preset, rounds included", 7, f"{preset:.2f} s", f"curl --parallel {curl_preset:.2f} s",
                  f"{preset / curl_preset:.2f}", "<= 1.20"))
    worst = max(kb_par - kb_curl, kb_preset - kb_curl_preset)
    out.write(row("mods: peak memory above curl", 8, f"+{worst:.1f} MiB", f"curl {kb_curl:.1f} MiB", "", "<= 8 MiB"))
PY
fi

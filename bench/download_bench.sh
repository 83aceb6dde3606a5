#!/usr/bin/env bash
# Batch download benchmark over loopback TLS.
# Builds a mirror shaped like a game version (the asset objects of a real asset index plus the
# libraries and client of a real version JSON, random bytes of the same sizes), serves it with
# nginx behind a test CA made on the fly, and times the download manager against
# `curl --parallel` and `aria2c` on the same files at the same concurrency.
# Usage: bench/download_bench.sh [build-dir]   (run by ./dev bench)
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$(pwd)
BUILD_DIR=${1:-$ROOT/build}
FIXTURES=${CORVALITH_FIXTURES:-$ROOT/tests/fixtures}
CONCURRENCIES=${BENCH_CONCURRENCY:-"6 16"}

BENCH_NAME=download_bench
. "$ROOT/bench/lib/loopback_tls.sh"
require_tools nginx curl aria2c openssl python3 sha1sum /usr/bin/time

cmake --build "$BUILD_DIR" --target download_bench >/dev/null
DRIVER="$BUILD_DIR/bench/download_bench"

WORK=$(mktemp -d /tmp/corvalith-bench.XXXXXX)
chmod 755 "$WORK"
cleanup() {
  [ -f "$WORK/nginx.pid" ] && nginx -p "$WORK" -c "$WORK/nginx.conf" -s stop 2>/dev/null || true
  sleep 0.2
  rm -rf "$WORK"
}
trap cleanup EXIT

echo "download_bench: generating the mirror in $WORK"
python3 - "$FIXTURES" "$WORK" <<'EOF'
import hashlib, json, os, sys
fixtures, work = sys.argv[1], sys.argv[2]
index = json.load(open(os.path.join(fixtures, "mojang", "assets-index-17.json")))
version = json.load(open(os.path.join(fixtures, "mojang", "1.21.1.json")))
sizes = [o["size"] for o in {o["hash"]: o for o in index["objects"].values()}.values()]
for lib in version.get("libraries", []):
    art = lib.get("downloads", {}).get("artifact")
    if art and "size" in art:
        sizes.append(art["size"])
sizes.append(version["downloads"]["client"]["size"])
mirror = os.path.join(work, "mirror")
with open(os.path.join(work, "items.tsv"), "w") as items:
    for i, size in enumerate(sizes):
        data = os.urandom(size)
        h = hashlib.sha1(data).hexdigest()
        rel = f"{h[:2]}/{h}"
        os.makedirs(os.path.join(mirror, h[:2]), exist_ok=True)
        with open(os.path.join(mirror, rel), "wb") as f:
            f.write(data)
        items.write(f"{rel}\t{size}\t{h}\n")
print(f"download_bench: {len(sizes)} files, {sum(sizes) / 1e6:.0f} MB")
EOF

echo "download_bench: making the test CA and the server certificate"
make_test_ca "$WORK"
# Both sides trust the system's bundle with the test CA added (BENCH_TEST_CA=1: the test CA alone).
CA_FILE=$(bench_ca_file "$WORK")

PORT=$(free_port)
mkdir -p "$WORK/logs" "$WORK/tmp"
cat >"$WORK/nginx.conf" <<EOF
user root;
worker_processes 4;
pid $WORK/nginx.pid;
error_log $WORK/logs/error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  keepalive_timeout 60s;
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
    root $WORK/mirror;
  }
}
EOF
nginx -p "$WORK" -c "$WORK/nginx.conf"
BASE="https://127.0.0.1:$PORT"
for _ in $(seq 50); do curl -s --cacert "$WORK/ca.pem" -o /dev/null "$BASE/" && break; sleep 0.1; done
# Warm the page cache so that every run reads the mirror from memory.
cat "$WORK"/mirror/*/* >/dev/null

make_lists() {  # $1: output folder
  local out=$1
  awk -v base="$BASE" -v out="$out" -F'\t' '{ printf "%s/%s\t%s\t%s\t%s/%s\n", base, $1, $2, $3, out, $1 }' \
    "$WORK/items.tsv" >"$WORK/ours.tsv"
  awk -v base="$BASE" -v out="$out" -F'\t' '{ printf "url = \"%s/%s\"\noutput = \"%s/%s\"\n", base, $1, out, $1 }' \
    "$WORK/items.tsv" >"$WORK/curl.cfg"
  awk -v base="$BASE" -v out="$out" -F'\t' '{ split($1, p, "/"); printf "%s/%s\n  dir=%s/%s\n  out=%s\n  checksum=sha-1=%s\n", base, $1, out, p[1], p[2], $3 }' \
    "$WORK/items.tsv" >"$WORK/aria2.txt"
  awk -v out="$out" -F'\t' '{ printf "%s  %s/%s\n", $3, out, $1 }' "$WORK/items.tsv" >"$WORK/sha1sums"
}

RESULTS=()
for n in $CONCURRENCIES; do
  out="$WORK/out"
  make_lists "$out"

  rm -rf "$out"; sync
  read -r ours_s ours_kb < <(SSL_CERT_FILE="$CA_FILE" timed "$DRIVER" "$WORK/ours.tsv" "$n")
  (cd / && sha1sum --quiet -c "$WORK/sha1sums") || { echo "download_bench: our files fail sha1sum" >&2; exit 1; }

  rm -rf "$out"; sync
  read -r curl_s curl_kb < <(timed curl --parallel --parallel-max "$n" --http1.1 --cacert "$CA_FILE" \
    --create-dirs -fsS -K "$WORK/curl.cfg")

  rm -rf "$out"; sync
  read -r aria_s aria_kb < <(timed aria2c -j "$n" -i "$WORK/aria2.txt" --ca-certificate="$CA_FILE" \
    --file-allocation=none --auto-file-renaming=false --allow-overwrite=true --console-log-level=error \
    --summary-interval=0 --download-result=hide -q)
  rm -rf "$out"

  RESULTS+=("$n $ours_s $ours_kb $curl_s $curl_kb $aria_s $aria_kb")
done

echo
echo "download_bench: trusting $(bench_ca_words)"
printf "%-5s %-18s %9s %10s %12s\n" "N" "tool" "seconds" "vs curl" "peak MiB"
for row in "${RESULTS[@]}"; do
  read -r n ours_s ours_kb curl_s curl_kb aria_s aria_kb <<<"$row"
  for t in "download manager:$ours_s:$ours_kb" "curl --parallel:$curl_s:$curl_kb" "aria2c:$aria_s:$aria_kb"; do
    IFS=: read -r name s kb <<<"$t"
    python3 -c "import sys; n,name,s,kb,c=sys.argv[1:]; print(f'{n:<5} {name:<18} {float(s):9.2f} {float(s)/float(c):9.2f}x {int(kb)/1024:12.1f}')" \
      "$n" "$name" "$s" "$kb" "$curl_s"
  done
done

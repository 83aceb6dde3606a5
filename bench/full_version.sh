#!/usr/bin/env bash
# Full-version benchmark: a loopback nginx mirror over TLS (test CA) serves a version shaped
# like the real 1.21.1; times a cold download_version, a second one of the installed version
# and verify_profile_integrity, beside curl --parallel over the same files at the same
# concurrency and sha1sum over the files that verification hashes.
set -euo pipefail
HERE=$(cd "$(dirname "$0")" && pwd)
BUILD_DIR=$(cd "${1:-$HERE/../build}" && pwd)
FIXTURES=${CORVALITH_FIXTURES:-$HERE/../tests/fixtures}
CONCURRENCY=6  # the downloadConcurrency default
PORT=${CORVALITH_BENCH_PORT:-18443}
# Kept between runs (the mirror takes a while to make); readable by nginx's workers.
WORK=${CORVALITH_BENCH_DIR:-/tmp/corvalith-bench-version}
MIRROR=$WORK/mirror
BASE=https://127.0.0.1:$PORT

for tool in nginx curl openssl python3 sha1sum; do
  command -v "$tool" >/dev/null 2>&1 || { echo "full_version: $tool is missing" >&2; exit 1; }
done
mkdir -p "$WORK" && chmod 755 "$WORK"
cmake --build "$BUILD_DIR" --target version_download_bench >/dev/null
DRIVER=$BUILD_DIR/bench/version_download_bench

# The mirror's files take a while to make; they are kept between runs.
if [ ! -f "$MIRROR/.complete" ]; then
  rm -rf "$MIRROR"
  python3 "$HERE/make_version_mirror.py" "$FIXTURES/mojang/1.21.1.json" \
    "$FIXTURES/mojang/assets-index-17.json" "$MIRROR" "$BASE"
  touch "$MIRROR/.complete"
fi

# Test CA and a certificate for 127.0.0.1.
if [ ! -f "$WORK/ca.pem" ]; then
  openssl req -x509 -newkey rsa:2048 -nodes -days 30 -subj "/CN=Corvalith bench CA" \
    -keyout "$WORK/ca.key" -out "$WORK/ca.pem" 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
    -keyout "$WORK/server.key" -out "$WORK/server.csr" 2>/dev/null
  printf 'subjectAltName=IP:127.0.0.1\n' >"$WORK/san.ext"
  openssl x509 -req -in "$WORK/server.csr" -CA "$WORK/ca.pem" -CAkey "$WORK/ca.key" -CAcreateserial \
    -days 30 -extfile "$WORK/san.ext" -out "$WORK/server.pem" 2>/dev/null
fi

cat >"$WORK/nginx.conf" <<EOF
daemon off;
worker_processes 2;
pid $WORK/nginx.pid;
error_log $WORK/nginx-error.log warn;
events { worker_connections 1024; }
http {
  access_log off;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 100000;
  keepalive_timeout 60s;
  client_body_temp_path $WORK/tmp-body;
  proxy_temp_path $WORK/tmp-proxy;
  fastcgi_temp_path $WORK/tmp-fastcgi;
  uwsgi_temp_path $WORK/tmp-uwsgi;
  scgi_temp_path $WORK/tmp-scgi;
  types { application/json json; }
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$PORT ssl;
    ssl_certificate $WORK/server.pem;
    ssl_certificate_key $WORK/server.key;
    root $MIRROR;
  }
}
EOF
nginx -c "$WORK/nginx.conf" &
NGINX_PID=$!
cleanup() { kill "$NGINX_PID" 2>/dev/null || true; wait "$NGINX_PID" 2>/dev/null || true; }
trap cleanup EXIT
for _ in $(seq 50); do curl -s --cacert "$WORK/ca.pem" -o /dev/null "$BASE/meta/mc/game/version_manifest_v2.json" && break; sleep 0.1; done

now_ms() { date +%s%3N; }

# The launcher, in a fresh game data folder.
rm -rf "$WORK/home" && mkdir -p "$WORK/home"
RESULT=$(HOME=$WORK/home XDG_DATA_HOME=$WORK/home SSL_CERT_FILE=$WORK/ca.pem \
  CORVALITH_METADATA_URL=$BASE/meta CORVALITH_METADATA_FALLBACK_URL=$BASE/meta \
  CORVALITH_RESOURCES_URL=$BASE/res CORVALITH_LIBRARIES_URL=$BASE/libraries \
  CORVALITH_API_URL=https://127.0.0.1:9 CORVALITH_PUBLIC_RESOLVER=tcp://127.0.0.1:9 \
  "$DRIVER" 1.21.1 | tail -1)
echo "launcher: $RESULT"
field() { echo "$RESULT" | tr ' ' '\n' | sed -n "s/^$1=//p"; }

# curl --parallel over the same files, same concurrency, into a fresh folder.
rm -rf "$WORK/curl-out" && mkdir -p "$WORK/curl-out"
T0=$(now_ms)
(cd "$WORK/curl-out" && curl --parallel --parallel-max "$CONCURRENCY" --http1.1 --cacert "$WORK/ca.pem" \
  --create-dirs -s -S -f -K "$MIRROR/curl.cfg")
CURL_MS=$(( $(now_ms) - T0 ))

# sha1sum over the files that verification hashes.
T0=$(now_ms)
(cd "$MIRROR" && xargs -a hashed.txt sha1sum >/dev/null)
SHA_MS=$(( $(now_ms) - T0 ))

COLD=$(field cold_ms); WARM=$(field warm_ms); VERIFY=$(field verify_ms); RSS=$(field peak_rss_kib)
awk -v cold="$COLD" -v warm="$WARM" -v verify="$VERIFY" -v curl="$CURL_MS" -v sha="$SHA_MS" -v rss="$RSS" 'BEGIN {
  printf "cold download      %7d ms   curl --parallel %7d ms   ratio %.2f (target <= 1.30)\n", cold, curl, cold / curl
  printf "second download    %7d ms   of cold %.1f %% (target < 5 %%)\n", warm, 100 * warm / cold
  printf "verification       %7d ms   sha1sum %7d ms   ratio %.2f (target <= 1.50)\n", verify, sha, verify / (sha > 0 ? sha : 1)
  printf "peak memory        %7.1f MiB (target < 100 MiB)\n", rss / 1024
}'

# Shared by the loopback TLS benchmarks (sourced, not run): the tool check, the test CA with a
# server certificate for 127.0.0.1, a free port, and the timed run. The caller sets BENCH_NAME
# (for messages) and WORK (its scratch folder).

require_tools() {  # tools...
  local tool
  for tool in "$@"; do
    command -v "$tool" >/dev/null 2>&1 || { echo "$BENCH_NAME: $tool is missing" >&2; exit 1; }
  done
}

# ca.pem, server.pem and server.key in the folder $1.
make_test_ca() {
  (
    cd "$1"
    openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout ca.key -out ca.pem -days 2 \
      -subj "/CN=Corvalith bench CA" -addext "basicConstraints=critical,CA:TRUE" \
      -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -keyout server.key -out server.csr \
      -subj "/CN=127.0.0.1" 2>/dev/null
    printf "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n" >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out server.pem -days 2 \
      -extfile server.ext 2>/dev/null
  )
}

# The CA file both sides trust, made in the folder $1: by default the system's bundle with the
# test CA added (what a player's machine trusts, some 145 certificates); the test CA alone with
# BENCH_TEST_CA=1.
bench_ca_file() {
  if [ "${BENCH_TEST_CA:-0}" = 1 ]; then
    echo "$1/ca.pem"
    return
  fi
  cat /etc/ssl/certs/ca-certificates.crt "$1/ca.pem" >"$1/system-and-test-ca.pem"
  echo "$1/system-and-test-ca.pem"
}
# What bench_ca_file gave, in words, for the tables.
bench_ca_words() {
  if [ "${BENCH_TEST_CA:-0}" = 1 ]; then echo "the test CA alone"; else
    echo "the system store ($(grep -c 'BEGIN CERTIFICATE' /etc/ssl/certs/ca-certificates.crt) certificates) and the test CA"; fi
}

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

# Runs one command; prints "<seconds> <peak KiB>".
timed() {
  local stats=$WORK/time.out
  /usr/bin/time -f "%e %M" -o "$stats" "$@" >"$WORK/run.log" 2>&1 || {
    echo "$BENCH_NAME: run failed: $*" >&2
    tail -5 "$WORK/run.log" >&2
    return 1
  }
  cat "$stats"
}

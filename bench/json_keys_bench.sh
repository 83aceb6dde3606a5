#!/usr/bin/env bash
# Objects of many keys: the parser, the JSON value and the dispatcher's argument reader.
# Usage: bench/json_keys_bench.sh [build-dir]   (run by ./dev bench)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-$(pwd)/build}
cmake --build "$BUILD_DIR" --target json_keys_bench >/dev/null
"$BUILD_DIR/bench/json_keys_bench"

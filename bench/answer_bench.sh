#!/usr/bin/env bash
# Whole-file answers: read_file_bytes at its 16 MiB limit, and the largest embedded asset
# served as stored and decoded (the loopback transport sends the stored form).
# Usage: bench/answer_bench.sh [build-dir]   (run by ./dev bench)
set -euo pipefail
cd "$(dirname "$0")/.."
BUILD_DIR=${1:-$(pwd)/build}
cmake --build "$BUILD_DIR" --target answer_bench >/dev/null
"$BUILD_DIR/bench/answer_bench"

#!/usr/bin/env bash
# Configures (Ninja) and builds everything: library, programs, tests, benchmarks.
# Usage: scripts/build.sh [BUILD_DIR] [extra cmake args...]   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=build
if [[ $# -gt 0 && $1 != -* ]]; then
  build_dir=$1
  shift
fi

cmake -S . -B "$build_dir" -G Ninja "$@"
cmake --build "$build_dir" -j "$(nproc)"

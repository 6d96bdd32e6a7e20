#!/usr/bin/env bash
# Configures (Ninja) and builds everything: library, programs, examples, tests, benchmarks.
# Warnings are errors here (WEBDB_WERROR=ON; -DWEBDB_WERROR=OFF among the cmake args turns that
# off). WEBDB_TARGETS="a b" builds only those targets (and what they need).
# Usage: scripts/build.sh [BUILD_DIR] [extra cmake args...]   (BUILD_DIR defaults to build)
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/common.sh
source scripts/common.sh
split_build_args "$@"

cmake -S . -B "$build_dir" -G Ninja -DWEBDB_WERROR=ON "${cmake_args[@]}"
read -r -a targets <<<"${WEBDB_TARGETS:-}"
cmake --build "$build_dir" -j "$(nproc)" ${targets[@]+--target "${targets[@]}"}

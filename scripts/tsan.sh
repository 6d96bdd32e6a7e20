#!/usr/bin/env bash
# Builds the tests that start threads with ThreadSanitizer (in build-tsan: only the test
# executables they live in, no benchmarks) and runs them. Any report fails the run.
# Usage: scripts/tsan.sh [BUILD_DIR]   (BUILD_DIR defaults to build-tsan)
set -euo pipefail
cd "$(dirname "$0")/.."

build=${1:-build-tsan}

# The threaded tests: a test executable and a GoogleTest filter per line. This is the one
# place that says which tests run under ThreadSanitizer; add a line for each new threaded
# suite (the server tests belong here too).
threaded=(
  "test_platform Application.*:Thread.*"
  "test_db *SQLThread*:*RunSQL*"
  "test_command CommandListITS.*:WebDBCommand.MessageSplitAcrossManySmallWritesIsReadWhole:DBCommands.*"
  "test_client *"
  "test_server *"
)

targets=()
for line in "${threaded[@]}"; do targets+=("${line%% *}"); done
targets+=(webdb-server webdb)  # the server and program tests start them; their own reports fail them (exit code)

cmake -S . -B "$build" -G Ninja -DWEBDB_TSAN=ON -DWEBDB_WERROR=ON -DWEBDB_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target "${targets[@]}"

# halt_on_error: the first report ends the test run with a failure. The suppressions file
# holds only proven false positives in libraries we do not build, each with its reason.
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/scripts/tsan.supp ${TSAN_OPTIONS:-}"

# ThreadSanitizer needs the classic address-space layout; a kernel with wide mmap
# randomisation makes it abort at start, so the tests run with randomisation off.
run=()
if command -v setarch >/dev/null 2>&1 && setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R)
fi

failed=()
for line in "${threaded[@]}"; do
  exe=${line%% *}
  filter=${line#* }
  echo "== $exe --gtest_filter=$filter"
  if ! "${run[@]}" "$build/tests/$exe" --gtest_filter="$filter" --gtest_brief=1; then
    failed+=("$exe")
  fi
done

if [[ ${#failed[@]} -gt 0 ]]; then
  echo "tsan.sh: failed: ${failed[*]}" >&2
  exit 1
fi
echo "tsan.sh: the threaded tests ran without a ThreadSanitizer report"

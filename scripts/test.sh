#!/usr/bin/env bash
# Installs what is missing, builds, starts the local PostgreSQL cluster and runs every test.
# Usage: scripts/test.sh [BUILD_DIR] [extra cmake args...]   (BUILD_DIR defaults to build)
# Exits with ctest's code. A cluster this script started is stopped again on every path; one
# that was already running is left running. A WEBDB_PG_CONN already set is used as it is.
set -euo pipefail
cd "$(dirname "$0")/.."
# shellcheck source=scripts/common.sh
source scripts/common.sh
split_build_args "$@"

bash scripts/install.sh
bash scripts/build.sh "$build_dir" "${cmake_args[@]}"

if [[ -n ${WEBDB_PG_CONN:-} ]]; then
  echo "test.sh: using the PostgreSQL server named by WEBDB_PG_CONN"
else
  if ! bash scripts/pg.sh status; then
    trap 'bash scripts/pg.sh stop || true' EXIT  # stop the cluster that this run starts
  fi
  if bash scripts/pg.sh start; then
    eval "$(bash scripts/pg.sh env)"
  elif [[ ${CI:-} == true ]]; then
    exit 1  # in CI the server tests must run
  else
    echo "test.sh: PostgreSQL is not available; its tests report themselves skipped" >&2
  fi
fi

status=0
ctest --test-dir "$build_dir" --output-on-failure -j2 || status=$?
exit "$status"

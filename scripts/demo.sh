#!/usr/bin/env bash
# The README's first command: installs what is missing, builds the library and webdb only (no
# tests or benchmarks), then runs webdb on an embedded SQLite database made in a temporary
# directory (a script with Go separators, then a query with a positional parameter printed as a
# table).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install.sh
WEBDB_TARGETS=webdb bash scripts/build.sh build

repo=$(pwd)
work=$(mktemp -d "${TMPDIR:-/tmp}/webdb-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
cp scripts/demo.sql "$work/"
cd "$work"
export PATH="$repo/build:$PATH"

run() {
  local shown="" arg
  for arg in "$@"; do  # quoted where needed, so that the shown command can be pasted back
    if [[ $arg =~ ^[A-Za-z0-9_./=:-]+$ ]]; then shown+=" $arg"; else shown+=" '$arg'"; fi
  done
  printf '\n$%s\n' "$shown"
  "$@"
}

echo
echo "webdb demo: a SQLite database made from demo.sql, then a query with a positional parameter"
run webdb sql demo.db -f demo.sql
run webdb sql demo.db "SELECT item, qty, price FROM stock WHERE qty > ? ORDER BY qty DESC" -p 2

#!/usr/bin/env bash
# The README's first command: installs what is missing, builds, then runs webdb on an embedded
# SQLite database made in a temporary directory (a script with Go separators, then a query with a
# positional parameter printed as a table).
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install.sh
bash scripts/build.sh build

work=$(mktemp -d "${TMPDIR:-/tmp}/webdb-demo.XXXXXX")
trap 'rm -rf "$work"' EXIT
db=$work/demo.db

run() {
  printf '\n$ %s\n' "$*"
  "$@"
}

run build/webdb sql "$db" -f scripts/demo.sql
run build/webdb sql "$db" "SELECT item, qty, price FROM stock WHERE qty > ? ORDER BY qty DESC" -p 2

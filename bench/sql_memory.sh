#!/usr/bin/env bash
# Peak memory (maximum resident set) of `webdb sql` printing a big result, beside its
# baselines: 5M rows of a SQLite file against the sqlite3 shell printing the same rows, and
# 1M rows from PostgreSQL through ODBC with the cursor the program uses by default against
# the driver copying the whole result (UseDeclareFetch=0). The PostgreSQL part needs
# WEBDB_PG_CONN (eval "$(bash scripts/pg.sh env)"); it is skipped without it.
# Usage: bench/sql_memory.sh [BUILD_DIR]   (BUILD_DIR defaults to build; rows: SQLITE_ROWS, PG_ROWS)
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
webdb="$build/webdb"
[[ -x $webdb ]] || webdb="$build/apps/webdb/webdb"
[[ -x $webdb ]] || { echo "sql_memory.sh: no webdb program in $build" >&2; exit 2; }
sqlite_rows=${SQLITE_ROWS:-5000000}
pg_rows=${PG_ROWS:-1000000}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# Runs the command with its output discarded; prints its peak resident memory in kB and its
# wall time in seconds.
peak() {
  /usr/bin/time -f '%M %e' -o "$work/time" "$@" >/dev/null
  read -r kb secs <"$work/time"
  printf '%8d kB  %6.2f s' "$kb" "$secs"
}

db="$work/rows.db"
sqlite3 "$db" "CREATE TABLE t (id INTEGER, name TEXT, price REAL, qty INTEGER);
WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < $sqlite_rows)
INSERT INTO t SELECT x, 'name number ' || x, x * 0.25, x % 1000 FROM c;"
query="SELECT id, name, price, qty FROM t"
echo "SQLite, $sqlite_rows rows x 4, printed as CSV"
echo "  sqlite3 -csv      $(peak sqlite3 -csv "$db" "$query")"
echo "  webdb sql --csv   $(peak "$webdb" sql "$db" "$query" --format csv)"
echo "  webdb sql table   $(peak "$webdb" sql "$db" "$query")"

if [[ -n ${WEBDB_PG_CONN:-} ]]; then
  pg_query="SELECT g AS id, 'name number ' || g AS name, g * 0.25::float8 AS price, g % 1000 AS qty
FROM generate_series(1, $pg_rows) AS g"
  echo "PostgreSQL through ODBC, $pg_rows rows x 4, printed as CSV"
  echo "  cursor (default)  $(peak "$webdb" sql "$WEBDB_PG_CONN" "$pg_query" --format csv)"
  echo "  UseDeclareFetch=0 $(peak "$webdb" sql "$WEBDB_PG_CONN;UseDeclareFetch=0" "$pg_query" --format csv)"
else
  echo "PostgreSQL skipped: WEBDB_PG_CONN is not set"
fi

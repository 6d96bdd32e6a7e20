#!/usr/bin/env bash
# Times `webdb import` against the sqlite3 shell's `.import` on the same CSV file and the same
# table, in the same run: ROWS rows (default 1000000) of integers, quoted texts with commas and
# quotes, exact decimals and empty (NULL) fields. Each tool runs RUNS times (default 3) into a
# fresh database; the best wall time and the peak memory of each are printed with their ratio.
# Usage: bench/import_vs_sqlite3.sh [BUILD_DIR] [ROWS] [RUNS]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
rows=${2:-1000000}
runs=${3:-3}
webdb="$PWD/$build_dir/webdb"
[[ -x $webdb ]] || { echo "build $webdb first (bash scripts/build.sh $build_dir)" >&2; exit 1; }
command -v sqlite3 >/dev/null || { echo "the sqlite3 shell is needed (apt-get install sqlite3)" >&2; exit 1; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$work/data.csv" "$rows" <<'PY'
import sys
path, rows = sys.argv[1], int(sys.argv[2])
with open(path, "w", newline="") as f:
    f.write("id,name,qty,price,note\r\n")
    for i in range(1, rows + 1):
        note = "" if i % 7 == 0 else f'"line {i}, with ""quotes"""'
        f.write(f"{i},item{i % 1000},{i % 97},{i % 1000}.{i % 100:02d},{note}\r\n")
PY
schema="CREATE TABLE t (id INTEGER, name TEXT, qty INTEGER, price REAL, note TEXT)"
echo "CSV: $rows rows, $(stat -c %s "$work/data.csv") bytes"

# best wall seconds and peak KB of RUNS runs of "$@" (each into a fresh database db.sqlite)
measure() {
  local best="" peak=0
  for ((r = 0; r < runs; r++)); do
    rm -f "$work/db.sqlite"
    sqlite3 "$work/db.sqlite" "$schema"
    /usr/bin/time -f "%e %M" -o "$work/time" "$@" >/dev/null
    read -r secs kb <"$work/time"
    [[ -z $best ]] || awk -v a="$secs" -v b="$best" 'BEGIN{exit !(a<b)}' && best=$secs
    ((kb > peak)) && peak=$kb
  done
  local count
  count=$(sqlite3 "$work/db.sqlite" "SELECT count(*) FROM t")
  [[ $count == "$rows" ]] || { echo "expected $rows rows, found $count" >&2; exit 1; }
  echo "$best $peak"
}

read -r s_secs s_kb < <(measure sqlite3 "$work/db.sqlite" ".import --csv --skip 1 $work/data.csv t")
read -r w_secs w_kb < <(measure "$webdb" import "$work/data.csv" "$work/db.sqlite" t)
printf '%-22s %8s s %8s KB\n' "sqlite3 .import" "$s_secs" "$s_kb" "webdb import" "$w_secs" "$w_kb"
awk -v w="$w_secs" -v s="$s_secs" 'BEGIN{printf "time ratio webdb/sqlite3: %.2fx (goal at most 1.3x)\n", w/s}'

#!/usr/bin/env bash
# Peak memory of `webdb rest GET … --table` against the size of the JSON body, with a local
# HTTP service on loopback serving a generated array of ROWS objects (default 1000000: ints,
# texts with escapes, decimals, nulls and booleans). Baselines in the same run: the body size
# itself, and `webdb rest GET` printing the body as it came (no table).
# Usage: bench/rest_table_memory.sh [BUILD_DIR] [ROWS]
set -euo pipefail
cd "$(dirname "$0")/.."
build_dir=${1:-build}
rows=${2:-1000000}
webdb="$PWD/$build_dir/webdb"
[[ -x $webdb ]] || { echo "build $webdb first (bash scripts/build.sh $build_dir)" >&2; exit 1; }

work=$(mktemp -d)
server=""
cleanup() {
  [[ -z $server ]] || kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
python3 - "$work/body.json" "$rows" <<'PY'
import sys
path, rows = sys.argv[1], int(sys.argv[2])
with open(path, "w") as f:
    f.write("[")
    for i in range(rows):
        if i:
            f.write(",\n")
        note = "null" if i % 7 == 0 else f'"line {i}, \\"quoted\\" caf\\u00e9"'
        f.write(f'{{"id": {i}, "name": "item{i % 1000}", "price": {i % 1000}.{i % 100:02d}, '
                f'"ok": {"true" if i % 2 else "false"}, "note": {note}}}')
    f.write("]\n")
PY
body=$(stat -c %s "$work/body.json")

# A plain file service on a free loopback port; it is stopped on exit.
port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')
python3 -m http.server "$port" --bind 127.0.0.1 --directory "$work" >/dev/null 2>&1 &
server=$!
for _ in $(seq 50); do
  curl -fsS -o /dev/null "http://127.0.0.1:$port/body.json" 2>/dev/null && break
  sleep 0.1
done
url="http://127.0.0.1:$port/body.json"

peak_kb() {
  /usr/bin/time -f "%M" -o "$work/time" "$@" >/dev/null
  cat "$work/time"
}
raw_kb=$(peak_kb "$webdb" rest GET "$url")
table_kb=$(peak_kb "$webdb" rest GET "$url" --table)
body_kb=$((body / 1024))
printf 'body                       %8d KB\n' "$body_kb"
ratio() { awk -v a="$1" -v b="$2" 'BEGIN{printf "%.2f", a/b}'; }
printf 'webdb rest GET (raw body)  %8d KB  %sx the body\n' "$raw_kb" "$(ratio "$raw_kb" "$body_kb")"
printf 'webdb rest GET --table     %8d KB  %sx the body (goal at most 4x)\n' "$table_kb" \
  "$(ratio "$table_kb" "$body_kb")"

#!/usr/bin/env bash
# Installs the built tree into a temporary prefix, then builds the first example outside the
# source tree against that prefix only: once through find_package(webdb), once through
# pkg-config. Both programs must run and print the rows of their query.
# Usage: consumer_test.sh BUILD_DIR EXAMPLES_DIR
set -euo pipefail
build=$1
examples=$2
work=$(mktemp -d "${TMPDIR:-/tmp}/webdb-consumer.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "consumer_test: $*" >&2
  exit 1
}

# The query of the example prints the rows with more than 3 in stock, most first.
check_rows() {
  local program=$1 db=$2 output
  output=$(cd "$work" && "$program" "$db") || fail "$program failed"
  [[ $output == $'plum\t9\t0.2\napple\t5\t0.5' ]] || fail "$program printed: $output"
}

prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >"$work/install.log" || { cat "$work/install.log"; fail "install failed"; }

mkdir "$work/src"
cp "$examples"/CMakeLists.txt "$examples"/*.cpp "$work/src/"

echo "== find_package(webdb)"
cmake -S "$work/src" -B "$work/with-cmake" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_BUILD_TYPE=Release \
  >"$work/configure.log" || { cat "$work/configure.log"; fail "configure against the package failed"; }
cmake --build "$work/with-cmake" --target example_sqlite_query
check_rows "$work/with-cmake/example_sqlite_query" cmake.db

echo "== pkg-config webdb"
pc=$(find "$prefix" -name webdb.pc -print -quit)
[[ -n $pc ]] || fail "webdb.pc is not installed"
export PKG_CONFIG_PATH=$(dirname "$pc")
flags=$(pkg-config --cflags --libs webdb) || fail "pkg-config cannot resolve webdb"
# shellcheck disable=SC2086  # the flags are separate words
"${CXX:-c++}" -std=c++20 "$work/src/sqlite_query.cpp" -o "$work/with-pkg-config" $flags
check_rows "$work/with-pkg-config" pkg-config.db

echo "consumer_test: both builds against the installed tree ran"

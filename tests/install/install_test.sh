#!/usr/bin/env bash
# Checks of what the build installs, each in a temporary folder removed afterwards:
#   consumer BUILD_DIR EXAMPLES_DIR  installs the built tree into a temporary prefix, then builds
#       the first example outside the source tree against that prefix only: once through
#       find_package(webdb), once through pkg-config. Both programs must run and print the rows
#       of their query.
#   package BUILD_DIR  builds the Debian package (cpack -G DEB) and checks what it holds: library,
#       headers, programs, CMake package, webdb.pc, and Depends naming the Debian packages the
#       library links.
set -euo pipefail
mode=${1:-}
build=${2:-}
[[ -n $build ]] || { echo "usage: install_test.sh consumer|package BUILD_DIR [EXAMPLES_DIR]" >&2; exit 2; }
work=$(mktemp -d "${TMPDIR:-/tmp}/webdb-install.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "install_test $mode: $*" >&2
  exit 1
}

# The query of the example prints the rows with more than 3 in stock, most first.
check_rows() {
  local program=$1 db=$2 output
  output=$(cd "$work" && "$program" "$db") || fail "$program failed"
  [[ $output == $'plum\t9\t0.2\napple\t5\t0.5' ]] || fail "$program printed: $output"
}

consumer() {
  local examples=$1 prefix=$work/prefix pc flags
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
  PKG_CONFIG_PATH=$(dirname "$pc")
  export PKG_CONFIG_PATH
  flags=$(pkg-config --cflags --libs webdb) || fail "pkg-config cannot resolve webdb"
  # shellcheck disable=SC2086  # the flags are separate words
  "${CXX:-c++}" -std=c++20 "$work/src/sqlite_query.cpp" -o "$work/with-pkg-config" $flags
  check_rows "$work/with-pkg-config" pkg-config.db

  echo "install_test consumer: both builds against the installed tree ran"
}

package() {
  local deb depends contents package pattern
  cpack -G DEB -B "$work" --config "$build/CPackConfig.cmake" >"$work/cpack.log" 2>&1 ||
    { cat "$work/cpack.log"; fail "cpack failed"; }
  deb=$(find "$work" -maxdepth 1 -name '*.deb' -print -quit)
  [[ -n $deb ]] || fail "no .deb was made"

  depends=$(dpkg-deb -f "$deb" Depends)
  echo "Depends: $depends"
  for package in libsqlite3-dev unixodbc-dev libcurl4-openssl-dev libsimdjson-dev pkg-config; do
    [[ ", $depends," == *", $package"[\ ,]* ]] || fail "Depends lacks $package"
  done

  contents=$(dpkg-deb -c "$deb" | awk '{ print $NF }')
  for pattern in '^\./usr/bin/webdb$' '^\./usr/lib/.*libwebdb\.a$' '^\./usr/include/webdb/webdb\.h$' \
      '^\./usr/include/webdb/db/tdb\.h$' '^\./usr/lib/.*pkgconfig/webdb\.pc$' \
      '^\./usr/lib/.*cmake/webdb/webdbConfig\.cmake$' '^\./usr/lib/.*cmake/webdb/webdbTargets\.cmake$'; do
    grep -Eq "$pattern" <<<"$contents" || fail "the package lacks $pattern"
  done
  echo "install_test package: $(basename "$deb") holds the library, headers, programs and package files"
}

case $mode in
  consumer) consumer "${3:?the examples folder}" ;;
  package) package ;;
  *) fail "unknown check (consumer or package)" ;;
esac

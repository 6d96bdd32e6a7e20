#!/usr/bin/env bash
# Builds the Debian package of the build tree (cpack -G DEB) in a temporary folder and checks
# what it holds: library, headers, programs, CMake package, webdb.pc, and that it depends on the
# Debian packages the library links.
# Usage: package_test.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/webdb-package.XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "package_test: $*" >&2
  exit 1
}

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
echo "package_test: $(basename "$deb") holds the library, headers, programs and package files"

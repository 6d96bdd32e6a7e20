#!/usr/bin/env bash
# Installs the Debian packages webdb builds, tests and runs with, and registers the ODBC drivers
# it uses. Safe to run again: it touches only what is missing (no `apt-get update` otherwise).
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
cd "$(dirname "$0")/.."
# shellcheck source=scripts/common.sh
source scripts/common.sh

packages=(
  g++ cmake ninja-build ccache pkg-config
  libsqlite3-dev sqlite3
  unixodbc unixodbc-dev libsqliteodbc odbc-postgresql postgresql tdsodbc
  libcurl4-openssl-dev libsimdjson-dev nlohmann-json3-dev libcli11-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  libpq-dev  # PostgreSQL client library: the baseline of the remote benchmark
  clang libclang-rt-14-dev  # clang and its runtime for the libFuzzer targets
)

installed() {
  [[ $(dpkg-query -W -f='${Status}' "$1" 2>/dev/null) == "install ok installed" ]]
}

missing=()
for p in "${packages[@]}"; do
  installed "$p" || missing+=("$p")
done

if ((${#missing[@]})); then
  echo "install.sh: installing ${missing[*]}"
  as_root apt-get update -q
  as_root apt-get install -y -q --no-install-recommends \
    -o Dpkg::Options::=--force-confdef -o Dpkg::Options::=--force-confold "${missing[@]}" </dev/null
else
  echo "install.sh: all packages present"
fi

# Full path of a driver library shipped by a package, or the bare name when the package does not
# list it (the driver manager then searches its default directory).
driver_path() {
  local pkg=$1 lib=$2 path
  path=$(dpkg -L "$pkg" 2>/dev/null | grep -m1 "/$lib\$" || true)
  echo "${path:-$lib}"
}

# Registers an ODBC driver under `name` unless the driver manager knows that name already.
register_driver() {
  local name=$1 description=$2 driver=$3 setup=${4:-}
  if odbcinst -q -d -n "$name" >/dev/null 2>&1; then
    return 0
  fi
  local template
  template=$(mktemp)
  {
    echo "[$name]"
    echo "Description=$description"
    echo "Driver=$driver"
    [[ -n $setup ]] && echo "Setup=$setup"
  } >"$template"
  echo "install.sh: registering ODBC driver \"$name\" ($driver)"
  as_root odbcinst -i -d -f "$template" >/dev/null
  rm -f "$template"
  odbcinst -q -d -n "$name" >/dev/null 2>&1 || die "ODBC driver \"$name\" is still not registered"
}

register_driver "SQL Server" "FreeTDS ODBC driver for SQL Server" \
  "$(driver_path tdsodbc libtdsodbc.so)"
register_driver "SQLite3" "SQLite3 ODBC Driver" \
  "$(driver_path libsqliteodbc libsqlite3odbc.so)" "$(driver_path libsqliteodbc libsqlite3odbc.so)"
register_driver "PostgreSQL Unicode" "PostgreSQL ODBC driver (Unicode version)" \
  "$(driver_path odbc-postgresql psqlodbcw.so)" "libodbcpsqlS.so"
echo "install.sh: ODBC drivers \"SQL Server\", \"SQLite3\" and \"PostgreSQL Unicode\" registered"

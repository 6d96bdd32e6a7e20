#!/usr/bin/env bash
# The local PostgreSQL cluster the integration tests run against.
#   start   create the cluster if needed, start it, ensure the test role and database exist
#   stop    stop the cluster (nothing to do when it is down or absent)
#   status  exit 0 when the cluster runs, 3 otherwise
#   env     print the `export WEBDB_PG_CONN=...` line for the tests
# The role and its password exist only for local tests on this cluster.
set -euo pipefail

version=${WEBDB_PG_VERSION:-$(find /usr/lib/postgresql -mindepth 1 -maxdepth 1 -printf '%f\n' 2>/dev/null | sort -V | tail -n1)}
cluster=${WEBDB_PG_CLUSTER:-main}
role=webdb
database=webdb_test
password=webdb-local-test

# shellcheck source=scripts/common.sh
source "$(dirname "$0")/common.sh"

exists() {
  [[ -n $version ]] && pg_lsclusters -h 2>/dev/null | awk -v v="$version" -v c="$cluster" \
    '$1 == v && $2 == c { found = 1 } END { exit !found }'
}

# Port of the cluster as its configuration gives it; 5432 before the cluster exists.
port() {
  local p=""
  exists && p=$(pg_lsclusters -h | awk -v v="$version" -v c="$cluster" '$1 == v && $2 == c { print $3 }')
  echo "${p:-5432}"
}

running() {
  exists && pg_ctlcluster "$version" "$cluster" status >/dev/null 2>&1
}

# psql as the cluster's superuser over the local socket; from / so that the postgres user
# does not complain about the current directory.
psql_admin() {
  (cd / && as_root runuser -u postgres -- psql -X -q -A -t -v ON_ERROR_STOP=1 -p "$(port)" "$@")
}

start() {
  [[ -n $version ]] || die "PostgreSQL is not installed (run scripts/install.sh)"
  if ! exists; then
    echo "pg.sh: creating cluster $version/$cluster"
    as_root pg_createcluster "$version" "$cluster" >/dev/null
  fi
  if ! running; then
    echo "pg.sh: starting cluster $version/$cluster on port $(port)"
    as_root pg_ctlcluster "$version" "$cluster" start
  fi
  local waited=0
  until pg_isready -q -h 127.0.0.1 -p "$(port)"; do
    ((waited++ < 60)) || die "cluster $version/$cluster does not accept connections on port $(port)"
    sleep 0.5
  done
  if [[ -z $(psql_admin -c "SELECT 1 FROM pg_roles WHERE rolname = '$role'") ]]; then
    psql_admin -c "CREATE ROLE $role LOGIN PASSWORD '$password'"
  else
    psql_admin -c "ALTER ROLE $role LOGIN PASSWORD '$password'"
  fi
  if [[ -z $(psql_admin -c "SELECT 1 FROM pg_database WHERE datname = '$database'") ]]; then
    psql_admin -c "CREATE DATABASE $database OWNER $role"
  fi
  echo "pg.sh: cluster $version/$cluster is up; database $database, role $role"
}

stop() {
  if running; then
    echo "pg.sh: stopping cluster $version/$cluster"
    as_root pg_ctlcluster "$version" "$cluster" stop -m fast
  fi
}

case ${1:-} in
  start) start ;;
  stop) stop ;;
  status) running || exit 3 ;;
  env)
    echo "export WEBDB_PG_CONN='Driver={PostgreSQL Unicode};Server=127.0.0.1;Port=$(port);Database=$database;Uid=$role;Pwd=$password'"
    ;;
  *)
    echo "usage: $0 start|stop|status|env" >&2
    exit 2
    ;;
esac

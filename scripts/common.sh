# shellcheck shell=bash
# Helpers the scripts share; sourced, not run.

die() {
  echo "$(basename "$0"): $*" >&2
  exit 1
}

# Runs a command that changes the system as root: directly when we are root, else through sudo.
as_root() {
  if [[ $(id -u) -eq 0 ]]; then
    "$@"
  elif command -v sudo >/dev/null 2>&1; then
    sudo "$@"
  else
    die "needs root to run: $*"
  fi
}

# Splits the arguments "[BUILD_DIR] [cmake args...]" into build_dir (default build) and
# cmake_args.
# shellcheck disable=SC2034  # both are read by the script that sources this file
split_build_args() {
  build_dir=build
  cmake_args=("$@")
  if [[ $# -gt 0 && $1 != -* ]]; then
    build_dir=$1
    cmake_args=("${@:2}")
  fi
}

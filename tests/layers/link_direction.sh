#!/usr/bin/env bash
# Checks that no layer's object files call into a higher layer: a symbol that a layer's objects
# use but do not define, and that neither it nor a lower layer defines, must not be defined by a
# higher layer. Headers cannot catch this alone (a declaration written by hand links just as well
# inside the one archive). Weak definitions (inline functions, templates) belong to every user
# and are not counted as a layer's own.
# Usage: link_direction.sh --layer NAME OBJECT... [--layer NAME OBJECT...]   lowest layer first
# (OBJECT arguments may also be ;-separated lists)
set -euo pipefail
work=$(mktemp -d "${TMPDIR:-/tmp}/webdb-layers.XXXXXX")
trap 'rm -rf "$work"' EXIT

layers=()
current=""
for arg in "$@"; do
  if [[ $arg == --layer ]]; then
    current=next
  elif [[ $current == next ]]; then
    current=$arg
    layers+=("$arg")
    : >"$work/$arg.objects"
  elif [[ -n $current ]]; then
    tr ';' '\n' <<<"$arg" >>"$work/$current.objects"  # a CMake list arrives as one argument
  fi
done
((${#layers[@]} > 1)) || { echo "link_direction: give at least two layers" >&2; exit 2; }

# Per layer: what its objects define (any kind) and define strongly, and what they leave undefined.
for layer in "${layers[@]}"; do
  objects=()
  mapfile -t objects <"$work/$layer.objects"
  if ((${#objects[@]} == 0)); then
    : >"$work/$layer.defined"; : >"$work/$layer.strong"; : >"$work/$layer.undefined"
    continue
  fi
  nm --defined-only "${objects[@]}" | awk 'NF == 3 { print $3 }' | sort -u >"$work/$layer.defined"
  nm --defined-only "${objects[@]}" | awk 'NF == 3 && $2 ~ /^[TDBR]$/ { print $3 }' |
    sort -u >"$work/$layer.strong"
  nm --undefined-only "${objects[@]}" | awk 'NF >= 2 { print $NF }' | sort -u >"$work/$layer.undefined"
done

status=0
: >"$work/below"
for ((i = 0; i < ${#layers[@]}; ++i)); do
  layer=${layers[i]}
  sort -u "$work/below" "$work/$layer.defined" -o "$work/below"
  comm -23 "$work/$layer.undefined" "$work/below" >"$work/open"
  for ((j = i + 1; j < ${#layers[@]}; ++j)); do
    upper=${layers[j]}
    comm -12 "$work/open" "$work/$upper.strong" >"$work/upward"
    if [[ -s $work/upward ]]; then
      status=1
      echo "link_direction: $layer uses what $upper defines:" >&2
      c++filt <"$work/upward" | sed 's/^/  /' >&2
    fi
  done
done
((status == 0)) && echo "link_direction: no layer of ${layers[*]} uses a higher one"
exit "$status"

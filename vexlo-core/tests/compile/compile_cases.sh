#!/usr/bin/env bash
# Compiles SOURCE once per CASE (-DCASE=n): CASE 0 is the right form and must
# build; each CASE n after it must fail, saying MESSAGE n.
#   compile_cases.sh CXX SOURCE [COMPILER OPTIONS...] -- MESSAGE1 MESSAGE2 ...
set -uo pipefail
cxx="$1"
src="$2"
shift 2
options=()
while [[ $# -gt 0 && "$1" != "--" ]]; do
  options+=("$1")
  shift
done
shift
messages=("" "$@")
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
for c in "${!messages[@]}"; do
  ( "$cxx" -std=gnu++23 -fsyntax-only "${options[@]}" -DCASE="$c" "$src" >"$out/$c.log" 2>&1
    echo $? >"$out/$c.rc" ) &
done
wait
status=0
for c in "${!messages[@]}"; do
  rc="$(cat "$out/$c.rc")"
  if [[ "$c" == 0 ]]; then
    if [[ "$rc" != 0 ]]; then echo "the right form does not build:"; cat "$out/$c.log"; status=1; fi
  elif [[ "$rc" == 0 ]]; then
    echo "CASE $c builds, but must not (${messages[$c]})"; status=1
  elif ! grep -q -- "${messages[$c]}" "$out/$c.log"; then
    echo "CASE $c fails without saying \"${messages[$c]}\":"; grep -m5 error "$out/$c.log"; status=1
  fi
done
exit $status

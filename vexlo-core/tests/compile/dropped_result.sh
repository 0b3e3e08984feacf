#!/usr/bin/env bash
# Compiles dropped_result.cpp once per CASE with the build's check on: the
# kept form must build, and each dropped Result must fail as a dropped value.
#   dropped_result.sh CXX SOURCE_ROOT
set -uo pipefail
cxx="$1"
root="$2"
src="$root/vexlo-core/tests/compile/dropped_result.cpp"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
cases=(0 1 2 3)
for c in "${cases[@]}"; do
  ( "$cxx" -std=gnu++23 -fsyntax-only -Werror=unused-result -I"$root/vexlo-core/include" -DCASE="$c" "$src" \
      >"$out/$c.log" 2>&1; echo $? >"$out/$c.rc" ) &
done
wait
status=0
for c in "${cases[@]}"; do
  rc="$(cat "$out/$c.rc")"
  if [[ "$c" == 0 ]]; then
    if [[ "$rc" != 0 ]]; then echo "the kept form does not build:"; cat "$out/$c.log"; status=1; fi
  elif [[ "$rc" == 0 ]]; then
    echo "CASE $c drops a Result and builds, but must not"; status=1
  elif ! grep -q -- "ignoring returned value of type" "$out/$c.log"; then
    echo "CASE $c fails, but not as a dropped Result:"; grep -m5 error "$out/$c.log"; status=1
  fi
done
exit $status

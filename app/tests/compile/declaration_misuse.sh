#!/usr/bin/env bash
# Compiles declaration_misuse.cpp once per CASE: the right form must build, and
# each misuse must fail with its own message.
#   declaration_misuse.sh CXX SOURCE_ROOT
set -uo pipefail
cxx="$1"
root="$2"
src="$root/app/tests/compile/declaration_misuse.cpp"
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT
cases=(0 1 2 3 4 5 6)
messages=(
  ""
  "declares no argument of this key"
  "no command of this name is declared"
  "does not answer its row's reply type"
  "does not take the AppState"
  "invalid initialization of reference"
  "not a declared event"
)
for c in "${cases[@]}"; do
  ( "$cxx" -std=gnu++23 -fsyntax-only -I"$root/app/include" -I"$root/vexlo-core/include" -DCASE="$c" "$src" \
      >"$out/$c.log" 2>&1; echo $? >"$out/$c.rc" ) &
done
wait
status=0
for c in "${cases[@]}"; do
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

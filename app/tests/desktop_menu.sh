#!/usr/bin/env bash
# The desktop window's own menu bar under Xvfb, driven by the host's
# VEXLO_SELFTEST_MENU check: the menus the page's registry hands over, with
# Cut and Paste first in Edit; a check item run from the menu and updated in
# place; F1 and the menu's "Ask Vexlo" at once run once; Alt+V, which the page
# leaves alone, opens View; Full screen from the menu goes in and out of full
# screen; Cut and Paste act on a text field; a bar that
# cannot be built is logged and the one before stays.
set -uo pipefail
vexlo="$1"
source "$(dirname "${BASH_SOURCE[0]}")/desktop_checks.sh"
mkdir -p "$work/photos"
convert -size 64x48 xc:red "$work/photos/IMG_0001.jpg" || { echo "FAIL: no photo made"; exit 1; }

WEBKIT_DISABLE_COMPOSITING_MODE=1 VEXLO_SELFTEST=1 VEXLO_SELFTEST_MENU="$work/photos" XDG_DATA_HOME="$work/data" \
  timeout 150 xvfb-run -a -s "-screen 0 1600x1000x24" "$vexlo" >"$work/out.txt" 2>"$work/err.txt"
status=$?
cat "$work/out.txt"
[[ $status == 0 ]] || { echo "FAIL: the menu check ended with $status"; cat "$work/err.txt"; fail=1; }
expect() {  # expect LINE: the whole line is in the output
  grep -qxF "vexlo-selftest: menu $1" "$work/out.txt" || { echo "FAIL: no line: $1"; fail=1; }
}
check "menu titles" "File Edit View Go Help" \
  "$(sed -n 's/^vexlo-selftest: menu \([A-Za-z]*\): .*/\1/p' "$work/out.txt" | tr '\n' ' ' | sed 's/ $//')"
grep -q "^vexlo-selftest: menu File: Add folder… Ctrl+O, Rescan folders, Sync now (off) | Save filter set… (off) | " "$work/out.txt" \
  || { echo "FAIL: the File menu"; fail=1; }
grep -q "^vexlo-selftest: menu Edit: Cut Ctrl+X, Paste Ctrl+V | Undo Ctrl+Z (off), Redo Ctrl+Y (off) | Copy Ctrl+C" "$work/out.txt" \
  || { echo "FAIL: the Edit menu"; fail=1; }
expect "View: [x] Open photos in the full window, [ ] Open photos in a separate window | [ ] Show hidden photos | Show Processing | Full screen F11"
expect "Go: Browse Ctrl+1, People Ctrl+2, Send Ctrl+3, Create Ctrl+4, Clean up Ctrl+5, Import/Export Ctrl+6, Settings Ctrl+7"
expect "Help: Ask Vexlo F1 | About Vexlo and licences"
expect "Show hidden photos checked=yes in place=yes"
expect "F1 open, Ask Vexlo at once open, Ask Vexlo later closed"
expect "Alt+V opens View: yes"
expect "Full screen on, again off"
expect "Cut '', Paste 'menu words'"
expect "a broken bar refused, the bar before kept=yes"
expect "PASS"
check "the failed bar is logged once" 1 "$(grep -cxF "[shell] The menu bar could not be built" "$work/err.txt")"
grep -q "critical\|CRITICAL" "$work/err.txt" && { echo "FAIL: GLib criticals"; cat "$work/err.txt"; fail=1; }
exit $fail

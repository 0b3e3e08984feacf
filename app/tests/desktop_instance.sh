#!/usr/bin/env bash
# One Vexlo per library, under Xvfb. With a session bus of its own: a second
# start hands over to the running one, whose hidden window comes forward, and
# ends at once without a back end of its own. Without a session bus: the
# library's lock refuses a second start with a sentence in a message box, and a
# running Vexlo killed with -9 leaves the library free for the next start.
set -uo pipefail
vexlo="$1"
source "$(dirname "${BASH_SOURCE[0]}")/desktop_checks.sh"
# Waits up to a minute for a line in a file.
wait_for() {
  for _ in $(seq 600); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
  echo "FAIL: no \"$2\" in $1"; cat "$1"; return 1
}

export WEBKIT_DISABLE_COMPOSITING_MODE=1 XDG_DATA_HOME="$work/data"

cat >"$work/with-bus.sh" <<SH
#!/usr/bin/env bash
VEXLO_SELFTEST=1 VEXLO_SELFTEST_INSTANCE=1 "$vexlo" >"$work/first.txt" 2>"$work/first-err.txt" &
first=\$!
for _ in \$(seq 600); do grep -q "waiting for a second start" "$work/first.txt" && break; sleep 0.1; done
timeout 20 "$vexlo" >"$work/second.txt" 2>"$work/second-err.txt"
echo "second \$?" >"$work/status.txt"
wait \$first
echo "first \$?" >>"$work/status.txt"
SH
chmod +x "$work/with-bus.sh"
timeout 150 dbus-run-session -- xvfb-run -a "$work/with-bus.sh"
cat "$work/first.txt"
check "second start hands over and ends" "second 0" "$(sed -n 1p "$work/status.txt")"
check "first start brought forward" "first 0" "$(sed -n 2p "$work/status.txt")"
grep -qx "vexlo-selftest: brought forward shown=1 active=1 PASS" "$work/first.txt" \
  || { echo "FAIL: the first window did not come forward"; cat "$work/first-err.txt"; fail=1; }
# The second start opened nothing: no window, no back end, not a word.
check "second start is silent" "" "$(cat "$work/second.txt" "$work/second-err.txt")"

# No session bus: the lock decides.
cat >"$work/without-bus.sh" <<SH
#!/usr/bin/env bash
export DBUS_SESSION_BUS_ADDRESS="unix:path=$work/no-bus"
VEXLO_SELFTEST=1 VEXLO_SELFTEST_INSTANCE=1 "$vexlo" >"$work/held.txt" 2>"$work/held-err.txt" &
held=\$!
for _ in \$(seq 600); do grep -q "waiting for a second start" "$work/held.txt" && break; sleep 0.1; done
VEXLO_SELFTEST=1 timeout 30 "$vexlo" >"$work/refused.txt" 2>"$work/refused-err.txt"
echo "refused \$?" >"$work/status2.txt"
kill -0 \$held && echo "held running" >>"$work/status2.txt"
kill -9 \$held
wait \$held
VEXLO_SELFTEST=1 timeout 120 "$vexlo" >"$work/after.txt" 2>"$work/after-err.txt"
echo "after \$?" >>"$work/status2.txt"
SH
chmod +x "$work/without-bus.sh"
timeout 250 xvfb-run -a "$work/without-bus.sh"
check "refused second start" "refused 101" "$(sed -n 1p "$work/status2.txt")"
check "the first one keeps running" "held running" "$(sed -n 2p "$work/status2.txt")"
grep -qxF "Vexlo is already running with this library. Switch to its window, or quit it before starting Vexlo again." \
  "$work/refused-err.txt" || { echo "FAIL: refusal sentence"; cat "$work/refused-err.txt"; fail=1; }
grep -qx "vexlo-selftest: refused with a message box" "$work/refused.txt" \
  || { echo "FAIL: no message box"; cat "$work/refused.txt"; fail=1; }
check "start after a kill -9" "after 0" "$(sed -n 3p "$work/status2.txt")"
grep -q "ipc=get_effort=2 PASS" "$work/after.txt" || { echo "FAIL: start after a kill -9"; cat "$work/after-err.txt"; fail=1; }

exit $fail

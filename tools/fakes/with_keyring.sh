#!/bin/sh
# Runs a command inside a private session bus with an unlocked keyring of its
# own, so a test of the system password store never touches the user's.
# Usage: dbus-run-session -- with_keyring.sh COMMAND...
set -e
export HOME="$(mktemp -d)"
export XDG_DATA_HOME="$HOME/data"
mkdir -p "$XDG_DATA_HOME"
printf 'vexlo-test' | gnome-keyring-daemon --unlock --components=secrets >/dev/null
set +e
VEXLO_KEYRING_TEST=1 "$@"
status=$?
rm -rf "$HOME"
exit $status

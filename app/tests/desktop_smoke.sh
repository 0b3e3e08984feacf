#!/usr/bin/env bash
# Smoke test of the desktop host: the command-line paths that end before any
# window, and one real start under Xvfb whose main window loads the embedded
# page and answers one IPC call from it (the host's VEXLO_SELFTEST check),
# then scans a folder with a camera-like H.264/AAC MP4 and a phone-like
# HEVC/AAC MOV and plays each in the window's web view. The real window's picture is kept in the artefact folder
# given as $2. A second start opens one of those videos in the viewer.
set -uo pipefail
vexlo="$1"
artefacts="${2:-}"
source "$(dirname "${BASH_SOURCE[0]}")/desktop_checks.sh"

env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$work/none" "$vexlo" /P --daily-photo; check "preview request" 0 $?
env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$work/none" "$vexlo" /p; check "preview request without a display" 0 $?
env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$work/none" "$vexlo" /s --daily-photo; check "daily photo" 0 $?
[[ -e "$work/none" ]] && { echo "FAIL: a start without a window made files"; fail=1; }
env -u DISPLAY -u WAYLAND_DISPLAY XDG_DATA_HOME="$work/none" "$vexlo" 2>"$work/nodisplay.txt"; check "no display" 101 $?
grep -q "needs a graphical desktop" "$work/nodisplay.txt" || { echo "FAIL: no display sentence"; fail=1; }

xvfb=(xvfb-run -a -s "-screen 0 1600x1000x24")

mkdir -p "$work/data" "$work/clips"
shot="$work/window.png"
# Two seconds of H.264 and AAC with the index at the end, as cameras write it,
# and longer than one answer of the video route, so the player has to read
# past the first span to start.
ffmpeg -v error -f lavfi -i "testsrc=size=640x480:rate=25,noise=alls=40:allf=t" \
  -f lavfi -i sine=frequency=440:sample_rate=48000 -t 2 -c:v libx264 -preset ultrafast -crf 16 -pix_fmt yuv420p \
  -c:a aac "$work/clips/camera.mp4" || { echo "FAIL: no MP4 made"; fail=1; }
(( $(stat -c %s "$work/clips/camera.mp4" 2>/dev/null || echo 0) > 4194304 )) || { echo "FAIL: the MP4 is too short"; fail=1; }
ffmpeg -v error -f lavfi -i testsrc=size=320x240:rate=30 -f lavfi -i sine=frequency=660:sample_rate=44100 \
  -t 2 -c:v libx265 -x265-params log-level=error -tag:v hvc1 -pix_fmt yuv420p -c:a aac "$work/clips/phone.mov" \
  || { echo "FAIL: no MOV made"; fail=1; }
# The picture is read back from the X window, which stays blank while WebKit
# composites layers (dialogs, shadows) on the GPU path; draw without it here.
WEBKIT_DISABLE_COMPOSITING_MODE=1 VEXLO_SELFTEST=1 VEXLO_SELFTEST_SHOT="$shot" VEXLO_SELFTEST_VIDEO="$work/clips" \
  XDG_DATA_HOME="$work/data" timeout 150 "${xvfb[@]}" "$vexlo" \
  >"$work/out.txt" 2>"$work/err.txt"
check "desktop start" 0 $?
cat "$work/out.txt"
grep -q "vexlo-selftest: windows=1 size=1200x800 page=vexlo-app://localhost/index.html ipc=get_effort=2 PASS" "$work/out.txt" \
  || { echo "FAIL: self-test line"; cat "$work/err.txt"; fail=1; }
# The window's screen commands see the one screen of the display.
grep -qxF 'vexlo-selftest: screens=[{"width":1600,"height":1000,"primary":true,"current":true}]' "$work/out.txt" \
  || { echo "FAIL: screens of the display"; fail=1; }
# An empty library opens on the first-run flow, as the end-to-end test sees it.
grep -qx "vexlo-selftest: heading=Welcome to Vexlo shot=saved" "$work/out.txt" \
  || { echo "FAIL: first-run heading"; fail=1; }
for clip in camera.mp4 phone.mov; do
  grep -qx "vexlo-selftest: video $clip canplay duration=2.0 playing=true" "$work/out.txt" \
    || { echo "FAIL: $clip does not play in the window"; cat "$work/err.txt"; fail=1; }
done
grep -q "critical\|CRITICAL" "$work/err.txt" && { echo "FAIL: GLib criticals"; cat "$work/err.txt"; fail=1; }
# The window's picture shows the page: its size and more than a blank fill.
check "window picture" "1200x800" "$(identify -format '%wx%h' "$shot" 2>/dev/null)"
colours="$(identify -format '%k' "$shot" 2>/dev/null || echo 0)"
(( colours > 16 )) || { echo "FAIL: the window picture has $colours colours"; fail=1; }
if [[ -n "$artefacts" && -e "$shot" ]]; then
  mkdir -p "$artefacts" && cp "$shot" "$artefacts/desktop-window.png" && echo "picture: $artefacts/desktop-window.png"
fi
for f in vexlo.db places.db inbox; do
  [[ -e "$work/data/app.vexlo.desktop/$f" ]] || { echo "FAIL: $f missing"; fail=1; }
done

# With the clips in the library the window opens on the grid; the first item
# opens in the viewer, whose own player plays it from the video door.
WEBKIT_DISABLE_COMPOSITING_MODE=1 VEXLO_SELFTEST=1 VEXLO_SELFTEST_VIEWER=1 VEXLO_SELFTEST_SHOT="$work/viewer.png" \
  XDG_DATA_HOME="$work/data" timeout 150 "${xvfb[@]}" "$vexlo" >"$work/viewer.txt" 2>"$work/viewer-err.txt"
check "viewer start" 0 $?
cat "$work/viewer.txt"
grep -qx "vexlo-selftest: viewer door=yes duration=2.0 playing=true error=none" "$work/viewer.txt" \
  || { echo "FAIL: the viewer does not play the video"; cat "$work/viewer-err.txt"; fail=1; }
if [[ -n "$artefacts" && -e "$work/viewer.png" ]]; then
  cp "$work/viewer.png" "$artefacts/desktop-viewer.png" && echo "picture: $artefacts/desktop-viewer.png"
fi

# A dark GTK theme gives the page its dark colours: the same first-run
# window is much darker than the one above.
mkdir -p "$work/dark"
GTK_THEME=Adwaita:dark WEBKIT_DISABLE_COMPOSITING_MODE=1 VEXLO_SELFTEST=1 VEXLO_SELFTEST_SHOT="$work/dark.png" \
  XDG_DATA_HOME="$work/dark" timeout 150 "${xvfb[@]}" "$vexlo" >"$work/dark.txt" 2>"$work/dark-err.txt"
check "dark start" 0 $?
light_mean="$(convert "$shot" -colorspace Gray -format '%[fx:int(mean*100)]' info: 2>/dev/null || echo 0)"
dark_mean="$(convert "$work/dark.png" -colorspace Gray -format '%[fx:int(mean*100)]' info: 2>/dev/null || echo 100)"
(( dark_mean + 25 < light_mean )) || { echo "FAIL: the dark theme's window ($dark_mean %) is not darker than the light one ($light_mean %)"; fail=1; }
if [[ -n "$artefacts" && -e "$work/dark.png" ]]; then
  cp "$work/dark.png" "$artefacts/desktop-window-dark.png" && echo "picture: $artefacts/desktop-window-dark.png"
fi

touch "$work/file"
XDG_DATA_HOME="$work/file" timeout 150 "${xvfb[@]}" "$vexlo" >/dev/null 2>"$work/setup.txt"
check "failed set-up" 101 $?
grep -q "^Failed to setup app: error encountered during setup hook: " "$work/setup.txt" \
  || { echo "FAIL: set-up failure text"; cat "$work/setup.txt"; fail=1; }

exit $fail

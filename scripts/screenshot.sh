#!/usr/bin/env bash
# Takes a picture of the real window: starts the built program under Xvfb (no window
# manager) on a folder of generated WAV files, with a private sound server, clicks a file
# with xdotool and saves the window as a PNG.
#   scripts/screenshot.sh [OUTPUT.png]      (default: docs/screenshot.png)
# The program runs as a copy in a temporary folder, so its settings file is a fixture
# and the user's own settings are not touched. SCREENSHOT_BUILD_DIR overrides the build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
source "$root/scripts/lib/xsession.sh"
out=$(realpath -m "${1:-$root/docs/screenshot.png}")
build=${SCREENSHOT_BUILD_DIR:-$root/build/release}

"$root/scripts/install-deps.sh" --test
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSONIVANE_TESTS=OFF -DSONIVANE_BENCH=OFF >/dev/null
cmake --build "$build" -j2 --target sonivane >/dev/null

work=$(mktemp -d /tmp/sonivane-shot.XXXXXX)
xvfb_pid="" app_pid=""
cleanup() {
  for pid in $app_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  "$root/tests/rig/pulse-stop.sh" "$work/rig" || true
  rm -rf "$work"
}
trap cleanup EXIT

# The fixture: a folder of takes and three target folders.
music="$work/Recordings/Field trip"
mkdir -p "$work/app" "$music" "$work/Keep" "$work/Maybe" "$work/Discard"
cp "$build/sonivane" "$work/app/"
# Tones that swell and fade, so that the audition strip's overview has a shape to show.
freq=330 speed=1
for name in "01 Birds at dawn.wav" "02 Creek.wav" "03 Wind in the reeds.wav" \
            "04 Footsteps on gravel.wav" "05 Distant church bells.wav" "06 Rain on the tent.wav"; do
  sox -n -r 44100 -c 2 -b 16 "$music/$name" synth 8 sine $freq vol 0.6 \
    tremolo "0.$speed" 90 fade q 0.4 8 2.5
  freq=$((freq + 110)) speed=$((speed + 1))
done
cat > "$work/app/Sonivane.ini" <<INI
[Settings]
Path=$music
Left=0
Top=0
CopyMoveToPath1=$work/Keep
CopyMoveToPath2=$work/Maybe
CopyMoveToPath3=$work/Discard
INI

"$root/tests/rig/pulse-start.sh" "$work/rig" >/dev/null
export PULSE_SERVER="unix:$work/rig/native" HOME="$work/rig/home" XDG_RUNTIME_DIR="$work/rig/runtime"

start_xvfb

start_program_window "$work/app/sonivane" "$work/app.log"

# The file list starts 231 pixels down the window (at 96 dpi); the fourth take's row.
xdotool mousemove --window "$wid" 120 276 click 1
sleep 2.5 # the position display moves on
mkdir -p "$(dirname "$out")"
import -window "$wid" "$out"
echo "window title: $(xdotool getwindowname "$wid")"
echo "saved $out ($(identify -format '%wx%h' "$out"))"

#!/usr/bin/env bash
# CPU share and resident memory of the real program during a long playback: the built
# `sonivane` (a copy in a temporary folder, with its own settings file) runs under Xvfb
# with the private sound server of the caller's environment (PULSE_SERVER...), a file is
# clicked with xdotool, and /proc/PID is read over S seconds.
#   bench/playback-load.sh SONIVANE_BINARY [SECONDS=60]
set -euo pipefail
source "$(cd "$(dirname "$0")/.." && pwd)/scripts/lib/xsession.sh"
bin=$1
seconds=${2:-60}
work=$(mktemp -d /tmp/sonivane-load.XXXXXX)
xvfb_pid="" app_pid=""
cleanup() {
  for pid in $app_pid $xvfb_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  rm -rf "$work"
}
trap cleanup EXIT

mkdir -p "$work/app" "$work/music"
cp "$bin" "$work/app/sonivane"
sox -n -r 44100 -c 2 -b 16 "$work/long.wav" synth $((seconds + 15)) sine 440 vol 0.5
lame --quiet -V 2 "$work/long.wav" "$work/music/long-vbr.mp3"
printf '[Settings]\nPath=%s\nLeft=0\nTop=0\n' "$work/music" > "$work/app/Sonivane.ini"

start_xvfb

start_program_window "$work/app/sonivane" "$work/app.log"
xdotool mousemove --window "$wid" 60 238 click 1 # the first file of the list
sleep 1

ticks() { awk '{print $14 + $15}' "/proc/$app_pid/stat"; }
hz=$(getconf CLK_TCK)
t0=$(date +%s.%N) c0=$(ticks) peak=0
for _ in $(seq 1 "$seconds"); do
  sleep 1
  rss=$(awk '/^VmRSS:/ {print $2}' "/proc/$app_pid/status")
  [ "$rss" -gt "$peak" ] && peak=$rss
done
t1=$(date +%s.%N) c1=$(ticks)
title=$(xdotool getwindowname "$wid")
hwm=$(awk '/^VmHWM:/ {print $2}' "/proc/$app_pid/status")
echo
echo "The real program under Xvfb (xcb), $seconds s of playback of a VBR MP3 (title \"$title\"):"
awk -v c="$((c1 - c0))" -v hz="$hz" -v t0="$t0" -v t1="$t1" -v peak="$peak" -v hwm="$hwm" -v load="$(cut -d' ' -f1-3 /proc/loadavg)" 'BEGIN {
  printf "  CPU %.2f %% of one core (goal < 2 %%), resident memory %.1f MB at most while playing, peak since start %.1f MB (goal < 60 MB); load average %s\n",
    100 * c / hz / (t1 - t0), peak / 1024, hwm / 1024, load }'
case "$title" in long-vbr.mp3*) ;; *) echo "  NOT PLAYING: the window's title is \"$title\"" >&2; exit 1 ;; esac

#!/usr/bin/env bash
# Builds the benchmarks in Release (build/bench), starts a private sound server with a
# null sink, makes the test files once, and prints the figures.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/build/bench"
rig="$out/rig"
data="$out/data"

"$root/scripts/install-deps.sh" --bench
"$root/scripts/install-deps.sh" --test # Xvfb and xdotool for the real program's load
cmake -S "$root" -B "$out" -DCMAKE_BUILD_TYPE=Release -DSONIVANE_TESTS=OFF >/dev/null
cmake --build "$out" -j2 --target media_bench file_list_bench click_latency_bench analysis_bench \
  many_files_bench sonivane bare_window startup_bench >/dev/null

mkdir -p "$data"
if [ ! -f "$data/long-raw.mp3" ]; then
  echo "making 5-minute test files (once)..."
  sox -n -r 44100 -c 2 -b 16 "$data/long.wav" synth 300 sine 440 vol 0.5
  lame --quiet -b 128 "$data/long.wav" "$data/long-cbr.mp3"
  lame --quiet -V 2 "$data/long.wav" "$data/long-vbr.mp3"
  lame --quiet -V 2 -t "$data/long.wav" "$data/long-raw.mp3"
fi
[ -f "$data/long.flac" ] || flac --silent -o "$data/long.flac" "$data/long.wav"
[ -f "$data/long.ogg" ] || oggenc --quiet -o "$data/long.ogg" "$data/long.wav"
[ -f "$data/long.opus" ] || opusenc --quiet "$data/long.wav" "$data/long.opus"
[ -f "$data/short.wav" ] || sox -n -r 44100 -c 2 -b 16 "$data/short.wav" synth 0.3 sine 440 vol 0.5

"$root/tests/rig/pulse-start.sh" "$rig" >/dev/null
trap '"$root/tests/rig/pulse-stop.sh" "$rig"' EXIT
export PULSE_SERVER="unix:$rig/native" HOME="$rig/home" XDG_RUNTIME_DIR="$rig/runtime"
"$out/bench/media_bench" "$data"
"$out/bench/file_list_bench"
# 5,000 and 10,000 files dropped on the window or named at start.
"$out/bench/many_files_bench" "$data/short.wav"
# Overview and loudness of the 5-minute files, cache hits, 1,000 one-shots, 10,000 files.
"$out/bench/analysis_bench" "$data"
# Click to sound against paplay, aplay, mpv and ffplay; start-up; load during playback.
"$out/bench/click_latency_bench" "$@"
# Start-up of the real program against a bare Qt Widgets window, under Xvfb.
(
  source "$root/scripts/lib/xsession.sh"
  xvfb_pid=""
  trap '[ -z "$xvfb_pid" ] || kill "$xvfb_pid"' EXIT
  start_xvfb
  "$out/bench/startup_bench" "$out/sonivane" "$out/bench/bare_window" --runs 15
)
# CPU and wake-ups of the real program under Xvfb, against paplay, mpv and ffplay.
seconds=20
while [ $# -gt 1 ]; do [ "$1" = --playback-seconds ] && seconds=$2; shift; done
"$root/bench/playback-load.sh" "$out/sonivane" "$seconds" 3
# The PipeWire servers' wake-ups and CPU for our stream against paplay's.
"$root/bench/pipewire-wakeups.sh" 10 3

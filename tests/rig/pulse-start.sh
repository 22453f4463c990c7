#!/usr/bin/env bash
# Starts a private PulseAudio server with one null sink for the tests.
#   pulse-start.sh [--remember] DIR
# Clients reach it with PULSE_SERVER=unix:DIR/native, HOME=DIR/home and
# XDG_RUNTIME_DIR=DIR/runtime. What was played can be recorded from nullsink.monitor.
# With --remember the server keeps each stream's level for the next stream of the same
# program (module-stream-restore, as a desktop's server has it); without it every stream
# starts at full level, so that one test's levels never reach the next.
set -eu
remember=()
if [ "${1:-}" = --remember ]; then
  remember=(--load="module-stream-restore restore_device=false")
  shift
fi
dir=$1
here=$(cd "$(dirname "$0")" && pwd)
"$here/pulse-stop.sh" "$dir" || true
mkdir -p "$dir/home" "$dir/runtime"
chmod 700 "$dir/home" "$dir/runtime"
rm -f "$dir/native" "$dir/pulse.log"
# norewinds=1: without it the null sink renders ahead of real time and a recorder
# loses the first 100 ms.
HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" pulseaudio --daemonize=yes --use-pid-file=yes \
  --exit-idle-time=-1 -n --realtime=no --high-priority=no \
  --log-target="file:$dir/pulse.log" \
  --load="module-native-protocol-unix socket=$dir/native auth-anonymous=1" \
  --load="module-null-sink sink_name=nullsink norewinds=1 rate=44100 channels=2" \
  "${remember[@]}" 2>>"$dir/pulse.stderr"
for _ in $(seq 1 100); do
  if HOME="$dir/home" XDG_RUNTIME_DIR="$dir/runtime" PULSE_SERVER="unix:$dir/native" \
       pactl info >/dev/null 2>&1; then
    echo "sound server ready at $dir/native"
    exit 0
  fi
  sleep 0.05
done
echo "sound server did not start; log follows" >&2
cat "$dir/pulse.log" "$dir/pulse.stderr" >&2 || true
exit 1
